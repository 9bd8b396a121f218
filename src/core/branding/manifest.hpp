// The branding manifest (manifest.json in the branding folder): the effect and the images the
// folder holds, written as compact JSON.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/branding/manager.hpp"

namespace launcher::branding {

struct BrandingManifest {
  remoteconfig::BackgroundEffect background_effect;
  std::optional<CachedAsset> logo;
  std::optional<CachedAsset> background;
};

void to_json(nlohmann::ordered_json& j, const CachedAsset& a);

// The manifest at `path`. A missing, unreadable or malformed file is an empty manifest, and a record
// whose fileName is not a bare file name is dropped, so it can never point outside the folder.
BrandingManifest LoadManifest(const std::string& path);

// Writes the manifest through a temporary file (owner read/write only) and an atomic replace.
launcher::Status SaveManifest(const std::string& dir, const std::string& path, const BrandingManifest& m);

// True when `name` names a file directly inside a folder: not empty, not "." or "..", and without
// a path separator of any platform.
bool IsBareFileName(std::string_view name);

}  // namespace launcher::branding
