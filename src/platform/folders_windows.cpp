#include "platform/folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/env.hpp"
#include "platform/utf16_windows.hpp"

namespace launcher::platform {

namespace {

Result<std::string> known_folder(REFKNOWNFOLDERID id, const char* what) {
  PWSTR path = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(hr)) {
    if (path) CoTaskMemFree(path);
    return fail(Error::from_win32(static_cast<unsigned long>(hr), std::string(what) + " folder is not available"));
  }
  std::string out = win::narrow(path);
  CoTaskMemFree(path);
  return out;
}

std::string non_empty_env(const char* name) {
  auto v = get_env(name);
  return v ? *v : std::string();
}

}  // namespace

Result<std::string> local_app_data_dir() { return known_folder(FOLDERID_LocalAppData, "local application data"); }

Result<std::string> roaming_app_data_dir() {
  std::string appdata = non_empty_env("APPDATA");
  if (!appdata.empty()) return appdata;
  return known_folder(FOLDERID_RoamingAppData, "application data");
}

Result<std::string> home_dir() {
  std::string profile = non_empty_env("USERPROFILE");
  if (!profile.empty()) return profile;
  return known_folder(FOLDERID_Profile, "user profile");
}

std::string program_files_dir() { return "C:\\Program Files"; }

}  // namespace launcher::platform
