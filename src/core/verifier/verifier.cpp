#include "core/verifier/verifier.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/manifest/shares.hpp"
#include "core/verifier/hashing.hpp"
#include "core/verifier/target_path.hpp"
#include "platform/filescan.hpp"
#include "platform/memory.hpp"
#include "platform/stoppable_wait.hpp"

namespace launcher::verifier {
namespace {

constexpr std::string_view kStatusNames[] = {
    "valid", "ignored", "preserved", "missing", "size_mismatch", "hash_mismatch", "read_error", "permission_error",
};

// Maps manifest paths on this system: lexically first, then, since a folder or file of the install
// folder may be a link, by where the links on disk really lead. A path that reaches outside the
// install folder through a link is refused like one that names the outside, so nothing outside is
// ever read, and the downloader, which maps its targets here too, never writes there.
class Resolver : public detail::TargetResolver {
 public:
  explicit Resolver(std::string_view install_path)
      : TargetResolver(detail::native_rules(), install_path, needs_cwd(install_path) ? detail::current_dir() : ""),
        links_(root()) {}

  launcher::Result<std::string> resolve(std::string_view manifest_path) const {
    auto target = TargetResolver::resolve(manifest_path);
    if (target && !links_.stays_inside(*target)) {
      return fail(Error(ErrorKind::InvalidData, std::string(kReasonEscapes)));
    }
    return target;
  }

  // The lexical target only; the caller looks at it and then asks stays_inside.
  launcher::Result<std::string> target_of(std::string_view manifest_path) const {
    return TargetResolver::resolve(manifest_path);
  }
  bool stays_inside(const std::string& target, bool target_is_link) const {
    return links_.stays_inside(target, target_is_link);
  }
  bool stays_inside(const std::string& target, bool target_is_link, bool folder_verdict) const {
    return links_.stays_inside(target, target_is_link, folder_verdict);
  }
  bool folder_stays_inside(const std::string& folder) const { return links_.folder_stays_inside(folder); }

 private:
  detail::LinkGuard links_;

  // The current folder is asked for only when the install path is relative.
  static bool needs_cwd(std::string_view p) {
    return detail::native_rules() == PathRules::Windows || p.empty() || p.front() != '/';
  }
};

Result base_result(const manifest::ManifestFile& file) {
  Result r;
  r.Path = file.Path;
  r.ExpectedSize = file.Size;
  r.ExpectedSHA256 = file.SHA256;
  return r;
}

// The folder part of a clean absolute target (every target lies below the install folder, so it
// has one).
std::string_view folder_of(const std::string& target) {
  return std::string_view(target).substr(0, target.find_last_of(detail::native_rules() == PathRules::Windows ? "\\/" : "/"));
}

void with_read_status(Result& r, const Error& err) {
  r.Status = is(err, ErrorKind::PermissionDenied) ? Status::PermissionError : Status::ReadError;
  r.Reason = err.text();
}

// The checks of one file, in order; the first that decides ends them. They come in two steps, so a
// scan can look many targets up in between (folder by folder). map_file applies the patterns and
// maps the path: it returns true when that decided the result, else gives the target to look up.
bool map_file(const Resolver& resolver, const manifest::ClientManifest& manifest, const manifest::ManifestFile& file,
              Result& r, std::string& target) {
  if (MatchesAny(file.Path, manifest.Ignore)) {
    r.Status = Status::Ignored;
    return true;
  }
  auto mapped = resolver.target_of(file.Path);
  if (!mapped) {
    r.Status = Status::ReadError;
    r.Reason = mapped.error().text();
    return true;
  }
  target = std::move(*mapped);
  return false;
}

// The rest, given what a lookup of the target (not following a link there) found. `hasher` is null
// for the quick check, which opens no file. The target is looked up a second time, through the
// link, only when it is one; `identity` receives what the first lookup gave. A scan passes the
// verdict on the target's folder, asked once for all its files.
void judge_file(const Resolver& resolver, const manifest::ClientManifest& manifest, const manifest::ManifestFile& file,
                Result& r, std::string target, const launcher::Result<platform::PathEntry>& found, Sha256* hasher,
                std::stop_token token, std::optional<platform::FileIdentity>* identity,
                std::optional<bool> folder_verdict = std::nullopt) {
  const bool link = found && found->is_link;
  const bool inside = folder_verdict ? resolver.stays_inside(target, link, *folder_verdict)
                                     : resolver.stays_inside(target, link);
  if (!inside) {
    r.Status = Status::ReadError;
    r.Reason = Error(ErrorKind::InvalidData, std::string(kReasonEscapes)).text();
    return;
  }
  r.TargetPath = std::move(target);
  launcher::Result<platform::FileStatus> st =
      !found ? launcher::Result<platform::FileStatus>(std::unexpected(found.error()))
             : link ? platform::stat_path(r.TargetPath) : launcher::Result<platform::FileStatus>(found->status);
  if (!st) {
    with_read_status(r, st.error());
    return;
  }
  if (!st->exists) {
    r.Status = Status::Missing;
    return;
  }
  if (st->is_dir) {
    r.Status = Status::ReadError;
    r.Reason = kReasonDirectory;
    return;
  }
  if (identity != nullptr && found) *identity = found->identity;
  r.ActualSize = st->size;
  if (MatchesAny(file.Path, manifest.Preserve)) {
    r.Status = Status::Preserved;
    return;
  }
  if (st->size != file.Size) {
    r.Status = Status::SizeMismatch;
    return;
  }
  if (hasher == nullptr) {
    r.Status = Status::Valid;
    return;
  }
  auto digest = detail::hash_file(r.TargetPath, std::move(token), *hasher);
  if (!digest) {
    with_read_status(r, digest.error());
    return;
  }
  r.ActualSHA256 = std::move(*digest);
  r.Status = r.ActualSHA256 == file.SHA256 ? Status::Valid : Status::HashMismatch;
}

Result check_file(const Resolver& resolver, const manifest::ClientManifest& manifest,
                  const manifest::ManifestFile& file, Sha256* hasher, std::stop_token token) {
  Result r = base_result(file);
  std::string target;
  if (map_file(resolver, manifest, file, r, target)) return r;
  auto found = platform::lookup_path(target);
  judge_file(resolver, manifest, file, r, std::move(target), found, hasher, std::move(token), nullptr);
  return r;
}

void tally(ScanResult& scan, Result&& r) {
  if (CountsTowardRepair(r.Status)) {
    scan.RepairFiles.push_back(r);
    scan.RepairBytes = manifest::AddSizes(scan.RepairBytes, r.ExpectedSize);
  } else {
    ++scan.ValidFiles;
  }
  scan.Results.push_back(std::move(r));
}

void finish_counts(ScanResult& scan) {
  scan.TotalFiles = static_cast<int>(scan.Results.size());
  scan.RepairCount = static_cast<int>(scan.RepairFiles.size());
}

// A full check is what a player waits for, so it hashes on every core the machine has: one core
// hashes about 1 GB/s, well under what the page cache or an SSD delivers. The bound keeps a machine
// with very many cores from getting a thread per file.
constexpr unsigned kMaxHashingThreads = 32;

unsigned hashing_threads(std::size_t files) {
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>({files, std::min(hw, kMaxHashingThreads)}));
}

// The quick check only asks the kernel for sizes; beyond a few threads they contend on the
// directory caches' locks instead of adding speed (measured again with lookups by name: 4 threads
// beat 2, 6 and 8 on a 20,000-file client).
constexpr unsigned kMaxLookupThreads = 4;
constexpr std::size_t kLookupsPerThread = 512;

}  // namespace

std::string_view to_string(Status status) { return kStatusNames[static_cast<std::size_t>(status)]; }

bool CountsTowardRepair(Status status) {
  return status != Status::Valid && status != Status::Ignored && status != Status::Preserved;
}

launcher::Result<std::string> ResolveTargetPath(std::string_view install_path, std::string_view manifest_path) {
  return Resolver(install_path).resolve(manifest_path);
}

std::string ResolveInstallRoot(std::string_view install_path) { return Resolver(install_path).root(); }

void RecountScan(ScanResult& scan) {
  // The results stay where they are; the counts and the repair list are made again from them.
  scan.RepairFiles.clear();
  scan.ValidFiles = 0;
  scan.RepairBytes = 0;
  for (const auto& r : scan.Results) {
    if (CountsTowardRepair(r.Status)) {
      scan.RepairFiles.push_back(r);
      scan.RepairBytes = manifest::AddSizes(scan.RepairBytes, r.ExpectedSize);
    } else {
      ++scan.ValidFiles;
    }
  }
  finish_counts(scan);
}

launcher::Result<std::string> ResolveTargetPathWith(PathRules rules, std::string_view install_path,
                                                    std::string_view manifest_path, std::string_view cwd) {
  return detail::TargetResolver(rules, install_path, cwd).resolve(manifest_path);
}

std::int64_t ManifestTotalBytes(const manifest::ClientManifest& manifest) {
  std::int64_t total = 0;
  for (const auto& f : manifest.Files) total = manifest::AddSizes(total, f.Size);
  return total;
}

double ScanPercent(std::int64_t checked, std::int64_t total) {
  if (total <= 0) return 0;
  double p = static_cast<double>(checked) / static_cast<double>(total) * 100.0;
  return std::clamp(p, 0.0, 100.0);
}

Result VerifyFile(std::string_view install_path, const manifest::ClientManifest& manifest,
                  const manifest::ManifestFile& file) {
  Sha256 hasher;
  return check_file(Resolver(install_path), manifest, file, &hasher, {});
}

Result VerifyFileMetadata(std::string_view install_path, const manifest::ClientManifest& manifest,
                          const manifest::ManifestFile& file) {
  return check_file(Resolver(install_path), manifest, file, nullptr, {});
}

ScanResult ScanMetadata(std::string_view install_path, const manifest::ClientManifest& manifest) {
  return ScanMetadata(install_path, manifest, nullptr);
}

ScanResult ScanMetadata(std::string_view install_path, const manifest::ClientManifest& manifest,
                        std::vector<std::optional<platform::FileIdentity>>* identities) {
  Resolver resolver(install_path);
  const auto& files = manifest.Files;
  const std::size_t n = files.size();
  ScanResult scan;
  scan.TotalBytes = ManifestTotalBytes(manifest);
  if (identities != nullptr) identities->assign(n, std::nullopt);
  auto identity_of = [&](std::size_t i) { return identities != nullptr ? &(*identities)[i] : nullptr; };

  // Each result is written straight into its place in the list; the counts and the repair list are
  // made afterwards, in manifest order, exactly as a sequential scan would give them.
  scan.Results.reserve(n);
  platform::prefault(scan.Results.data(), n * sizeof(Result));
  scan.Results.resize(n);
  std::vector<std::string> targets(n);
  std::vector<char> decided(n, 0);
  // A large client is mapped and looked up on a few threads (file lookups run in parallel in the
  // kernel); a small one on this thread alone.
  const unsigned threads = manifest::detail::share_threads(n, kLookupsPerThread, kMaxLookupThreads);
  manifest::detail::in_shares(n, threads, [&](std::size_t first, std::size_t last, unsigned) {
    for (std::size_t i = first; i < last; ++i) {
      scan.Results[i] = base_result(files[i]);
      decided[i] = map_file(resolver, manifest, files[i], scan.Results[i], targets[i]);
    }
  });

  // The targets are then looked up folder by folder: each folder is opened once and its files are
  // looked up by name in it, instead of walking every file's whole path again.
  std::vector<std::uint32_t> order;  // files to look up, grouped by folder
  std::vector<std::uint32_t> group_starts;
  {
    std::unordered_map<std::string_view, std::uint32_t> group_of;
    std::vector<std::uint32_t> group(n, 0), sizes;
    for (std::size_t i = 0; i < n; ++i) {
      if (decided[i]) continue;
      auto [it, added] = group_of.try_emplace(folder_of(targets[i]), static_cast<std::uint32_t>(sizes.size()));
      if (added) sizes.push_back(0);
      group[i] = it->second;
      ++sizes[it->second];
    }
    group_starts.resize(sizes.size() + 1, 0);
    for (std::size_t g = 0; g < sizes.size(); ++g) group_starts[g + 1] = group_starts[g] + sizes[g];
    order.resize(group_starts.back());
    std::vector<std::uint32_t> fill(group_starts.begin(), group_starts.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (!decided[i]) order[fill[group[i]]++] = static_cast<std::uint32_t>(i);
    }
  }
  std::atomic<std::size_t> next_group{0};
  const std::size_t groups = group_starts.size() - 1;
  // Each thread takes the next folder until none is left.
  manifest::detail::in_shares(threads, threads, [&](std::size_t, std::size_t, unsigned) {
    platform::FolderLookup folder;
    for (std::size_t g; (g = next_group.fetch_add(1, std::memory_order_relaxed)) < groups;) {
      const std::size_t first = group_starts[g], last = group_starts[g + 1];
      const std::string folder_path(folder_of(targets[order[first]]));
      folder.open(folder_path);
      const bool folder_inside = resolver.folder_stays_inside(folder_path);
      for (std::size_t k = first; k < last; ++k) {
        const std::size_t i = order[k];
        std::string& target = targets[i];
        auto found = folder.lookup(target, target.c_str() + folder_path.size() + 1);
        judge_file(resolver, manifest, files[i], scan.Results[i], std::move(target), found, nullptr, {},
                   identity_of(i), folder_inside);
      }
    }
  });
  RecountScan(scan);
  return scan;
}

launcher::Result<ScanResult> ScanWithContext(std::stop_token token, std::string_view install_path,
                                             const ProgressFunc& on_progress, const manifest::ClientManifest& manifest) {
  const Resolver resolver(install_path);
  const auto& files = manifest.Files;
  const std::size_t n = files.size();
  ScanResult scan;
  scan.TotalBytes = ManifestTotalBytes(manifest);
  scan.Results.reserve(n);

  // Workers check files in any order into their slots; this thread takes the slots in manifest
  // order, so results and progress are exactly those of a sequential scan.
  std::vector<Result> slots(n);
  std::vector<char> done(n, 0);
  std::mutex mu;
  std::condition_variable_any ready;
  std::size_t waiting_for = n;
  std::atomic<std::size_t> next{0};
  std::stop_source abandon;  // set when this thread gives up, so workers stop taking files

  auto work = [&] {
    Sha256 hasher;
    for (;;) {
      if (token.stop_requested() || abandon.stop_requested()) return;
      std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      slots[i] = check_file(resolver, manifest, files[i], &hasher, token);
      std::lock_guard lock(mu);
      done[i] = 1;
      if (waiting_for == i) ready.notify_one();
    }
  };
  std::vector<std::jthread> workers;
  const unsigned threads = hashing_threads(n);
  if (threads > 1) {
    workers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
  }
  auto stop_workers = [&] {
    abandon.request_stop();
    workers.clear();  // joins
  };

  std::int64_t checked_bytes = 0;
  Sha256 local_hasher;
  for (std::size_t i = 0; i < n; ++i) {
    if (token.stop_requested()) {
      stop_workers();
      return fail(cancelled_error());
    }
    if (threads > 1) {
      std::unique_lock lock(mu);
      waiting_for = i;
      if (!platform::wait(ready, lock, token, [&] { return done[i] != 0; })) {
        lock.unlock();
        stop_workers();
        return fail(cancelled_error());
      }
    } else {
      slots[i] = check_file(resolver, manifest, files[i], &local_hasher, token);
    }
    // A check cut short by cancellation is never reported as a read failure.
    if (token.stop_requested()) {
      stop_workers();
      return fail(cancelled_error());
    }
    checked_bytes = manifest::AddSizes(checked_bytes, files[i].Size);
    tally(scan, std::move(slots[i]));
    if (on_progress) {
      ScanProgress p;
      p.Path = files[i].Path;
      p.FileIndex = static_cast<int>(i + 1);
      p.TotalFiles = static_cast<int>(n);
      p.CheckedFiles = static_cast<int>(i + 1);
      p.CheckedBytes = checked_bytes;
      p.TotalBytes = scan.TotalBytes;
      p.Percent = ScanPercent(checked_bytes, scan.TotalBytes);
      on_progress(p);
    }
  }
  stop_workers();
  finish_counts(scan);
  return scan;
}

}  // namespace launcher::verifier
