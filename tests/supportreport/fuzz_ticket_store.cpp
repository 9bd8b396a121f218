// libFuzzer target for the ticket store loader: any file content must be read or refused without a
// fault, and whatever is read must encode and read back to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/supportreport/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher;
  using namespace launcher::supportreport;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // Sealing is reversible here (a fixed 40-byte header, then the plain text), so the loader's paths
  // through sealed tokens are reached; like a real seal it is longer than a plain token.
  static const std::string header(40, 'S');
  auto open = [](std::string_view sealed) -> Result<std::string> {
    if (!sealed.starts_with(header)) return fail(Error(ErrorKind::InvalidData, "cannot open"));
    return std::string(sealed.substr(header.size()));
  };
  auto seal = [](std::string_view plain) -> Result<std::string> { return header + std::string(plain); };
  auto entries = ParseStore(text, open);
  if (!entries) return 0;
  auto again = EncodeStore(*entries, seal);
  if (!again) return 0;
  auto reread = ParseStore(*again, open);
  if (!reread || reread->size() != entries->size()) std::abort();
  for (std::size_t i = 0; i < entries->size(); ++i)
    if ((*reread)[i].token != (*entries)[i].token || (*reread)[i].lastSeen != (*entries)[i].lastSeen) std::abort();
  return 0;
}
