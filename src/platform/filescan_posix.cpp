#include "platform/filescan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/fs.hpp"
#include "platform/stat_posix.hpp"

namespace launcher::platform {

Result<FileStatus> stat_path(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileStatus{};
    return fail(path_error("stat", path, errno));
  }
  return FileStatus{.exists = true, .is_dir = S_ISDIR(st.st_mode), .size = static_cast<std::int64_t>(st.st_size)};
}

namespace {

Result<PathEntry> entry_of(int looked_up, const struct stat& st, const std::string& path) {
  if (looked_up != 0) {
    if (errno == ENOENT) return PathEntry{};
    return fail(path_error("stat", path, errno));
  }
  PathEntry entry;
  entry.status = FileStatus{.exists = true, .is_dir = S_ISDIR(st.st_mode), .size = static_cast<std::int64_t>(st.st_size)};
  entry.is_link = S_ISLNK(st.st_mode);
  if (!entry.is_link) {
    entry.identity = identity_of(st);
  }
  return entry;
}

}  // namespace

Result<PathEntry> lookup_path(const std::string& path) {
  struct stat st;
  int looked_up = ::lstat(path.c_str(), &st);
  return entry_of(looked_up, st, path);
}

FolderLookup::~FolderLookup() { close(); }

void FolderLookup::open(const std::string& folder) {
  close();
  // O_PATH: the folder is only a starting point for lookups, so no read access to it is needed
  // here; a folder that denies searching it fails each lookup in it, as a lookup by path would.
  handle_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

Result<PathEntry> FolderLookup::lookup(const std::string& path, const char* name) const {
  // A path too long for the kernel fails by path; by name below the folder it would not.
  if (handle_ < 0 || path.size() >= PATH_MAX) return lookup_path(path);
  struct stat st;
  int looked_up = ::fstatat(static_cast<int>(handle_), name, &st, AT_SYMLINK_NOFOLLOW);
  return entry_of(looked_up, st, path);
}

void FolderLookup::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

bool is_link(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

SequentialFile::~SequentialFile() { close(); }

Status SequentialFile::open(const std::string& path) {
  close();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(path_error("open", path, errno));
  // Advice only; a refusal changes nothing about the result.
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  path_ = path;
  handle_ = fd;
  return {};
}

Result<std::size_t> SequentialFile::read(std::span<std::byte> buffer) {
  for (;;) {
    ssize_t n = ::read(static_cast<int>(handle_), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(path_error("read", path_, errno));
  }
}

void SequentialFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

bool walk_until(const std::string& root, const std::function<bool(std::string_view, bool)>& stop_at) {
  int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return false;
  // Folders still to read, as paths below the root; a list instead of recursion, so a tree of any
  // depth costs no stack. Each folder is opened below the root, never through a link at its end.
  std::vector<std::string> pending{""};
  bool found = false;
  std::string rel;
  while (!found && !pending.empty()) {
    std::string folder = std::move(pending.back());
    pending.pop_back();
    int fd = folder.empty() ? ::dup(root_fd)
                            : ::openat(root_fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      continue;
    }
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      bool is_dir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        is_dir = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      rel = folder.empty() ? std::string(name) : folder + "/" + std::string(name);
      if (stop_at(rel, is_dir)) {
        found = true;
        break;
      }
      if (is_dir) pending.push_back(rel);
    }
    ::closedir(dir);
  }
  ::close(root_fd);
  return found;
}

}  // namespace launcher::platform
