#include "core/clienteditions/editions.hpp"

#include <algorithm>

#include "core/buildidentity/buildidentity.hpp"
#include "core/clienteditions/https_url.hpp"
#include "core/paths/pathrules.hpp"
#include "platform/folders.hpp"

namespace launcher::clienteditions {
namespace {

template <class Json>
void write(Json& j, const Edition& e) {
  j = Json::object();
  j["key"] = e.key;
  j["name"] = e.name;
  j["available"] = e.available;
  j["manifestUrl"] = e.manifest_url;
  j["defaultInstallPath"] = e.default_install_path;
}

}  // namespace

void to_json(nlohmann::json& j, const Edition& e) { write(j, e); }
void to_json(nlohmann::ordered_json& j, const Edition& e) { write(j, e); }

std::string Name(std::string_view key) { return key == kInterlude ? "Interlude" : "Classic"; }

std::string DefaultPath(std::string_view key) {
  return paths::Join({platform::program_files_dir(), "Eldmar Quellmoor", Name(key)});
}

std::vector<Edition> BuiltIn() {
  std::vector<Edition> out;
  for (auto key : {kClassic, kInterlude}) {
    out.push_back(Edition{.key = std::string(key), .name = Name(key), .default_install_path = DefaultPath(key)});
  }
  return out;
}

Result<std::vector<Edition>> Resolve(std::string_view game_slug, const std::vector<Edition>& editions,
                                     std::string_view default_manifest_url) {
  if (game_slug != kEditionGameSlug) return std::vector<Edition>{};
  auto out = BuiltIn();
  if (editions.empty()) {
    if (!default_manifest_url.empty()) {
      out[0].available = true;
      out[0].manifest_url = std::string(default_manifest_url);
    }
    return out;
  }
  std::vector<std::string_view> seen;
  for (const auto& entry : editions) {
    auto target = std::find_if(out.begin(), out.end(), [&](const Edition& e) { return e.key == entry.key; });
    if (target == out.end() || std::find(seen.begin(), seen.end(), entry.key) != seen.end()) {
      return fail(Error(ErrorKind::InvalidData, "invalid or duplicate client edition"));
    }
    seen.push_back(target->key);
    if (entry.available && !IsHTTPSURL(entry.manifest_url)) {
      return fail(Error(ErrorKind::InvalidData, "invalid edition manifest URL"));
    }
    target->available = entry.available;
    target->manifest_url = std::string(buildidentity::TrimSpace(entry.manifest_url));
  }
  return out;
}

Edition Select(const std::vector<Edition>& editions, std::string_view key) {
  for (const auto& e : editions) {
    if (e.key == key && e.available) return e;
  }
  for (const auto& e : editions) {
    if (e.available) return e;
  }
  if (!editions.empty()) return editions.front();
  return {};
}

}  // namespace launcher::clienteditions
