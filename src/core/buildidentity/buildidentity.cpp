#include "core/buildidentity/buildidentity.hpp"

#include <cctype>
#include <cstdlib>

#include "platform/env.hpp"

#ifndef LAUNCHER_UPDATE_SERVER_HOST
#error "LAUNCHER_UPDATE_SERVER_HOST must name the update server's host"
#endif

namespace launcher::buildidentity {

namespace {

// White space as Unicode defines it, in UTF-8: the ASCII controls and space, NEL, no-break space
// and the other space separators, and the line and paragraph separators. Names typed into build
// settings or documents may carry any of them.
constexpr std::string_view kSpaces[] = {
    " ", "\t", "\n", "\v", "\f", "\r", "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
};

// The length in bytes of the white-space character that `s` starts (or ends) with, or 0.
size_t leading_space(std::string_view s) {
  for (std::string_view sp : kSpaces) {
    if (s.starts_with(sp)) return sp.size();
  }
  return 0;
}

size_t trailing_space(std::string_view s) {
  for (std::string_view sp : kSpaces) {
    if (s.ends_with(sp)) return sp.size();
  }
  return 0;
}

bool is_blank(std::string_view s) { return TrimSpace(s).empty(); }

constexpr std::string_view kWindowsNameChars = "\\/:*?\"<>|";

bool valid_slug(std::string_view slug) {
  // One or more groups of [a-z0-9] joined by single hyphens.
  if (slug.empty() || slug.front() == '-' || slug.back() == '-') return false;
  char prev = '-';
  for (char c : slug) {
    bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!word && !(c == '-' && prev != '-')) return false;
    prev = c;
  }
  return true;
}

std::string replace_all(std::string s, char from, std::string_view to) {
  std::string out;
  for (char c : s) {
    if (c == from) {
      out += to;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void apply_defaults(Metadata& m) {
  const bool default_game = m.GameSlug == DefaultGameSlug;
  if (m.ConfigURL.empty()) {
    m.ConfigURL = default_game ? fmt::format("https://{}/api/public/config", UpdateServerHost())
                               : fmt::format("https://{}/api/public/games/{}/config", UpdateServerHost(), m.GameSlug);
  }
  if (default_game) {
    auto fill = [](std::string& field, std::string_view value) {
      if (is_blank(field)) field = std::string(value);
    };
    fill(m.ProductName, "Orveth");
    fill(m.DisplayName, "Eldmar: Orveth - Ember vs Frost");
    fill(m.ExecutableName, "Orveth");
    fill(m.StorageNamespace, DefaultStorageNamespace);
    fill(m.InstallDirectoryName, "Eldmar Toskar");
    fill(m.LauncherShortcutName, "Orveth Launcher");
    fill(m.GameShortcutName, "Eldmar Orveth");
    fill(m.IconNamespace, "Orveth Launcher");
    return;
  }
  // Later fields derive from earlier ones, so the order here matters.
  if (m.ProductName.empty()) m.ProductName = m.GameSlug;
  if (m.DisplayName.empty()) m.DisplayName = m.ProductName;
  if (m.ExecutableName.empty()) m.ExecutableName = replace_all(m.GameSlug, '-', "_") + "_launcher";
  if (m.StorageNamespace.empty()) m.StorageNamespace = m.ProductName + " Launcher";
  if (m.InstallDirectoryName.empty()) m.InstallDirectoryName = safeWindowsName(m.DisplayName + " (" + m.GameSlug + ")");
  if (m.LauncherShortcutName.empty()) {
    m.LauncherShortcutName = safeWindowsName(m.ProductName + " Launcher (" + m.GameSlug + ")");
  }
  if (m.GameShortcutName.empty()) m.GameShortcutName = safeWindowsName(m.DisplayName + " (" + m.GameSlug + ")");
  if (m.IconNamespace.empty()) m.IconNamespace = m.StorageNamespace;
}

Status validate(const Metadata& m, bool default_game) {
  const std::pair<std::string_view, const std::string*> required[] = {
      {"config URL", &m.ConfigURL},
      {"product name", &m.ProductName},
      {"display name", &m.DisplayName},
      {"executable name", &m.ExecutableName},
      {"storage namespace", &m.StorageNamespace},
      {"install directory name", &m.InstallDirectoryName},
      {"launcher shortcut name", &m.LauncherShortcutName},
      {"game shortcut name", &m.GameShortcutName},
      {"icon namespace", &m.IconNamespace},
  };
  for (const auto& [label, value] : required) {
    if (is_blank(*value)) return fail(make_error(ErrorKind::InvalidData, "{} is required", label));
  }
  // Names that become files or folders must already be in their safe form.
  for (size_t i = 4; i < std::size(required); ++i) {
    const auto& [label, value] = required[i];
    if (*value != safeWindowsName(*value)) {
      return fail(make_error(ErrorKind::InvalidData, "{} contains invalid Windows filename characters", label));
    }
  }
  if (!default_game && m.StorageNamespace == DefaultStorageNamespace) {
    return fail(Error(ErrorKind::InvalidData, "non-default game must not use the default storage namespace"));
  }
  if (m.ExecutableName.find_first_of(kWindowsNameChars) != std::string::npos) {
    return fail(Error(ErrorKind::InvalidData, "executable name must be a file name without extension"));
  }
  if (!IsHTTPSURL(m.ConfigURL)) {
    return fail(Error(ErrorKind::InvalidData, "config URL must be an absolute HTTPS URL"));
  }
  return ok();
}

}  // namespace

std::string_view UpdateServerHost() { return LAUNCHER_UPDATE_SERVER_HOST; }

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = leading_space(s)) s.remove_prefix(n);
  while (size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

bool IsDevelopmentVersion(std::string_view version) { return TrimSpace(version).ends_with("-dev"); }

std::string safeWindowsName(std::string_view s) {
  std::string out;
  bool pending_space = false;
  while (!s.empty()) {
    size_t width = leading_space(s);
    if (width == 0 && kWindowsNameChars.find(s.front()) != std::string_view::npos) width = 1;
    if (width > 0) {
      pending_space = !out.empty();
      s.remove_prefix(width);
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(s.front());
    s.remove_prefix(1);
  }
  return out;
}

nlohmann::ordered_json ToJSON(const Metadata& m) {
  return nlohmann::ordered_json{
      {"gameSlug", m.GameSlug},
      {"configUrl", m.ConfigURL},
      {"productName", m.ProductName},
      {"displayName", m.DisplayName},
      {"executableName", m.ExecutableName},
      {"storageNamespace", m.StorageNamespace},
      {"installDirectoryName", m.InstallDirectoryName},
      {"launcherShortcutName", m.LauncherShortcutName},
      {"gameShortcutName", m.GameShortcutName},
      {"iconNamespace", m.IconNamespace},
  };
}

Result<Identity> New(Metadata metadata) {
  metadata.GameSlug = std::string(TrimSpace(metadata.GameSlug));
  if (!valid_slug(metadata.GameSlug)) {
    return fail(make_error(ErrorKind::InvalidData, "game slug {} is invalid", quote(metadata.GameSlug)));
  }
  apply_defaults(metadata);
  if (auto st = validate(metadata, metadata.GameSlug == DefaultGameSlug); !st) return fail(st.error());
  Identity id;
  id.config_url_ = metadata.ConfigURL;
  id.metadata_ = std::move(metadata);
  return id;
}

Identity Default() {
  auto id = New(Metadata{.GameSlug = std::string(DefaultGameSlug)});
  if (!id) {
    // The constants above always validate; reaching this is a build mistake.
    fmt::print(stderr, "default launcher identity is invalid: {}\n", id.error().text());
    std::abort();
  }
  return *id;
}

bool Identity::IsDefaultGame() const { return metadata_.GameSlug == DefaultGameSlug; }

std::string Identity::ConfigURLForRuntime(std::string_view version) const {
  if (IsDevelopmentVersion(version)) {
    for (const char* name : {"TOSKAR_LAUNCHER_CONFIG_URL", "VARNEL_LAUNCHER_CONFIG_URL"}) {
      auto value = platform::get_env(name);
      if (value && !TrimSpace(*value).empty()) return std::string(TrimSpace(*value));
    }
  }
  return config_url_;
}

}  // namespace launcher::buildidentity
