#include "core/verifier/target_path.hpp"

#include <filesystem>
#include <vector>

#include "core/manifest/manifest.hpp"
#include "platform/filescan.hpp"
#include "platform/path_text.hpp"

namespace launcher::verifier::detail {
namespace {

bool is_win_sep(char c) { return c == '\\' || c == '/'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequal_prefix(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(s[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// Length of the volume at the start of a Windows path: "C:" or "\\host\share"; 0 for none.
std::size_t volume_length(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) return 2;
  if (p.size() >= 5 && is_win_sep(p[0]) && is_win_sep(p[1]) && !is_win_sep(p[2]) && p[2] != '.' && p[2] != '?') {
    std::size_t host_end = 2;
    while (host_end < p.size() && !is_win_sep(p[host_end])) ++host_end;
    if (host_end + 1 >= p.size() || is_win_sep(p[host_end + 1])) return 0;
    std::size_t share_end = host_end + 1;
    while (share_end < p.size() && !is_win_sep(p[share_end])) ++share_end;
    return share_end;
  }
  return 0;
}

bool is_abs_windows(std::string_view p) {
  std::size_t vol = volume_length(p);
  if (vol > 2) return true;  // a UNC share is always absolute
  return vol == 2 && p.size() > 2 && is_win_sep(p[2]);
}

std::string abs_windows(std::string_view path, std::string_view cwd) {
  if (is_abs_windows(path)) return clean_windows(path);
  std::string cwd_clean = clean_windows(cwd);
  std::size_t vol = volume_length(path);
  std::size_t cwd_vol = volume_length(cwd_clean);
  if (vol == 0 && !path.empty() && is_win_sep(path[0])) {
    // Rooted on the current drive.
    return clean_windows(cwd_clean.substr(0, cwd_vol) + std::string(path));
  }
  if (vol == 2) {
    // Drive-relative ("D:x"): relative to the current folder when it is on that drive.
    std::string rest(path.substr(2));
    if (cwd_vol == 2 && lower(cwd_clean[0]) == lower(path[0])) return clean_windows(cwd_clean + "\\" + rest);
    return clean_windows(std::string(path.substr(0, 2)) + "\\" + rest);
  }
  return clean_windows(cwd_clean + "\\" + std::string(path));
}

std::filesystem::path to_fs(const std::string& utf8) { return platform::to_path(utf8); }

std::string from_fs(const std::filesystem::path& p) { return platform::path_text(p); }

std::string abs_posix(std::string_view path, std::string_view cwd) {
  if (!path.empty() && path.front() == '/') return manifest::CleanSlashPath(path);
  return manifest::CleanSlashPath(std::string(cwd) + "/" + std::string(path));
}

}  // namespace

std::string clean_windows(std::string_view path) {
  std::size_t vol = volume_length(path);
  std::string volume(path.substr(0, vol));
  for (char& c : volume) {
    if (c == '/') c = '\\';
  }
  std::string rest(path.substr(vol));
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  if (rest.empty()) return vol > 2 ? volume + "\\" : volume + ".";
  std::string cleaned = manifest::CleanSlashPath(rest);
  for (char& c : cleaned) {
    if (c == '/') c = '\\';
  }
  // A UNC share is always rooted.
  if (vol > 2 && cleaned.front() != '\\') cleaned.insert(cleaned.begin(), '\\');
  return volume + cleaned;
}

PathRules native_rules() {
#ifdef _WIN32
  return PathRules::Windows;
#else
  return PathRules::Posix;
#endif
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return native_rules() == PathRules::Posix ? "/" : "C:\\";
  return from_fs(cwd);
}

namespace {

// The folder part of a clean absolute path.
std::string parent_of(const std::string& path) {
  std::size_t cut = path.find_last_of(native_rules() == PathRules::Windows ? "\\/" : "/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Whether `real` (a path with every link resolved) is `base` or lies below it.
bool within(const std::filesystem::path& real, const std::filesystem::path& base) {
  std::filesystem::path rel = real.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

LinkGuard::LinkGuard(std::string root) : root_(std::move(root)) {
  std::error_code ec;
  auto real = std::filesystem::canonical(to_fs(root_), ec);
  if (!ec) real_root_ = from_fs(real);
}

bool LinkGuard::stays_inside(const std::string& target) const {
  if (real_root_.empty() || target.size() <= root_.size()) return true;
  return stays_inside(target, platform::is_link(target));
}

template <class FolderVerdict>
bool LinkGuard::stays_inside_with(const std::string& target, bool target_is_link, FolderVerdict&& folder_verdict) const {
  if (real_root_.empty() || target.size() <= root_.size()) return true;
  if (target_is_link) {
    // A link is judged by where it leads; one that leads nowhere by the folder that holds it.
    std::error_code ec;
    auto real = std::filesystem::canonical(to_fs(target), ec);
    if (!ec) return within(real, to_fs(real_root_));
  }
  // A plain file, or nothing yet: it lies wherever its folder really is.
  return folder_verdict();
}

bool LinkGuard::stays_inside(const std::string& target, bool target_is_link) const {
  return stays_inside_with(target, target_is_link, [&] { return folder_inside(parent_of(target)); });
}

bool LinkGuard::stays_inside(const std::string& target, bool target_is_link, bool folder_verdict) const {
  return stays_inside_with(target, target_is_link, [&] { return folder_verdict; });
}

bool LinkGuard::folder_stays_inside(const std::string& folder) const {
  if (real_root_.empty()) return true;
  return folder_inside(folder);
}


bool LinkGuard::folder_inside(const std::string& folder) const {
  // A folder that cannot be resolved (missing, unreadable, a dangling link) is created or refused
  // below its parent, which decides: walk up until a folder is known or resolves, then give the
  // verdict to every folder passed on the way (a loop, not one call per level).
  std::vector<std::string> pending;
  std::string current = folder;
  bool inside = true;
  while (current.size() > root_.size()) {
    {
      std::shared_lock lock(mu_);
      if (auto it = folders_.find(current); it != folders_.end()) {
        inside = it->second;
        break;
      }
    }
    std::error_code ec;
    auto real = std::filesystem::canonical(to_fs(current), ec);
    if (!ec) {
      inside = within(real, to_fs(real_root_));
      pending.push_back(std::move(current));
      break;
    }
    std::string parent = parent_of(current);
    pending.push_back(std::move(current));
    current = std::move(parent);
  }
  if (pending.empty()) return inside;
  std::lock_guard lock(mu_);
  for (auto& f : pending) folders_.emplace(std::move(f), inside);
  return inside;
}

TargetResolver::TargetResolver(PathRules rules, std::string_view install_path, std::string_view cwd)
    : rules_(rules), root_(rules == PathRules::Posix ? abs_posix(install_path, cwd) : abs_windows(install_path, cwd)) {}

launcher::Result<std::string> TargetResolver::resolve(std::string_view manifest_path) const {
  // A NUL byte would silently cut the path short in every system call that receives it.
  if (!manifest::IsSafeRelativePath(manifest_path) || manifest_path.find('\0') != std::string_view::npos) {
    return fail(Error(ErrorKind::InvalidData, std::string(kReasonUnsafePath)));
  }
  const char sep = rules_ == PathRules::Posix ? '/' : '\\';
  std::string joined;
  joined.reserve(root_.size() + 1 + manifest_path.size());
  joined = root_;
  joined += sep;
  joined += manifest_path;
  std::string target;
  if (rules_ == PathRules::Posix) {
    // A safe path is made of names only (white space around it included), so below a clean
    // absolute root other than "/" the joined path is already clean: cleaning it would only copy it.
    const bool clean = root_.size() > 1 && root_.front() == '/';
    target = clean ? std::move(joined) : manifest::CleanSlashPath(joined);
  } else {
    for (char& c : joined) {
      if (c == '/') c = '\\';
    }
    target = clean_windows(joined);
  }
  // The target must lie strictly below the root: the root itself, or anything beside it, escapes.
  // Windows compares names without regard to case.
  bool root_ends_with_sep = !root_.empty() && root_.back() == sep;
  std::size_t prefix = root_ends_with_sep ? root_.size() : root_.size() + 1;
  bool has_root = rules_ == PathRules::Posix ? target.starts_with(root_) : iequal_prefix(target, root_);
  bool inside = has_root && target.size() > prefix && (root_ends_with_sep || target[root_.size()] == sep);
  if (!inside) return fail(Error(ErrorKind::InvalidData, std::string(kReasonEscapes)));
  return target;
}

}  // namespace launcher::verifier::detail
