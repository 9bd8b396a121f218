#include <windows.h>

#include <vector>

#include "platform/env.hpp"
#include "platform/utf16_windows.hpp"

namespace launcher::platform {

namespace {
using win::narrow;
using win::widen;
}  // namespace

std::optional<std::string> get_env(const std::string& name) {
  std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>(std::string());
  }
  std::vector<wchar_t> buf(n);
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  return narrow(std::wstring(buf.data(), got));
}

}  // namespace launcher::platform
