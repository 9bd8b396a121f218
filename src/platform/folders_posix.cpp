#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/env.hpp"

namespace launcher::platform {

namespace {

std::string non_empty_env(const char* name) {
  auto v = get_env(name);
  return v ? *v : std::string();
}

Result<std::string> posix_home() {
  std::string home = non_empty_env("HOME");
  if (!home.empty()) return home;
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      found->pw_dir[0] != '\0') {
    return std::string(found->pw_dir);
  }
  return fail(Error(ErrorKind::NotFound, "$HOME is not defined"));
}

Result<std::string> xdg_data_home() {
  std::string xdg = non_empty_env("XDG_DATA_HOME");
  // The base-directory rules ignore a relative value.
  if (!xdg.empty() && xdg[0] == '/') return xdg;
  auto home = posix_home();
  if (!home) return fail(wrap_as(home.error(), ErrorKind::NotFound, "neither $XDG_DATA_HOME nor $HOME are defined"));
  return *home + "/.local/share";
}

}  // namespace

Result<std::string> local_app_data_dir() { return xdg_data_home(); }

Result<std::string> roaming_app_data_dir() {
  std::string appdata = non_empty_env("APPDATA");
  if (!appdata.empty()) return appdata;
  return xdg_data_home();
}

Result<std::string> home_dir() {
  std::string profile = non_empty_env("USERPROFILE");
  if (!profile.empty()) return profile;
  return posix_home();
}

std::string program_files_dir() { return "/opt"; }

}  // namespace launcher::platform
