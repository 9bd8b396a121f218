#include "core/manifest/client_loader.hpp"

#include <filesystem>

#include "core/manifest/fetch.hpp"
#include "net/http.hpp"
#include "platform/fs.hpp"

namespace launcher::manifest {

ClientLoader::ClientLoader(std::string manifest_url, std::string cache_path)
    : manifest_url_(std::move(manifest_url)), cache_path_(std::move(cache_path)) {}

ClientLoader NewClientLoader(std::string manifest_url, std::string cache_path,
                             std::initializer_list<ClientLoaderOption> options) {
  ClientLoader loader(std::move(manifest_url), std::move(cache_path));
  for (const auto& option : options) {
    if (option) option(loader);
  }
  return loader;
}

ClientLoaderOption WithHTTPClient(std::shared_ptr<net::Client> client) {
  return [client = std::move(client)](ClientLoader& loader) { loader.http = client; };
}

ClientLoaderOption WithTimeout(std::chrono::milliseconds timeout) {
  return [timeout](ClientLoader& loader) { loader.timeout = timeout; };
}

std::expected<LoadedManifest, errors::UserFacingError> ClientLoader::Load(std::stop_token token) const {
  std::string raw;
  auto fetched = fetch(token, raw);
  if (fetched) {
    if (auto written = write_cache(raw); !written) {
      return std::unexpected(
          errors::ClientManifestUnavailable("could not write client manifest cache: " + written.error().text()));
    }
    return LoadedManifest{std::move(*fetched), std::string(kSourceRemote)};
  }
  auto cached = read_cache();
  if (cached) return LoadedManifest{std::move(*cached), std::string(kSourceCache)};
  return std::unexpected(errors::ClientManifestUnavailable(
      fmt::format("client manifest failed: {}; cache failed: {}", fetched.error().text(), cached.error().text())));
}

Result<ClientManifest> ClientLoader::fetch(std::stop_token token, std::string& raw) const {
  if (TrimSpace(manifest_url_).empty()) return fail(Error(ErrorKind::InvalidData, "client manifest URL is empty"));
  auto body = detail::fetchDocument(http, manifest_url_, timeout, max_bytes, "client manifest", token);
  if (!body) return fail(body.error());
  auto manifest = ParseClientManifest(*body);
  if (manifest) raw = std::move(*body);
  return manifest;
}

Result<ClientManifest> ClientLoader::read_cache() const {
  auto bytes = platform::read_file(cache_path_, max_bytes);
  if (!bytes) return fail(bytes.error());
  return ParseClientManifest(*bytes);
}

Status ClientLoader::write_cache(const std::string& raw) const {
  if (TrimSpace(cache_path_).empty()) return {};
  std::filesystem::path parent = std::filesystem::path(cache_path_).parent_path();
  if (!parent.empty()) {
    if (auto made = platform::make_dirs(parent.string(), 0755); !made) return made;
  }
  // Replaced through a flushed temporary file: a write cut short (a full disk) must not destroy the
  // last good copy the next offline start falls back to.
  return platform::write_file_atomic(cache_path_, raw, 0644);
}

}  // namespace launcher::manifest
