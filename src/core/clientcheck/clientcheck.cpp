#include "core/clientcheck/clientcheck.hpp"

#include <cctype>
#include <unordered_set>

#include "platform/filescan.hpp"

namespace launcher::clientcheck {
namespace {

CheckResult verdict(std::string_view status, std::string_view message, std::string executable_path = {}) {
  CheckResult r;
  r.Status = status;
  r.Message = message;
  r.ExecutablePath = std::move(executable_path);
  return r;
}

CheckResult repair_result(const manifest::ClientManifest& manifest, std::string executable_path,
                          const verifier::ScanResult& scan) {
  CheckResult r = verdict(kNeedsRepair, kMessageNeedsRepair, std::move(executable_path));
  r.CriticalResults = FilterCriticalResults(manifest, scan.Results);
  r.RepairFiles = scan.RepairCount;
  r.RepairBytes = scan.RepairBytes;
  return r;
}

// Names on disk as the file system compares them: Windows ignores letter case.
std::string fold_case(std::string_view s) {
#ifdef _WIN32
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
#else
  return std::string(s);
#endif
}

bool scan_has_installed_files(const verifier::ScanResult& scan) {
  for (const auto& r : scan.Results) {
    if (r.Status != verifier::Status::Missing && r.Status != verifier::Status::Ignored) return true;
  }
  return false;
}

// Where both checks begin: the executable resolved, and the verdict when it is not on disk.
// Returns true when the check must go on with the executable present.
bool begin_check(std::string_view install_path, const manifest::ClientManifest& manifest, CheckResult& out,
                 std::string& executable_path) {
  auto resolved = verifier::ResolveTargetPath(install_path, manifest.Game.Executable);
  if (!resolved) {
    out = verdict(kNeedsRepair, kMessageInvalidExecutable);
    return false;
  }
  executable_path = std::move(*resolved);
  auto st = platform::stat_path(executable_path);
  // A lookup that fails for another reason than absence counts as present; the scan will say why.
  if (!st || st->exists) return true;
  if (HasPartialDownloads(install_path, manifest)) {
    out = verdict(kDownloadIncomplete, kMessageDownloadIncomplete, executable_path);
    return false;
  }
  auto scan = verifier::ScanMetadata(install_path, manifest);
  if (scan_has_installed_files(scan)) {
    out = repair_result(manifest, executable_path, scan);
    return false;
  }
  out = verdict(kNotInstalled, kMessageNotInstalled, executable_path);
  return false;
}

}  // namespace

std::vector<verifier::Result> FilterCriticalResults(const manifest::ClientManifest& manifest,
                                                    const std::vector<verifier::Result>& results) {
  std::vector<verifier::Result> critical;
  // Results follow manifest order one to one; match by path so a shorter list is still safe.
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    bool is_critical = r.Path == manifest.Game.Executable;
    if (!is_critical) {
      if (i < manifest.Files.size() && manifest.Files[i].Path == r.Path) {
        is_critical = manifest.Files[i].Critical;
      } else {
        for (const auto& f : manifest.Files) {
          if (f.Path == r.Path) {
            is_critical = f.Critical;
            break;
          }
        }
      }
    }
    if (is_critical) critical.push_back(r);
  }
  return critical;
}

bool HasPartialDownloads(std::string_view install_path, const manifest::ClientManifest& manifest) {
  if (manifest::TrimSpace(install_path).empty()) return false;
  // The part file of a listed file sits at the file's path plus ".part" (see the downloader).
  std::unordered_set<std::string> parts;
  parts.reserve(manifest.Files.size());
  for (const auto& f : manifest.Files) parts.insert(fold_case(f.Path) + ".part");
  return platform::walk_until(std::string(install_path), [&](std::string_view rel, bool is_dir) {
    return !is_dir && rel.size() > 5 && parts.contains(fold_case(rel));
  });
}

CheckResult EvaluateStartup(std::string_view install_path, const manifest::ClientManifest& manifest) {
  CheckResult out;
  std::string executable_path;
  if (!begin_check(install_path, manifest, out, executable_path)) return out;
  if (HasPartialDownloads(install_path, manifest)) return verdict(kDownloadIncomplete, kMessageDownloadIncomplete, executable_path);
  auto scan = verifier::ScanMetadata(install_path, manifest);
  if (scan.RepairCount > 0) return repair_result(manifest, std::move(executable_path), scan);
  return verdict(kReady, kMessageReady, std::move(executable_path));
}

CheckResult EvaluateWithContext(std::stop_token token, std::string_view install_path,
                                const verifier::ProgressFunc& on_progress, const manifest::ClientManifest& manifest) {
  CheckResult out;
  std::string executable_path;
  if (!begin_check(install_path, manifest, out, executable_path)) return out;
  auto scan = verifier::ScanWithContext(std::move(token), install_path, on_progress, manifest);
  if (!scan) return verdict(kNeedsVerification, kMessageNeedsVerification);
  if (scan->RepairCount < 1) {
    CheckResult r = verdict(kReady, kMessageReady, std::move(executable_path));
    r.CriticalResults = FilterCriticalResults(manifest, scan->Results);
    return r;
  }
  return repair_result(manifest, std::move(executable_path), *scan);
}

}  // namespace launcher::clientcheck
