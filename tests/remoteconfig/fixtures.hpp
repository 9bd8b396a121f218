// Documents shared by the remote-content tests.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace launcher::remoteconfig::testing {

// A configuration that passes every check, for the game `slug` (no gameSlug key when empty).
inline nlohmann::ordered_json ValidConfigJSON(std::string_view slug = "eldmar-brimvale") {
  nlohmann::ordered_json j;
  j["schemaVersion"] = 1;
  if (!slug.empty()) j["gameSlug"] = slug;
  j["serverName"] = "Brimvale";
  j["displayName"] = "Eldmar: Brimvale";
  j["cdnBaseUrl"] = "https://cdn.example.test";
  j["clientManifestUrl"] = "https://cdn.example.test/client.json";
  j["launcherManifestUrl"] = "https://cdn.example.test/launcher.json";
  j["defaultInstallPath"] = "/games/brimvale";
  j["gameExecutable"] = "brimvale.exe";
  j["someFutureKey"] = {1, 2, 3};
  return j;
}

}  // namespace launcher::remoteconfig::testing
