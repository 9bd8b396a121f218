#include "platform/filescan.hpp"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace launcher::platform {
namespace {

std::filesystem::path to_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

Error win_path_error(std::string_view op, std::string_view path, DWORD err) {
  return Error::from_win32(err, fmt::format("{} {}: {}", op, path, std::system_category().message(static_cast<int>(err))));
}

}  // namespace

Result<FileStatus> stat_path(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(to_path(path).c_str(), GetFileExInfoStandard, &data)) {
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

bool is_link(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(to_path(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

SequentialFile::~SequentialFile() { close(); }

Status SequentialFile::open(const std::string& path) {
  close();
  HANDLE h = ::CreateFileW(to_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(to_path(root), std::filesystem::directory_options::skip_permission_denied, ec);
  for (std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Reparse points (links and junctions) to folders are reported but not entered.
    // An entry that cannot be looked at is only not a folder; it must not end the walk.
    std::error_code entry_ec;
    bool is_dir = it->is_directory(entry_ec) && !it->is_symlink(entry_ec);
    auto u8 = it->path().lexically_relative(to_path(root)).generic_u8string();
    std::string rel(u8.begin(), u8.end());
    if (stop_at(rel, is_dir)) return true;
  }
  return false;
}

}  // namespace launcher::platform
