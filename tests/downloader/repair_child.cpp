// repair_child <base URL> <CA file> <install folder>: one Repair of the client in killed_client.hpp,
// as the launcher would run it, for a test that kills this process part-way. Exits 0 on success.
#include <cstdio>

#include "core/downloader/client.hpp"
#include "killed_client.hpp"
#include "net/http.hpp"

int main(int argc, char** argv) {
  using namespace launcher;
  if (argc != 4) {
    std::fprintf(stderr, "usage: repair_child <base URL> <CA file> <install folder>\n");
    return 2;
  }
  net::set_development_ca_file(argv[2]);
  auto manifest = downloader::killtest::killedClient(argv[1]);
  auto outcome = downloader::New({}).Repair({}, argv[3], manifest, nullptr);
  if (outcome.Error) {
    std::fprintf(stderr, "%s\n", outcome.Error->TechnicalMessage.c_str());
    return 1;
  }
  return 0;
}
