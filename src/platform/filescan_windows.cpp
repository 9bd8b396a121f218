#include "platform/filescan.hpp"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/utf16_windows.hpp"

namespace launcher::platform {
namespace {

Error win_path_error(std::string_view op, std::string_view path, DWORD err) {
  return Error::from_win32(err, fmt::format("{} {}: {}", op, path, std::system_category().message(static_cast<int>(err))));
}

}  // namespace

Result<FileStatus> stat_path(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(win::file_path(path).c_str(), GetFileExInfoStandard, &data)) {
    DWORD err = ::GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return FileStatus{};
    return fail(win_path_error("stat", path, err));
  }
  FileStatus st;
  st.exists = true;
  st.is_dir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  st.size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return st;
}

Result<PathEntry> lookup_path(const std::string& path) {
  PathEntry entry;
  entry.is_link = is_link(path);
  if (entry.is_link) {
    entry.status.exists = true;
    return entry;
  }
  auto st = stat_path(path);
  if (!st) return fail(st.error());
  entry.status = *st;
  return entry;
}

// Windows keeps no cheaper lookup relative to an open folder that gives the same answers, so each
// entry is looked up by its path.
FolderLookup::~FolderLookup() { close(); }
void FolderLookup::open(const std::string&) {}
Result<PathEntry> FolderLookup::lookup(const std::string& path, const char*) const { return lookup_path(path); }
void FolderLookup::close() {}

bool is_link(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(win::file_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

SequentialFile::~SequentialFile() { close(); }

Status SequentialFile::open(const std::string& path) {
  close();
  HANDLE h = ::CreateFileW(win::file_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win_path_error("open", path, ::GetLastError()));
  path_ = path;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  return {};
}

Result<std::size_t> SequentialFile::read(std::span<std::byte> buffer) {
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), buffer.data(), want, &got, nullptr)) {
    return fail(win_path_error("read", path_, ::GetLastError()));
  }
  return static_cast<std::size_t>(got);
}

void SequentialFile::close() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

bool walk_until(const std::string& root, const std::function<bool(std::string_view, bool)>& stop_at) {
  // Folder by folder with a list of folders still to read, so any depth is walked without
  // recursion: a folder that cannot be read (no rights, removed meanwhile) is skipped and the walk
  // goes on with the others. Reparse points (links and junctions) are reported but never entered.
  struct Folder {
    std::wstring path;
    std::string rel;
  };
  std::vector<Folder> pending{{win::file_path(root), ""}};
  while (!pending.empty()) {
    Folder dir = std::move(pending.back());
    pending.pop_back();
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileExW((dir.path + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      std::wstring name(entry.cFileName);
      if (name == L"." || name == L"..") continue;
      const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      const bool is_dir = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !link;
      std::string rel = dir.rel.empty() ? win::narrow(name) : dir.rel + "/" + win::narrow(name);
      if (stop_at(rel, is_dir)) {
        ::FindClose(find);
        return true;
      }
      if (is_dir) pending.push_back({win::file_path(win::narrow(dir.path + L"\\" + name)), std::move(rel)});
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
  }
  return false;
}

}  // namespace launcher::platform
