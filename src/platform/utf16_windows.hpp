// UTF-8 <-> UTF-16 conversions for the Windows halves of the platform layer.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace launcher::platform::win {

inline std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

inline std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// A UTF-8 path as Windows file functions take it. Beyond MAX_PATH (260 characters, 248 for a folder
// to create) the classic form fails, so a long absolute path is handed over in its "\\?\" form,
// which the system takes literally: separators are made backslashes and "." and ".." resolved first.
inline std::wstring file_path(const std::string& utf8) {
  std::wstring w = widen(utf8);
  constexpr std::size_t kShortLimit = 247;
  if (w.size() <= kShortLimit || w.starts_with(L"\\\\?\\")) return w;
  for (auto& c : w) {
    if (c == L'/') c = L'\\';
  }
  const bool drive = w.size() >= 3 && w[1] == L':' && w[2] == L'\\';
  const bool unc = w.starts_with(L"\\\\") && !w.starts_with(L"\\\\.\\");
  if (!drive && !unc) return w;  // relative: the system resolves it against the current folder
  std::wstring clean = std::filesystem::path(w).lexically_normal().wstring();
  return unc ? L"\\\\?\\UNC\\" + clean.substr(2) : L"\\\\?\\" + clean;
}

// The system's text for a Windows error number, without the trailing line break.
inline std::string error_text(DWORD err) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n ? std::wstring(buf, n) : L"error " + std::to_wstring(err);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) text.pop_back();
  return narrow(text);
}

}  // namespace launcher::platform::win
