/*
 * Portable file, byte and manifest helpers shared by both platform builds; temporary folders,
 * environment variables and hashing are defined in the per-platform files, and
 * current_launcher_manifest calls sha256_hex from there.
 */
#include "test_support.hpp"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>

namespace launcher::testsupport {

void write_file(const std::filesystem::path& path, std::string_view content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing before checking the stream means a failed flush on close counts as a failure too, so a
  // short write is reported rather than quietly leaving a truncated file.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937_64 gen(seed);
  std::string out(size, '\0');
  std::size_t i = 0;
  while (i < size) {
    std::uint64_t v = gen();
    // Each 64-bit draw fills up to eight bytes, lowest byte first; for size 10 the first draw
    // fills bytes 0 to 7, and the second fills only bytes 8 and 9, with the rest of it dropped.
    for (int b = 0; b < 8 && i < size; ++b, ++i) out[i] = static_cast<char>((v >> (8 * b)) & 0xff);
  }
  return out;
}

std::string current_launcher_manifest(std::string_view files_base_url, std::string_view version) {
  // The one listed file has size 0 and the hash of the empty string, so it describes an empty
  // launcher file; version and URL are inserted as given, without escaping.
  return "{\"schemaVersion\":1,\"latestVersion\":\"" + std::string(version) + "\",\"minimumSupportedVersion\":\"" +
         std::string(version) + "\",\"mandatory\":false,\"filesBaseUrl\":\"" + std::string(files_base_url) +
         "\",\"files\":[{\"path\":\"launcher\",\"size\":0,\"sha256\":\"" + sha256_hex("") + "\"}]}";
}

}  // namespace launcher::testsupport
