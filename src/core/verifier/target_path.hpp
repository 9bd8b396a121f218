// Internal: where manifest paths land on disk, under POSIX or Windows path rules.
#pragma once

#include <string>
#include <string_view>

#include "core/errors/error.hpp"
#include "core/verifier/verifier.hpp"

namespace launcher::verifier::detail {

// Maps manifest paths under one install folder, made absolute and clean once.
class TargetResolver {
 public:
  TargetResolver(PathRules rules, std::string_view install_path, std::string_view cwd);
  launcher::Result<std::string> resolve(std::string_view manifest_path) const;

 private:
  PathRules rules_;
  std::string root_;
};

PathRules native_rules();
std::string current_dir();

// Lexical cleaning of a Windows path: separators become "\\", the volume ("C:", "\\\\host\\share")
// is kept, and "." and ".." are resolved in what follows it.
std::string clean_windows(std::string_view path);

}  // namespace launcher::verifier::detail
