// Small helpers for tests: temporary folders, environment variables, files and hashes.
//
//   testsupport::TempDir dir;                       // removed with everything in it at scope exit
//   write_file(dir / "a/b.txt", "hello");           // parent folders are created
//   EXPECT_EQ(read_file(dir / "a/b.txt"), "hello");
//   testsupport::ScopedEnv home("HOME", dir.path().string());   // restored at scope exit
//   testsupport::ScopedEnv no_proxy("https_proxy", std::nullopt); // unset
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Skips the running test in the Windows build, giving the reason (a POSIX facility the test needs,
// such as file modes, symbolic links or fork). Use it as the test's first statement; expand it only
// where GoogleTest is included.
#ifdef _WIN32
#define LAUNCHER_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "not on Windows: " << (reason)
#else
#define LAUNCHER_SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif

// Skips the running test when the Windows build runs under wine, giving the reason: something wine
// does otherwise than Windows. Use it where the case would hold on Windows itself.
#define LAUNCHER_SKIP_UNDER_WINE(reason)        \
  if (!::launcher::testsupport::under_wine()) { \
  } else                                        \
    GTEST_SKIP() << "not under wine: " << (reason)

namespace launcher::testsupport {

// Whether this is the Windows build running under wine.
bool under_wine();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

class ScopedEnv {
 public:
  // Sets the variable to value, or unsets it when value is empty (std::nullopt).
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes the whole file, creating its parent folders. Throws std::runtime_error on failure.
void write_file(const std::filesystem::path& path, std::string_view content);
// The whole file. Throws std::runtime_error on failure.
std::string read_file(const std::filesystem::path& path);
// SHA-256 as 64 lower-case hex characters.
std::string sha256_hex(std::string_view data);

// Runs `body` while this process may not write files past `bytes` (as on a full disk): writes past
// the limit fail with EFBIG instead of ending the process. POSIX only: Windows has no such limit.
void with_file_size_limit(std::size_t bytes, const std::function<void()>& body);
// A valid launcher manifest whose latest and minimum version are `version` (one small file under
// files_base_url), for test servers whose launcher is up to date.
std::string current_launcher_manifest(std::string_view files_base_url, std::string_view version = "1.0.3");
// Deterministic pseudo-random bytes (the same seed gives the same bytes), for file contents.
std::string random_bytes(std::size_t size, std::uint32_t seed = 1);

}  // namespace launcher::testsupport
