#include "core/buildidentity/buildidentity.hpp"

#include <cctype>
#include <cstdlib>

#include "platform/env.hpp"

#ifndef LAUNCHER_UPDATE_SERVER_HOST
#error "LAUNCHER_UPDATE_SERVER_HOST must name the update server's host"
#endif

namespace launcher::buildidentity {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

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

// The scheme and host of an absolute URL "scheme://[userinfo@]host[:port][/...]"; empty parts when
// the text is not shaped like one.
struct UrlParts {
  std::string scheme;
  std::string host;
};

UrlParts parse_url(std::string_view url) {
  UrlParts parts;
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return parts;
  std::string_view scheme = url.substr(0, colon);
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return parts;
  }
  for (char c : url) {
    // Control characters and spaces make a URL unparseable.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') return parts;
  }
  for (char c : scheme) parts.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return parts;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return {parts.scheme, ""};
    std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return {parts.scheme, ""};
    host = host.substr(0, close + 1);
  } else if (size_t c = host.rfind(':'); c != std::string_view::npos) {
    std::string_view port = host.substr(c + 1);
    for (char d : port) {
      if (d < '0' || d > '9') return {parts.scheme, ""};
    }
    host = host.substr(0, c);
  }
  parts.host = std::string(host);
  return parts;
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
  UrlParts url = parse_url(m.ConfigURL);
  if (url.scheme != "https" || url.host.empty()) {
    return fail(Error(ErrorKind::InvalidData, "config URL must be an absolute HTTPS URL"));
  }
  return ok();
}

}  // namespace

std::string_view UpdateServerHost() { return LAUNCHER_UPDATE_SERVER_HOST; }

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool IsDevelopmentVersion(std::string_view version) { return TrimSpace(version).ends_with("-dev"); }

std::string safeWindowsName(std::string_view s) {
  std::string out;
  bool pending_space = false;
  for (char c : s) {
    bool separator = is_space(c) || kWindowsNameChars.find(c) != std::string_view::npos;
    if (separator) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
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
