// bench_repair <manifest.json> <install folder> <CA file> [workers]
// Runs one Repair with the default settings (four workers unless given) and a progress callback that
// only keeps the last report, as the launcher's controller does. Exits with 0 on success.
// BENCH_CONNECTIONS=own|shared fixes how transfers use connections (default: the launcher's choice).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/downloader/client.hpp"
#include "core/manifest/manifest.hpp"
#include "net/http.hpp"
#include "platform/fs.hpp"

int main(int argc, char** argv) {
  using namespace launcher;
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: bench_repair <manifest.json> <install folder> <CA file> [workers]\n");
    return 2;
  }
  auto bytes = platform::read_file(argv[1], 256u << 20);
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().text().c_str());
    return 2;
  }
  auto manifest = manifest::ParseClientManifest(*bytes);
  if (!manifest) {
    std::fprintf(stderr, "manifest: %s\n", manifest.error().text().c_str());
    return 2;
  }
  net::set_development_ca_file(argv[3]);
  int workers = argc == 5 ? std::atoi(argv[4]) : 0;
  auto sharing = downloader::ConnectionSharing::Auto;
  if (const char* way = std::getenv("BENCH_CONNECTIONS")) {
    if (std::string_view(way) == "own") sharing = downloader::ConnectionSharing::Own;
    if (std::string_view(way) == "shared") sharing = downloader::ConnectionSharing::Shared;
  }
  auto client = downloader::New(
      {downloader::WithMaxConcurrentDownloads(workers), downloader::WithConnectionSharing(sharing)});
  downloader::Progress last;
  auto outcome = client.Repair({}, argv[2], *manifest, [&](const downloader::Progress& p) { last = p; });
  if (outcome.Error) {
    std::fprintf(stderr, "repair failed: %s: %s\n", outcome.Error->Title.c_str(),
                 outcome.Error->TechnicalMessage.c_str());
    return 1;
  }
  std::printf("downloaded=%d bytes=%lld percent=%.1f\n", outcome.Result.DownloadedFiles,
              static_cast<long long>(outcome.Result.DownloadedBytes), last.Percent);
  return 0;
}
