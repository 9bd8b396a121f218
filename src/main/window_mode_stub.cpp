// Stands in for the window when the build has no window shell (headless builds and entry tests).
#include <cstdio>

#include "main/window_mode.hpp"

int run_window_mode(const launcher::buildidentity::Identity&, const std::string&) {
  std::fputs("launcher failed: window shell is not built\n", stderr);
  return 0;
}
