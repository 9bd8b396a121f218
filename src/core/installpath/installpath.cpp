#include "core/installpath/installpath.hpp"

#include "core/buildidentity/buildidentity.hpp"
#include "core/paths/pathrules.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace launcher::installpath {

namespace {

bool is_name_char(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_special_var(char c) {
  return std::string_view("*#$@!?-").find(c) != std::string_view::npos || (c >= '0' && c <= '9');
}

// The variable name after a "$" and how many characters it spans; an empty name with a non-zero
// width is bad syntax whose characters are dropped, an empty name with width zero keeps the "$".
std::pair<std::string_view, size_t> shell_name(std::string_view s) {
  if (s.front() == '{') {
    if (s.size() > 2 && is_special_var(s[1]) && s[2] == '}') return {s.substr(1, 1), 3};
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        if (i == 1) return {{}, 2};  // "${}"
        return {s.substr(1, i - 1), i + 1};
      }
    }
    return {{}, 1};  // "${" without a closing brace
  }
  if (is_special_var(s.front())) return {s.substr(0, 1), 1};
  size_t i = 0;
  while (i < s.size() && is_name_char(s[i])) ++i;
  return {s.substr(0, i), i};
}

std::string expand_shell(std::string_view s, Lookup lookup) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '$' || i + 1 >= s.size()) {
      out.push_back(s[i++]);
      continue;
    }
    auto [name, width] = shell_name(s.substr(i + 1));
    if (name.empty() && width == 0) {
      out.push_back('$');
    } else if (!name.empty()) {
      out += lookup(std::string(name)).value_or("");
    }
    i += 1 + width;
  }
  return out;
}

std::string expand_percent(std::string_view s, Lookup lookup) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t open = s.find('%', i);
    if (open == std::string_view::npos) break;
    size_t close = s.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out += s.substr(i, open - i);
    if (close == open + 1) {
      // "%%" names nothing; the second "%" may still open a reference.
      out.push_back('%');
      i = open + 1;
      continue;
    }
    std::string_view ref = s.substr(open, close - open + 1);
    auto value = lookup(std::string(ref.substr(1, ref.size() - 2)));
    out += value && !value->empty() ? std::string_view(*value) : ref;
    i = close + 1;
  }
  out += s.substr(i);
  return out;
}

template <class IsAbs, class Clean>
Result<std::string> resolve_with(std::string_view raw, Lookup lookup, IsAbs is_abs, Clean clean) {
  std::string expanded = expandInstallPath(raw, lookup);
  if (expanded.empty()) return fail(Error(ErrorKind::InvalidData, "install path is required"));
  std::string cleaned = clean(expanded);
  if (!is_abs(cleaned)) return fail(Error(ErrorKind::InvalidData, "install path must be absolute"));
  return cleaned;
}

}  // namespace

std::string expandInstallPath(std::string_view raw, Lookup lookup) {
  if (lookup == nullptr) lookup = &platform::get_env;
  std::string s(buildidentity::TrimSpace(raw));
  s = expand_shell(s, lookup);
  s = expand_percent(s, lookup);
  return std::string(buildidentity::TrimSpace(s));
}

namespace windows {
Result<std::string> Resolve(std::string_view raw, Lookup lookup) {
  return resolve_with(
      raw, lookup, [](std::string_view p) { return paths::windows::IsAbs(p); },
      [](std::string_view p) { return paths::windows::Clean(p); });
}
}  // namespace windows

namespace posix {
Result<std::string> Resolve(std::string_view raw, Lookup lookup) {
  return resolve_with(
      raw, lookup, [](std::string_view p) { return paths::posix::IsAbs(p); },
      [](std::string_view p) { return paths::posix::Clean(p); });
}
}  // namespace posix

Result<std::string> Resolve(std::string_view raw, Lookup lookup) {
#ifdef _WIN32
  return windows::Resolve(raw, lookup);
#else
  return posix::Resolve(raw, lookup);
#endif
}

Result<Validated> Validate(std::string_view raw) {
  auto path = Resolve(raw);
  if (!path) return fail(path.error());
  if (auto st = CheckWriteAccess(*path); !st) return fail(wrapf(st.error(), "install path is not writable: {}"));
  return Validated{std::move(*path), std::string(ReadyMessage)};
}

Status CheckWriteAccess(const std::string& dir) {
  if (auto st = platform::make_dirs(dir, 0755); !st) return st;
  std::string probe = paths::Join({dir, WriteTestFileName});
  // The probe is always a new file of our own: whatever already has its name (a probe left by a
  // crash, or a link planted to make us overwrite its target) is removed itself, never written through.
  Status created = platform::create_new_file(probe, "write-test", 0600);
  if (!created && is(created.error(), ErrorKind::AlreadyExists)) {
    if (auto st = platform::remove_file(probe); !st) return st;
    created = platform::create_new_file(probe, "write-test", 0600);
  }
  if (!created) return created;
  return platform::remove_file(probe);
}

Result<Saved> SaveWithDefaults(const std::string& config_path, std::string_view raw, const config::LocalConfig& defaults) {
  auto valid = Validate(raw);
  if (!valid) return fail(valid.error());
  auto cfg = config::LoadOrCreateLocalConfigWithDefaults(config_path, defaults);
  if (!cfg) return fail(cfg.error());
  if (!cfg->SelectedClient.empty() && valid->path != cfg->InstallPath) {
    cfg->ClientVersion.clear();
    cfg->LastSuccessfulCheckAt.clear();
  }
  cfg->InstallPath = valid->path;
  if (auto st = config::SaveLocalConfigWithDefaults(config_path, *cfg, defaults); !st) return fail(st.error());
  // Report the record as it now stands on disk, with the edition's entry captured.
  cfg->CaptureClient();
  return Saved{valid->path, valid->message, std::move(*cfg)};
}

}  // namespace launcher::installpath
