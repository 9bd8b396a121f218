// Internal: file hashing with a caller-owned hasher, so scans reuse one digest context per thread.
#pragma once

#include <stop_token>
#include <string>

#include "core/verifier/sha256.hpp"

namespace launcher::verifier::detail {

// Resets the hasher first, so one that saw a failed file can be reused.
launcher::Result<std::string> hash_file(const std::string& path, std::stop_token token, Sha256& hasher);

}  // namespace launcher::verifier::detail
