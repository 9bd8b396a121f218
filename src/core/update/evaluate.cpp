#include "core/update/evaluate.hpp"

#include <charconv>
#include <string>

#include "core/manifest/manifest.hpp"

namespace launcher::update {

std::array<int, 3> versionParts(std::string_view version) {
  std::string lowered(version);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::string_view v = manifest::TrimSpace(lowered);
  if (v.starts_with('v')) v.remove_prefix(1);
  v = v.substr(0, v.find_first_of("-+"));
  std::array<int, 3> parts{0, 0, 0};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::size_t dot = v.find('.');
    std::string_view piece = v.substr(0, dot);
    int value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Only a piece that is wholly a decimal number counts ("+1" or "1a" do not).
    if (ec == std::errc() && end == piece.data() + piece.size() && !piece.empty() && piece[0] != '-') parts[i] = value;
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return parts;
}

int compareVersion(std::string_view a, std::string_view b) {
  auto pa = versionParts(a);
  auto pb = versionParts(b);
  for (std::size_t i = 0; i < pa.size(); ++i) {
    if (pa[i] < pb[i]) return -1;
    if (pa[i] > pb[i]) return 1;
  }
  return 0;
}

events::LauncherUpdateSummary Evaluate(std::string_view current_version, const manifest::LauncherManifest& m) {
  events::LauncherUpdateSummary s;
  s.currentVersion = std::string(current_version);
  s.latestVersion = m.LatestVersion;
  s.minimumSupportedVersion = m.MinimumSupportedVersion;
  s.mandatory = m.Mandatory;
  const bool older_than_latest = compareVersion(current_version, m.LatestVersion) < 0;
  if (compareVersion(current_version, m.MinimumSupportedVersion) < 0 || (m.Mandatory && older_than_latest)) {
    s.status = kStatusRequired;
  } else if (older_than_latest) {
    s.status = kStatusAvailable;
  } else {
    s.status = kStatusCurrent;
  }
  if (!m.Files.empty()) {
    s.downloadUrl = m.FilesBaseURL + m.Files.front().Path;
    s.filePath = m.Files.front().Path;
    s.sha256 = m.Files.front().SHA256;
  }
  for (const auto& f : m.Files) s.size += f.Size;
  s.notes = m.Notes;
  return s;
}

}  // namespace launcher::update
