// A launcher folder and a staged build in a temporary directory, for the apply tests.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/update/applier.hpp"
#include "support/test_support.hpp"

namespace launcher::update {

namespace fs = std::filesystem;

class ApplyFixture : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  fs::path install = dir / "install";
  fs::path updates = dir / "updates";
  fs::path staged = dir / "updates/1.0.4";
  fs::path work = dir / "temp/launcher-update-apply";
  fs::path marker = dir / "temp/launcher-update-apply-result.json";

  void write(const fs::path& p, const std::string& bytes, unsigned mode = 0644) {
    testsupport::write_file(p, bytes);
    ::chmod(p.c_str(), mode);
  }

  std::expected<Prepared, errors::UserFacingError> prepare(const std::string& target = "launcher",
                                                           const fs::path& from = fs::path()) {
    return PrepareApply({.staged_path = (from.empty() ? staged : from).string(),
                         .target_path = (install / target).string(),
                         .updates_dir = updates.string(),
                         .work_dir = work.string(),
                         .backups_dir = (updates / "backups").string(),
                         .marker_path = marker.string(),
                         .wait_pid = 0,
                         .relaunch = false});
  }

  nlohmann::json markerJson() { return nlohmann::json::parse(testsupport::read_file(marker)); }
  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  }
};

// Makes a file impossible to replace or delete, even for root (the immutable attribute), for as
// long as it lives; where the file system has no such attribute, a non-empty folder of the same
// name stands in (a file cannot be renamed over it).
class Unreplaceable {
 public:
  explicit Unreplaceable(fs::path p) : path_(std::move(p)) {
    std::string cmd = "chattr +i '" + path_.string() + "' 2>/dev/null";
    immutable_ = std::system(cmd.c_str()) == 0;
    if (!immutable_) {
      fs::remove(path_);
      testsupport::write_file(path_ / "inner", "x");
    }
  }
  ~Unreplaceable() {
    if (immutable_) std::system(("chattr -i '" + path_.string() + "' 2>/dev/null").c_str());
  }
  bool immutable() const { return immutable_; }

 private:
  fs::path path_;
  bool immutable_ = false;
};

}  // namespace launcher::update
