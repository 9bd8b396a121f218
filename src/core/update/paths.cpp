#include "core/update/paths.hpp"

#include <system_error>

namespace launcher::update {

namespace fs = std::filesystem;

fs::path absoluteClean(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path clean = abs.lexically_normal();
  // "a/b/" cleans to "a/b/" (an empty last element); drop it so equal folders compare equal.
  if (clean.has_relative_path() && clean.filename().empty()) clean = clean.parent_path();
  return clean;
}

bool isPathInside(const fs::path& base, const fs::path& path) {
  fs::path rel = absoluteClean(path).lexically_relative(absoluteClean(base));
  if (rel.empty()) return false;  // no relative path exists (another root)
  auto first = rel.begin();
  return *first != "..";
}

bool isStrictlyInside(const fs::path& base, const fs::path& path) {
  return isPathInside(base, path) && absoluteClean(path) != absoluteClean(base);
}

}  // namespace launcher::update
