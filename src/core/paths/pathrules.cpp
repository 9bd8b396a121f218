#include "core/paths/pathrules.hpp"

#include <vector>

namespace launcher::paths {

namespace {

// Cleans a path without volume, using `sep` and treating every character in `seps` as a separator.
std::string clean_rest(std::string_view path, char sep, std::string_view seps) {
  auto is_sep = [&](char c) { return seps.find(c) != std::string_view::npos; };
  const bool rooted = !path.empty() && is_sep(path.front());
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_sep(path[i])) ++i;
    size_t start = i;
    while (i < path.size() && !is_sep(path[i])) ++i;
    std::string_view elem = path.substr(start, i - start);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out;
  if (rooted) out.push_back(sep);
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(sep);
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

template <class CleanFn>
std::string join_with(std::initializer_list<std::string_view> elems, char sep, CleanFn clean) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) joined.push_back(sep);
    joined += e;
    any = true;
  }
  return any ? clean(joined) : std::string();
}

bool win_sep(char c) { return c == '\\' || c == '/'; }

}  // namespace

namespace posix {

std::string Clean(std::string_view path) { return clean_rest(path, '/', "/"); }

bool IsAbs(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string Join(std::initializer_list<std::string_view> elems) {
  return join_with(elems, '/', [](std::string_view p) { return Clean(p); });
}

std::string Base(std::string_view path) {
  std::string c = Clean(path);
  if (c == "/") return c;
  size_t slash = c.rfind('/');
  return slash == std::string::npos ? c : c.substr(slash + 1);
}

std::string Dir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return Clean(path.substr(0, slash + 1));
}

}  // namespace posix

namespace windows {

std::string_view VolumeName(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return path.substr(0, 2);
  }
  // UNC: two separators, a host, a separator and a share.
  if (path.size() >= 5 && win_sep(path[0]) && win_sep(path[1]) && !win_sep(path[2]) && path[2] != '.') {
    size_t host_end = 2;
    while (host_end < path.size() && !win_sep(path[host_end])) ++host_end;
    if (host_end >= path.size()) return {};
    size_t share_start = host_end + 1;
    if (share_start >= path.size() || win_sep(path[share_start])) return {};
    size_t share_end = share_start;
    while (share_end < path.size() && !win_sep(path[share_end])) ++share_end;
    return path.substr(0, share_end);
  }
  return {};
}

std::string Clean(std::string_view path) {
  std::string_view volume = VolumeName(path);
  std::string_view rest = path.substr(volume.size());
  std::string vol(volume);
  for (char& c : vol) {
    if (c == '/') c = '\\';
  }
  if (rest.empty()) {
    // A UNC volume alone is complete; a drive alone means its current folder, written "C:.".
    return vol.size() > 2 || vol.empty() ? (vol.empty() ? "." : vol) : vol + ".";
  }
  return vol + clean_rest(rest, '\\', "\\/");
}

bool IsAbs(std::string_view path) {
  std::string_view volume = VolumeName(path);
  if (volume.size() > 2) return true;  // UNC
  if (volume.size() == 2) return path.size() > 2 && win_sep(path[2]);
  return false;
}

std::string Join(std::initializer_list<std::string_view> elems) {
  return join_with(elems, '\\', [](std::string_view p) { return Clean(p); });
}

std::string Base(std::string_view path) {
  std::string c = Clean(path);
  std::string_view rest = std::string_view(c).substr(VolumeName(c).size());
  if (rest == "\\") return "\\";
  size_t sep = rest.rfind('\\');
  return std::string(sep == std::string_view::npos ? rest : rest.substr(sep + 1));
}

std::string Dir(std::string_view path) {
  std::string_view volume = VolumeName(path);
  std::string_view rest = path.substr(volume.size());
  size_t sep = rest.find_last_of("\\/");
  std::string dir = sep == std::string_view::npos ? "." : Clean(rest.substr(0, sep + 1));
  // A UNC share is a folder of its own: its parent is the share, not "\\host\share.".
  if (dir == "." && volume.size() > 2) return std::string(volume);
  return std::string(volume) + dir;
}

}  // namespace windows

#ifdef _WIN32
namespace native = windows;
#else
namespace native = posix;
#endif

std::string Clean(std::string_view path) { return native::Clean(path); }
bool IsAbs(std::string_view path) { return native::IsAbs(path); }
std::string Join(std::initializer_list<std::string_view> elems) { return native::Join(elems); }
std::string Base(std::string_view path) { return native::Base(path); }
std::string Dir(std::string_view path) { return native::Dir(path); }

}  // namespace launcher::paths
