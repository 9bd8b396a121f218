// Builds without simdjson (the Windows build: Debian ships it for Linux only) read every manifest
// with the document tree, which gives the same manifest, only more slowly for very large ones.
#include "core/manifest/fast_read.hpp"

namespace launcher::manifest::detail {

std::optional<ClientManifest> FastRead(std::string_view) { return std::nullopt; }

}  // namespace launcher::manifest::detail
