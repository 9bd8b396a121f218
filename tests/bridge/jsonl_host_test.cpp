#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/jsonl_host.hpp"

namespace launcher::bridge {
namespace {

using namespace std::chrono_literals;

std::vector<Json> lines_of(const std::string& text) {
  std::vector<Json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(Json::parse(line));
  return out;
}

TEST(JsonLinesHost, AnswersEveryRequestOnItsOwnThreadAndWaitsAtEndOfInput) {
  std::istringstream in(
      R"({"id":1,"method":"Slow","args":[]})"
      "\n"
      R"({"id":"two","method":"Echo","args":["a",2]})"
      "\n\n"
      R"({"id":3,"method":"Fail"})"
      "\n"
      R"({"id":4,"method":"Missing","args":[]})"
      "\n"
      "not json\n"
      R"({"id":6,"method":"Echo","args":{}})"
      "\n");
  std::ostringstream out;
  // A tied input would flush the output from the reading thread, racing the callers' writes.
  in.tie(&out);
  JsonLinesHost host(in, out);
  Table table;
  table.add("Slow", [&](const Json&) -> Reply {
    std::this_thread::sleep_for(200ms);
    host.emit("client-download-progress", Json{{"percent", 100.0}});
    return Json("done");
  });
  table.add("Echo", [](const Json& args) -> Reply { return args; });
  table.add("Fail", [](const Json&) -> Reply { return std::unexpected("support_unavailable"); });
  host.run(table);
  EXPECT_EQ(in.tie(), nullptr);

  auto lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 7u) << out.str();
  // The slow call answers last: the others did not wait for it.
  EXPECT_EQ(lines[5].dump(), R"({"event":"client-download-progress","payload":{"percent":100.0}})");
  EXPECT_EQ(lines[6].dump(), R"({"id":1,"result":"done"})");
  std::multiset<std::string> rest;
  for (int i = 0; i < 5; ++i) rest.insert(lines[i].dump());
  EXPECT_EQ(rest, (std::multiset<std::string>{
                      R"({"id":"two","result":["a",2]})",
                      R"({"id":3,"error":"support_unavailable"})",
                      R"({"id":4,"error":"unknown method Missing"})",
                      R"({"id":null,"error":"invalid request: expected {\"id\",\"method\",\"args\"}"})",
                      R"({"id":6,"error":"invalid request: args must be an array"})",
                  }));
}

// The virtual size of this process in kB.
long virtual_kb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> value;
      return value;
    }
  }
  return 0;
}

TEST(JsonLinesHost, FinishedCallsLeaveNoThreadsBehind) {
  // A page polls several times a second for hours. A finished call that kept its thread (and its
  // stack) until the end of the input would add megabytes per call.
  constexpr int kCalls = 3000;
  std::string requests;
  for (int i = 0; i < kCalls; ++i) requests += R"({"id":)" + std::to_string(i) + R"(,"method":"Poll"})" "\n";
  std::istringstream in(requests);
  std::ostringstream out;
  JsonLinesHost host(in, out);
  Table table;
  // Each call notes how large the process has grown by the time it runs.
  std::atomic<long> peak = virtual_kb();
  const long before = peak;
  table.add("Poll", [&](const Json&) -> Reply {
    long now = virtual_kb();
    long seen = peak;
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return Json(true);
  });
  host.run(table);
  EXPECT_EQ(lines_of(out.str()).size(), static_cast<std::size_t>(kCalls));
  EXPECT_LT(peak - before, 6L * 1024 * 1024) << (peak - before) << " kB";
}

// An output that accepts nothing until it is opened, like a pipe whose reader has stopped reading.
class GatedBuffer final : public std::stringbuf {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    wait_open();
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    wait_open();
    return std::stringbuf::overflow(c);
  }

 private:
  void wait_open() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(JsonLinesHost, AReaderThatFallsBehindNeverHoldsUpTheCaller) {
  GatedBuffer buffer;
  std::ostream out(&buffer);
  std::istringstream in;
  JsonLinesHost host(in, out);
  // Progress events come from the downloader's workers: they must not wait for the reader.
  for (int i = 0; i < 100; ++i) host.emit("client-download-progress", Json{{"fileIndex", i}});
  buffer.open();
  host.flush();
  auto lines = lines_of(buffer.str());
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines[99]["payload"]["fileIndex"], 99);  // in the order they were made
}

TEST(JsonLinesHost, ConcurrentWritersNeverMixLines) {
  std::istringstream in;
  std::ostringstream out;
  JsonLinesHost host(in, out);
  std::vector<std::jthread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) host.emit("e", Json{{"t", t}, {"text", std::string(300, 'x')}});
    });
  writers.clear();
  host.flush();
  auto lines = lines_of(out.str());  // throws on a mixed line
  EXPECT_EQ(lines.size(), 1600u);
}

}  // namespace
}  // namespace launcher::bridge
