// Streams one large body over TLS on loopback: with one client shared by N threads (each on its own
// connection) and with one client per thread. Reports bytes per second over all threads.
#include <benchmark/benchmark.h>

#include <memory>

#include "net/http.hpp"
#include "support/test_server.hpp"

namespace {

using launcher::net::Client;
using launcher::net::Request;
using launcher::net::Response;

constexpr std::size_t kBody = 64 << 20;

launcher::testsupport::TestServer& server() {
  static auto* s = [] {
    auto* srv = new launcher::testsupport::TestServer();
    srv->serve("/blob", launcher::testsupport::Reply::ok(launcher::testsupport::random_bytes(kBody)));
    launcher::net::set_development_ca_file(srv->ca_file());
    return srv;
  }();
  return *s;
}

void stream_once(Client& http, benchmark::State& state) {
  std::size_t got = 0;
  auto res = http.stream(
      Request{.url = server().url("/blob")}, {}, [](const Response&) { return launcher::ok(); },
      [&](std::span<const char> d) {
        got += d.size();
        return launcher::ok();
      });
  if (!res || got != kBody) state.SkipWithError("transfer failed");
}

void BM_SharedClient(benchmark::State& state) {
  static Client shared;
  server();
  for (auto _ : state) stream_once(shared, state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}

void BM_ClientPerThread(benchmark::State& state) {
  server();
  Client own;
  for (auto _ : state) stream_once(own, state);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
}

BENCHMARK(BM_SharedClient)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ClientPerThread)->Threads(1)->Threads(4)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
