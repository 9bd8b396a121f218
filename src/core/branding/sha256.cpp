#include "core/branding/sha256.hpp"

#include "core/verifier/sha256.hpp"

namespace launcher::branding {

std::string Sha256Hex(std::string_view bytes) { return verifier::Sha256Hex(bytes); }

}  // namespace launcher::branding
