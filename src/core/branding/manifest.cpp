#include "core/branding/manifest.hpp"

#include "core/remoteconfig/json_read.hpp"
#include "platform/fs.hpp"

namespace launcher::branding {
namespace {

namespace jr = remoteconfig::jsonread;

// Far larger than any real manifest; a bigger file is not ours.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

std::optional<CachedAsset> decode_asset(const nlohmann::json& obj, const char* key) {
  const auto* v = jr::member(obj, key);
  if (v == nullptr) return std::nullopt;
  jr::require_object(*v, key);
  CachedAsset a;
  jr::read(*v, "fileName", a.file_name);
  jr::read(*v, "sha256", a.sha256);
  jr::read(*v, "contentType", a.content_type);
  jr::read(*v, "size", a.size);
  jr::read(*v, "width", a.width);
  jr::read(*v, "height", a.height);
  if (!IsBareFileName(a.file_name)) return std::nullopt;
  return a;
}

}  // namespace

bool IsBareFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

void to_json(nlohmann::ordered_json& j, const CachedAsset& a) {
  j = nlohmann::ordered_json{{"fileName", a.file_name}, {"sha256", a.sha256}, {"contentType", a.content_type},
                             {"size", a.size},          {"width", a.width},   {"height", a.height}};
}

BrandingManifest LoadManifest(const std::string& path) {
  auto bytes = platform::read_file(path, kMaxManifestBytes);
  if (!bytes) return {};
  auto parsed = jr::decode<BrandingManifest>(*bytes, [](const nlohmann::json& j) {
    BrandingManifest m;
    jr::require_object(j, "branding manifest");
    if (const auto* e = jr::member(j, "backgroundEffect")) {
      jr::require_object(*e, "backgroundEffect");
      jr::read(*e, "type", m.background_effect.type);
      jr::read(*e, "color", m.background_effect.color);
      jr::read(*e, "secondaryColor", m.background_effect.secondary_color);
    }
    m.logo = decode_asset(j, "logo");
    m.background = decode_asset(j, "background");
    return m;
  });
  return parsed ? *parsed : BrandingManifest{};
}

launcher::Status SaveManifest(const std::string& dir, const std::string& path, const BrandingManifest& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["backgroundEffect"] = m.background_effect;
  if (m.logo) j["logo"] = *m.logo;
  if (m.background) j["background"] = *m.background;
  if (auto st = platform::make_dirs(dir, 0755); !st) return st;
  return platform::write_file_atomic(path, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 0600);
}

}  // namespace launcher::branding
