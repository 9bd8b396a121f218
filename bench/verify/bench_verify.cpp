// bench_verify full|quick <manifest.json> <install folder>
// Runs the full scan (sizes and SHA-256) or the quick scan (sizes only) once and prints the counts.
// Exits with 0 when every file is valid, 1 when some need repair, 2 on a usage or manifest error.
#include <chrono>
#include <cstdio>
#include <string>

#include "core/manifest/manifest.hpp"
#include "core/verifier/verifier.hpp"
#include "platform/fs.hpp"

int main(int argc, char** argv) {
  using namespace launcher;
  if (argc != 4 || (std::string(argv[1]) != "full" && std::string(argv[1]) != "quick")) {
    std::fprintf(stderr, "usage: bench_verify full|quick <manifest.json> <install folder>\n");
    return 2;
  }
  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  auto bytes = platform::read_file(argv[2], 256u << 20);
  if (!bytes) {
    std::fprintf(stderr, "%s\n", bytes.error().text().c_str());
    return 2;
  }
  auto manifest = manifest::ParseClientManifest(*bytes);
  if (!manifest) {
    std::fprintf(stderr, "manifest: %s\n", manifest.error().text().c_str());
    return 2;
  }
  const auto parsed = clock::now();
  verifier::ScanResult scan;
  if (std::string(argv[1]) == "full") {
    auto full = verifier::ScanWithContext({}, argv[3], nullptr, *manifest);
    if (!full) return 2;
    scan = std::move(*full);
  } else {
    scan = verifier::ScanMetadata(argv[3], *manifest);
  }
  const auto scanned = clock::now();
  // Phase times on stderr, so a reader can tell reading the manifest apart from the scan itself.
  std::fprintf(stderr, "manifest %.1f ms, scan %.1f ms\n",
               std::chrono::duration<double, std::milli>(parsed - started).count(),
               std::chrono::duration<double, std::milli>(scanned - parsed).count());
  std::printf("files=%d valid=%d repair=%d bytes=%lld\n", scan.TotalFiles, scan.ValidFiles, scan.RepairCount,
              static_cast<long long>(scan.TotalBytes));
  return scan.RepairCount == 0 ? 0 : 1;
}
