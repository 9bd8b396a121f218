// The test server and test CA of the Windows build. The tests run under wine, where no TLS server
// library is at hand: each TestServer is a real one (test_server.cpp) in test-server-host, the
// Linux program that ctest starts each Windows test through (server_host.cpp), reached over
// loopback. Handlers and streamed bodies run here, called back by the host.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "remote_protocol.hpp"
#include "test_server.hpp"
#include "test_tls.hpp"

namespace launcher::testsupport {
namespace {

using remote::json;

// One connection to test-server-host.
class HostLink {
 public:
  HostLink() {
    static std::once_flag started;
    std::call_once(started, [] {
      WSADATA data;
      WSAStartup(MAKEWORD(2, 2), &data);
    });
    const char* port = std::getenv(remote::kPortVariable);
    if (port == nullptr) {
      throw std::runtime_error(std::string(remote::kPortVariable) +
                               " is not set: run the Windows tests through test-server-host (ctest does)");
    }
    sock_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    if (sock_ == INVALID_SOCKET || ::connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("cannot reach test-server-host on 127.0.0.1:" + std::string(port));
    }
    BOOL one = TRUE;
    ::setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    reader_ = std::thread([this] { read_loop(); });
  }

  ~HostLink() {
    ::shutdown(sock_, SD_BOTH);
    reader_.join();
    std::vector<std::thread> calls;
    {
      std::lock_guard lock(mu_);
      calls.swap(calls_);
    }
    for (auto& t : calls) t.join();
    ::closesocket(sock_);
  }

  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  // Runs a command in the host and returns its result; throws its error.
  json request(json command) {
    std::uint64_t id;
    {
      std::lock_guard lock(mu_);
      if (closed_) throw std::runtime_error("test-server-host closed the connection");
      id = next_id_++;
      pending_[id];
    }
    command["id"] = id;
    send(command);
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || pending_[id].has_value(); });
    std::optional<json> answer = std::move(pending_[id]);
    pending_.erase(id);
    if (!answer) throw std::runtime_error("test-server-host closed the connection");
    if (answer->contains("error"))
      throw std::runtime_error("test-server-host: " + (*answer)["error"].get<std::string>());
    return (*answer)["result"];
  }

  // A reply as the host takes it; a streamed body stays here and is named by its number.
  json reply_json(const Reply& reply) {
    json j = remote::reply_to_json(reply);
    if (reply.body_stream) {
      std::lock_guard lock(mu_);
      streams_.push_back(reply.body_stream);
      j["stream"] = streams_.size() - 1;
    }
    return j;
  }

  int add_handler(Handler handler) {
    std::lock_guard lock(mu_);
    handlers_.push_back(std::move(handler));
    return static_cast<int>(handlers_.size() - 1);
  }

 private:
  // Writes a streamed body through the host, piece by piece.
  class Writer : public BodyWriter {
   public:
    Writer(HostLink& link, std::uint64_t call) : link_(link), call_(call) {}
    bool write(std::string_view piece) override {
      return run({{"op", "write"}, {"call", call_}, {"data", std::string(piece)}});
    }
    bool wait(std::chrono::milliseconds d) override {
      return run({{"op", "wait"}, {"call", call_}, {"ms", d.count()}});
    }

   private:
    bool run(json command) {
      try {
        return link_.request(std::move(command)).get<bool>();
      } catch (const std::exception&) {
        return false;
      }
    }
    HostLink& link_;
    std::uint64_t call_;
  };

  void send(const json& message) {
    std::string bytes = remote::frame(message);
    std::lock_guard lock(write_mu_);
    std::string_view rest = bytes;
    while (!rest.empty()) {
      int n = ::send(sock_, rest.data(), static_cast<int>(rest.size()), 0);
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void read_loop() {
    remote::FrameReader reader;
    char buf[64 * 1024];
    try {
      while (true) {
        int n = ::recv(sock_, buf, sizeof buf, 0);
        if (n <= 0) break;
        reader.add(std::string_view(buf, static_cast<std::size_t>(n)));
        while (auto message = reader.next()) {
          std::lock_guard lock(mu_);
          if (message->contains("call")) {
            calls_.emplace_back([this, m = std::move(*message)] { run_call(m); });
          } else {
            pending_[(*message)["id"].get<std::uint64_t>()] = std::move(*message);
            cv_.notify_all();
          }
        }
      }
    } catch (const std::exception&) {
    }
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  // A handler or a streamed body the host asks for.
  void run_call(const json& m) {
    const std::uint64_t call = m["call"].get<std::uint64_t>();
    try {
      if (m["kind"] == "handler") {
        Handler handler;
        {
          std::lock_guard lock(mu_);
          handler = handlers_.at(m["handler"].get<std::size_t>());
        }
        Reply reply;
        try {
          reply = handler(remote::request_from_json(m["request"]));
        } catch (const std::exception& e) {
          reply = Reply::status_only(500, e.what());
        }
        request({{"op", "answer"}, {"call", call}, {"reply", reply_json(reply)}});
      } else {
        std::function<void(BodyWriter&)> stream;
        {
          std::lock_guard lock(mu_);
          stream = streams_.at(m["stream"].get<std::size_t>());
        }
        Writer writer(*this, call);
        stream(writer);
        request({{"op", "end"}, {"call", call}});
      }
    } catch (const std::exception&) {
      // The host went away: nobody waits for this answer any more.
    }
  }

  SOCKET sock_ = INVALID_SOCKET;
  std::thread reader_;
  std::mutex write_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::optional<json>> pending_;
  std::vector<Handler> handlers_;
  std::vector<std::function<void(BodyWriter&)>> streams_;
  std::vector<std::thread> calls_;
};

}  // namespace

struct TestCA::Impl {
  std::string id;
  std::string name;
  std::mutex mu;
  std::unique_ptr<TempDir> dir;
  std::filesystem::path file;
};

TestCA::TestCA(std::string common_name) : impl_(std::make_unique<Impl>()) {
  static std::atomic<int> made{0};
  impl_->id = "ca-" + std::to_string(++made);
  impl_->name = std::move(common_name);
}

TestCA::~TestCA() = default;

const TestCA& TestCA::shared() {
  static TestCA* ca = [] {
    auto* made = new TestCA("Launcher Test CA");
    made->impl_->id = "shared";
    return made;
  }();
  return *ca;
}

std::filesystem::path TestCA::ca_file() const {
  std::lock_guard lock(impl_->mu);
  if (impl_->file.empty()) {
    HostLink link;
    json answer = link.request({{"op", "ca"}, {"ca", impl_->id}, {"name", impl_->name}});
    impl_->dir = std::make_unique<TempDir>();
    impl_->file = impl_->dir->path() / "ca.pem";
    write_file(impl_->file, answer["pem"].get<std::string>());
  }
  return impl_->file;
}

CertFiles TestCA::issue_server_cert(const std::string&) const {
  throw std::logic_error("the Windows build's server certificates stay in test-server-host");
}

struct TestServer::Impl {
  HostLink link;
  std::uint16_t port = 0;
  std::string ca_file;
};

TestServer::TestServer() : TestServer(TestCA::shared()) {}

TestServer::TestServer(const TestCA& ca) : impl_(std::make_unique<Impl>()) {
  impl_->ca_file = ca.ca_file().string();
  json answer = impl_->link.request({{"op", "server"}, {"ca", ca.impl_->id}, {"name", ca.impl_->name}});
  impl_->port = answer["port"].get<std::uint16_t>();
}

TestServer::~TestServer() {
  try {
    impl_->link.request({{"op", "stop"}});
  } catch (const std::exception&) {
  }
}

std::uint16_t TestServer::port() const { return impl_->port; }

// WinHTTP under wine matches no IP address in a certificate: the server is named by host name.
std::string TestServer::url(std::string_view path) const { return localhost_url(path); }

std::string TestServer::localhost_url(std::string_view path) const {
  return "https://localhost:" + std::to_string(impl_->port) + std::string(path);
}

std::string TestServer::ca_file() const { return impl_->ca_file; }

void TestServer::serve(std::string path, Reply reply) { serve_sequence(std::move(path), {std::move(reply)}); }

void TestServer::serve_sequence(std::string path, std::vector<Reply> replies) {
  json list = json::array();
  for (const auto& r : replies) list.push_back(impl_->link.reply_json(r));
  impl_->link.request({{"op", "serve"}, {"path", path}, {"replies", std::move(list)}});
}

void TestServer::handle(std::string path, Handler handler) {
  int id = impl_->link.add_handler(std::move(handler));
  impl_->link.request({{"op", "handle"}, {"path", path}, {"handler", id}});
}

void TestServer::fallback(Handler handler) {
  int id = impl_->link.add_handler(std::move(handler));
  impl_->link.request({{"op", "fallback"}, {"handler", id}});
}

void TestServer::release_stalls() { impl_->link.request({{"op", "release"}}); }

namespace {

std::vector<RecordedRequest> to_requests(const json& list) {
  std::vector<RecordedRequest> out;
  for (const auto& r : list) out.push_back(remote::request_from_json(r));
  return out;
}

}  // namespace

std::vector<RecordedRequest> TestServer::requests() const {
  return to_requests(impl_->link.request({{"op", "requests"}}));
}

std::vector<RecordedRequest> TestServer::requests(std::string_view path) const {
  return to_requests(impl_->link.request({{"op", "requests"}, {"path", std::string(path)}}));
}

std::size_t TestServer::request_count(std::string_view path) const { return requests(path).size(); }

void TestServer::clear_requests() { impl_->link.request({{"op", "clear"}}); }

bool TestServer::wait_for_requests(std::string_view path, std::size_t n, std::chrono::milliseconds timeout) const {
  return impl_->link
      .request({{"op", "wait_requests"}, {"path", std::string(path)}, {"count", n}, {"ms", timeout.count()}})
      .get<bool>();
}

int TestServer::max_concurrent() const { return impl_->link.request({{"op", "counts"}})["max_concurrent"].get<int>(); }

int TestServer::in_flight() const { return impl_->link.request({{"op", "counts"}})["in_flight"].get<int>(); }

int TestServer::connections() const { return impl_->link.request({{"op", "counts"}})["connections"].get<int>(); }

}  // namespace launcher::testsupport
