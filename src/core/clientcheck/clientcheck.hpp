// One verdict about the installed client, built from the verifier's file-by-file view.
//
//   auto quick = clientcheck::EvaluateStartup(install, manifest);          // sizes only, never hashes
//   auto full = clientcheck::EvaluateWithContext(token, install, on_progress, manifest);  // hashes
//   if (full.Status == clientcheck::kNeedsRepair) ...;
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/manifest/manifest.hpp"
#include "core/verifier/verifier.hpp"

namespace launcher::clientcheck {

// Verdicts.
inline constexpr std::string_view kReady = "ready";
inline constexpr std::string_view kNeedsRepair = "needs_repair";
inline constexpr std::string_view kNotInstalled = "not_installed";
inline constexpr std::string_view kDownloadIncomplete = "download_incomplete";
inline constexpr std::string_view kNeedsVerification = "needs_verification";

// Their messages.
inline constexpr std::string_view kMessageReady = "Ready to play.";
inline constexpr std::string_view kMessageNeedsRepair = "Client files need repair.";
inline constexpr std::string_view kMessageInvalidExecutable = "Client executable path is invalid.";
inline constexpr std::string_view kMessageNotInstalled = "Client is not installed.";
inline constexpr std::string_view kMessageDownloadIncomplete = "Client download can continue.";
inline constexpr std::string_view kMessageNeedsVerification = "Client verification was canceled.";

struct CheckResult {
  std::string Status;          // one of the verdicts above
  std::string Message;         // the verdict's fixed message
  std::string ExecutablePath;  // absolute path of game.executable; empty where no path applies
  std::vector<verifier::Result> CriticalResults;  // critical files and the executable, manifest order
  int RepairFiles = 0;                            // needs_repair only
  std::int64_t RepairBytes = 0;                   // needs_repair only
};

// Quick check at start and before launching: existence and sizes only plus a look for leftover
// ".part" files; never hashes, cannot be cancelled.
CheckResult EvaluateStartup(std::string_view install_path, const manifest::ClientManifest& manifest);

// Full check: hashes every file whose size matches, reports progress after each file on the
// caller's thread; a cancelled token gives needs_verification.
CheckResult EvaluateWithContext(std::stop_token token, std::string_view install_path,
                                const verifier::ProgressFunc& on_progress, const manifest::ClientManifest& manifest);

// True when the part file of a file the manifest lists (its path plus ".part") is below the install
// folder (links to folders not followed; unreadable folders skipped). Other files ending in ".part"
// (a stray file, a part left from a file no longer listed) never count: no download would finish
// them, so they would report an unfinished download for ever.
bool HasPartialDownloads(std::string_view install_path, const manifest::ClientManifest& manifest);

// The results of the critical files (marked critical, or the game executable), in manifest order.
std::vector<verifier::Result> FilterCriticalResults(const manifest::ClientManifest& manifest,
                                                    const std::vector<verifier::Result>& results);

}  // namespace launcher::clientcheck
