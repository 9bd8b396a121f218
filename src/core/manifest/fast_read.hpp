// Internal: a reader of manifest documents that fills a ClientManifest straight from the text,
// without building a document tree (a large client's manifest holds tens of thousands of files,
// and the tree costs several times the parse itself).
//
// It handles the documents a publisher writes: well-formed JSON whose known keys hold the types the
// record expects (or null), each known key once. Anything else (a syntax error, a wrong type, a
// repeated key, an escape that the two parsers might judge differently) makes it give up, and the
// caller parses with the document tree instead, which decides and words every error. So a document
// is either read here into exactly what the tree would give, or not read here at all.
#pragma once

#include <optional>
#include <string_view>

#include "core/manifest/manifest.hpp"

namespace launcher::manifest::detail {

// The manifest as the tree-based decoding would give it, or nullopt when this reader gives up.
std::optional<ClientManifest> FastRead(std::string_view bytes);

}  // namespace launcher::manifest::detail
