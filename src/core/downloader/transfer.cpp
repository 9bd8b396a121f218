#include "core/downloader/transfer.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/downloader/retry.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace launcher::downloader {
namespace {

// Writes reach the disk in blocks of this size; at least 32 KiB so small network reads are gathered.
constexpr std::size_t kWriteBuffer = 256 * 1024;
// Dirty pages are handed to the disk every so many bytes, so the sync before the rename is short.
constexpr std::int64_t kWritebackEvery = 8 * 1024 * 1024;

Error fsError(const std::error_code& ec, std::string_view op, const std::filesystem::path& path) {
#ifdef _WIN32
  return Error::from_win32(static_cast<unsigned long>(ec.value()), fmt::format("{} {}: {}", op, platform::path_text(path), ec.message()));
#else
  return platform::path_error(op, platform::path_text(path), ec.value());
#endif
}

// Size of the part file, or nothing when there is none (or a folder stands in its place). A link
// named like a part is removed rather than followed: its bytes would come from, and the download
// would be written to, a file that may lie outside the install folder.
std::optional<std::int64_t> partSize(const std::filesystem::path& part) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(part, ec);
  if (ec) return std::nullopt;
  if (std::filesystem::is_symlink(status)) {
    std::filesystem::remove(part, ec);
    return std::nullopt;
  }
  auto size = std::filesystem::file_size(part, ec);  // fails for anything but a file
  if (ec) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

// Feeds the first `length` bytes of a file to `hash`; returns how many there were (fewer when the
// file is shorter).
launcher::Result<std::int64_t> hashPrefix(const std::filesystem::path& path, std::int64_t length, verifier::Sha256& hash,
                                std::span<char> buffer) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(platform::path_error("open", platform::path_text(path), errno));
  std::int64_t fed = 0;
  while (fed < length) {
    auto want = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), length - fed));
    in.read(buffer.data(), static_cast<std::streamsize>(want));
    auto got = static_cast<std::size_t>(in.gcount());
    hash.update(std::string_view(buffer.data(), got));
    fed += static_cast<std::int64_t>(got);
    if (got < want) {
      if (in.bad()) return fail(platform::path_error("read", platform::path_text(path), EIO));
      break;
    }
  }
  return fed;
}

void removePart(const std::filesystem::path& part) {
  std::error_code ec;
  std::filesystem::remove(part, ec);
}

}  // namespace

Worker::Worker() : buffer(kWriteBuffer) {}

std::filesystem::path partPathFor(const std::filesystem::path& target) {
  std::filesystem::path part = target;
  part += ".part";
  return part;
}

launcher::Result<PartState> downloadToPart(std::stop_token token, const FileJob& job, ProgressTracker& tracker, Worker& worker,
                                 const TransferSettings& settings) {
  const std::filesystem::path part = partPathFor(job.Target);
  std::optional<std::int64_t> existing = partSize(part);
  std::int64_t present = existing.value_or(0);
  if (present > job.Size) {
    removePart(part);
    existing.reset();
    present = 0;
  }
  tracker.Update(job.Path, job.Index, job.Size, present);
  if (existing && present == job.Size) return PartState{};

  net::Request request;
  request.url = job.Url;
  request.stall_limit = settings.stallLimit;
  if (present > 0) request.range = net::ByteRange{.first = static_cast<std::uint64_t>(present)};

  bool resuming = present > 0;
  bool unsatisfiable = false;
  std::optional<Error> failure;  // the first failure of our own callbacks
  std::optional<platform::OutputFile> out;
  PartState state;
  verifier::Sha256& hash = worker.hash;
  (void)hash.final_hex();  // start from an empty digest
  std::vector<char>& buffer = worker.buffer;
  std::size_t buffered = 0;
  std::int64_t count = present;
  std::int64_t lastWriteback = 0;

  auto flush = [&]() -> Status {
    if (buffered == 0 || !out) return ok();
    auto written = out->write(std::span<const char>(buffer.data(), buffered));
    buffered = 0;
    return written;
  };

  auto onResponse = [&](const net::Response& response) -> Status {
    const long status = response.status;
    if (resuming && status == 200) {
      resuming = false;  // the server ignored the range: start over
      count = 0;
    } else if (resuming && status == 416) {
      unsatisfiable = true;
      failure = Error::from_http_status(status, fmt::format("resume range not satisfiable with status {}", status));
      return fail(*failure);
    } else if (resuming && status != 206) {
      failure = Error::from_http_status(status, fmt::format("resume failed with status {}", status));
      return fail(*failure);
    } else if (status < 200 || status > 299) {
      failure = Error::from_http_status(status, fmt::format("download failed with status {}", status));
      return fail(*failure);
    }
    if (resuming) {
      // Continue the hash from the bytes the part already holds.
      auto fed = hashPrefix(part, count, hash, buffer);
      if (!fed) {
        failure = fed.error();
        return fail(*failure);
      }
      state.hashedBytes = *fed;
    }
    auto opened = platform::OutputFile::open(part, resuming ? platform::OpenMode::Append : platform::OpenMode::Truncate);
    if (!opened) {
      failure = opened.error();
      return fail(*failure);
    }
    out.emplace(std::move(*opened));
    return ok();
  };

  auto onData = [&](std::span<const char> data) -> Status {
    if (data.empty()) return ok();
    hash.update(std::string_view(data.data(), data.size()));
    state.hashedBytes += static_cast<std::int64_t>(data.size());
    count += static_cast<std::int64_t>(data.size());
    if (buffered + data.size() > buffer.size()) {
      if (auto st = flush(); !st) {
        failure = st.error();
        return st;
      }
    }
    if (data.size() >= buffer.size()) {
      if (auto st = out->write(data); !st) {
        failure = st.error();
        return st;
      }
    } else {
      std::memcpy(buffer.data() + buffered, data.data(), data.size());
      buffered += data.size();
    }
    if (count - lastWriteback >= kWritebackEvery) {
      if (auto st = flush(); !st) {
        failure = st.error();
        return st;
      }
      out->start_writeback();
      lastWriteback = count;
    }
    tracker.Update(job.Path, job.Index, job.Size, count);
    return ok();
  };

  auto streamed = worker.http.stream(request, token, onResponse, onData);
  // Whatever arrived stays in the part file, also when the transfer failed, so the next attempt
  // resumes from it.
  Status flushed = flush();
  if (!streamed || failure) {
    if (out) (void)out->close();
    if (unsatisfiable) removePart(part);
    return fail(failure ? *failure : streamed.error());
  }
  if (!out) {
    // A response without a body callback still leaves an empty file behind, like any other answer.
    auto opened = platform::OutputFile::open(part, platform::OpenMode::Truncate);
    if (!opened) return fail(opened.error());
    out.emplace(std::move(*opened));
  }
  if (!flushed) {
    (void)out->close();
    return fail(flushed.error());
  }
  auto identity = out->identity();
  if (auto st = out->close(); !st) return fail(st.error());
  if (identity) {
    state.identity = *identity;
    state.sha256 = hash.final_hex();
  }
  return state;
}

launcher::Result<CheckedPart> verifyPart(const FileJob& job, const std::filesystem::path& part, const PartState& state) {
  auto identity = platform::file_identity(part);
  if (!identity) return fail(identity.error());
  if (identity->size != job.Size) {
    return fail(make_error(ErrorKind::InvalidData, "downloaded size mismatch for {}", job.Path));
  }
  std::string actual;
  if (state.sha256 && state.hashedBytes == identity->size && state.identity == *identity) {
    actual = *state.sha256;
  } else {
    auto hashed = verifier::HashFile(platform::path_text(part));
    if (!hashed) return fail(hashed.error());
    actual = std::move(*hashed);
  }
  if (actual != job.SHA256) {
    return fail(make_error(ErrorKind::InvalidData, "downloaded hash mismatch for {}", job.Path));
  }
  return CheckedPart{.identity = *identity, .sha256 = std::move(actual)};
}

launcher::Result<CheckedPart> downloadFile(std::stop_token token, const FileJob& job, ProgressTracker& tracker, Worker& worker,
                                const TransferSettings& settings) {
  const std::filesystem::path part = partPathFor(job.Target);
  if (!job.FolderReady) {
    if (auto made = platform::make_dirs(platform::path_text(job.Target.parent_path()), 0755); !made) return fail(made.error());
  }

  const int attempts = std::max(1, settings.maxRetriesPerFile);
  std::optional<CheckedPart> placed;
  for (int attempt = 1; !placed; ++attempt) {
    auto transferred = downloadToPart(token, job, tracker, worker, settings);
    if (!transferred) {
      const Error& err = transferred.error();
      if (is(err, ErrorKind::Cancelled) || token.stop_requested()) return fail(err);
      if (attempt >= attempts) return fail(wrapf(err, "download {} from {}: {}", quote(job.Path), job.Url));
    } else {
      auto checked = verifyPart(job, part, *transferred);
      if (checked) {
        tracker.Complete(job.Path, job.Index, job.Size);
        placed = std::move(*checked);
        break;
      }
      // A wrong part is never resumed: the next attempt starts from byte 0.
      removePart(part);
      if (attempt >= attempts) {
        return fail(wrapf(checked.error(), "verify downloaded file {} from {}: {}", quote(job.Path), job.Url));
      }
    }
    auto delay = settings.retryDelay ? settings.retryDelay(attempt) : retryDelay(attempt);
    if (!sleepFor(delay, token)) return fail(cancelled_error());
  }

  return std::move(*placed);
}

Status putInPlace(const std::filesystem::path& target) {
  // The old target goes away in the rename itself, so there is never a moment without a file. Only a
  // folder in its way has to be removed first (an empty one; a non-empty one fails the file).
  const std::filesystem::path part = partPathFor(target);
  Status moved = platform::rename_file(platform::path_text(part), platform::path_text(target));
  if (moved) return moved;
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(target, ec))) return moved;
  std::filesystem::remove(target, ec);
  if (ec) return fail(fsError(ec, "remove", target));
  return platform::rename_file(platform::path_text(part), platform::path_text(target));
}

}  // namespace launcher::downloader
