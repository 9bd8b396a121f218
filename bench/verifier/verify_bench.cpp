// bench_verify make <dir> <files> <bytes-per-file>   writes the files and <dir>.manifest.json
// bench_verify full <dir>                            times a full scan (sizes and SHA-256)
// bench_verify quick <dir>                           times a quick scan (sizes only)
// Each timing prints "seconds=<s> files=<n> repair=<n>"; a scan that finds anything to repair
// is a broken benchmark and exits 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "core/verifier/sha256.hpp"
#include "core/verifier/verifier.hpp"

namespace fs = std::filesystem;
using namespace launcher;

namespace {

int make(const fs::path& dir, int files, std::size_t bytes) {
  manifest::ClientManifest m;
  m.SchemaVersion = 1;
  m.Game.Executable = "f0.bin";
  std::mt19937_64 rng(42);
  std::string content(bytes, '\0');
  for (int i = 0; i < files; ++i) {
    for (std::size_t k = 0; k + 8 <= content.size(); k += 8) {
      auto v = rng();
      std::memcpy(content.data() + k, &v, 8);
    }
    std::string rel = "d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".bin";
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    m.Files.push_back({.Path = rel, .Size = static_cast<std::int64_t>(bytes), .SHA256 = verifier::Sha256Hex(content)});
  }
  std::ofstream(dir.string() + ".manifest.json") << nlohmann::json(m).dump();
  return 0;
}

int scan(const fs::path& dir, bool full) {
  std::ifstream in(dir.string() + ".manifest.json");
  auto m = nlohmann::json::parse(in).get<manifest::ClientManifest>();
  auto start = std::chrono::steady_clock::now();
  verifier::ScanResult result;
  if (full) {
    auto r = verifier::ScanWithContext({}, dir.string(), nullptr, m);
    if (!r) return 1;
    result = std::move(*r);
  } else {
    result = verifier::ScanMetadata(dir.string(), m);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds=%.4f files=%d repair=%d\n", secs, result.TotalFiles, result.RepairCount);
  return result.RepairCount == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make" && argc == 5) return make(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
  if ((cmd == "full" || cmd == "quick") && argc == 3) return scan(argv[2], cmd == "full");
  std::fprintf(stderr, "usage: bench_verify make <dir> <files> <bytes> | full <dir> | quick <dir>\n");
  return 2;
}
