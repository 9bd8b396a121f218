// Normal mode: everything the launcher does after the identity is known, up to the window closing.
// Returns the process exit status.
#pragma once

#include <string>

#include "core/buildidentity/buildidentity.hpp"

int run_window_mode(const launcher::buildidentity::Identity& identity, const std::string& version);
