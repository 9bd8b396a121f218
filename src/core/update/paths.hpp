// Path rules shared by staging, the apply plan and the helper.
#pragma once

#include <filesystem>
#include <string>

namespace launcher::update {

// The absolute, lexically cleaned form of a path (no "." or ".." segments, no trailing slash).
std::filesystem::path absoluteClean(const std::filesystem::path& p);

// Whether `path` is `base` or lies below it, compared lexically after absoluteClean.
bool isPathInside(const std::filesystem::path& base, const std::filesystem::path& path);

// Whether `path` lies below `base` and is not `base` itself.
bool isStrictlyInside(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace launcher::update
