// test-server-host COMMAND [ARGS...]: runs COMMAND while serving the HTTPS test servers it asks for.
//
//   test-server-host scripts/wine-run tests/net/test_net.exe --gtest_filter=HttpTest.*
//
// The Windows test executables run under wine, where no TLS server library is at hand. Their
// TestServer (test_server_remote.cpp) asks this Linux process for a real one (test_server.cpp) over
// a loopback connection, on the port named by LAUNCHER_TEST_SERVER_PORT: one connection per server,
// closed with it. Handlers and streamed bodies stay in the test process; the host calls back for
// them. The host exits with COMMAND's status once COMMAND ends; nothing outlives it.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "remote_protocol.hpp"
#include "test_server.hpp"
#include "test_tls.hpp"

namespace launcher::testsupport {
namespace {

using remote::json;

// The CAs asked for by id, made on first use and kept while the host runs ("shared" is the CA
// every server uses unless told otherwise).
class CaStore {
 public:
  const TestCA& get(const std::string& id, const std::string& name) {
    if (id == "shared") return TestCA::shared();
    std::lock_guard lock(mu_);
    auto& ca = cas_[id];
    if (!ca) ca = std::make_unique<TestCA>(name);
    return *ca;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<TestCA>> cas_;
};

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One connection from the test process: at most one server, and the calls back for its handlers
// and streamed bodies. Every command runs on its own thread, since some wait (for requests, for a
// stopping server) while the answers to calls back must still get through.
class Session {
 public:
  Session(int fd, CaStore& cas) : fd_(fd), cas_(cas) {}

  void run() {
    remote::FrameReader reader;
    char buf[64 * 1024];
    while (true) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      reader.add(std::string_view(buf, static_cast<std::size_t>(n)));
      try {
        while (auto message = reader.next()) start_command(std::move(*message));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "test-server-host: %s\n", e.what());
        break;
      }
    }
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    stop_server();
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return running_ == 0; });
    ::close(fd_);
  }

 private:
  void send(const json& message) {
    std::string bytes = remote::frame(message);
    std::lock_guard lock(write_mu_);
    std::string_view rest = bytes;
    while (!rest.empty()) {
      ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void start_command(json command) {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    std::thread([this, command = std::move(command)] {
      json answer = {{"id", command.value("id", json())}};
      try {
        answer["result"] = run_command(command);
      } catch (const std::exception& e) {
        answer["error"] = e.what();
      }
      send(answer);
      std::lock_guard lock(mu_);
      --running_;
      cv_.notify_all();
    }).detach();
  }

  // A new call back, or 0 once the test process went away.
  std::uint64_t open_call() {
    std::lock_guard lock(mu_);
    if (closed_) return 0;
    std::uint64_t id = next_call_++;
    answers_[id];
    return id;
  }

  // Asks the test process to run something and waits for its answer; nothing once it went away.
  std::optional<json> call(std::uint64_t id, json message) {
    if (id == 0) return std::nullopt;
    message["call"] = id;
    send(message);
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || answers_[id].has_value(); });
    std::optional<json> answer = std::move(answers_[id]);
    answers_.erase(id);
    return answer;
  }

  void answered(std::uint64_t id, json value) {
    {
      std::lock_guard lock(mu_);
      auto it = answers_.find(id);
      if (it == answers_.end()) throw std::runtime_error("no call " + std::to_string(id) + " is waiting");
      it->second = std::move(value);
    }
    cv_.notify_all();
  }

  Reply make_reply(const json& j) {
    Reply reply = remote::reply_from_json(j);
    if (j.contains("stream")) {
      int stream = j["stream"].get<int>();
      reply.body_stream = [this, stream](BodyWriter& writer) { run_stream(stream, writer); };
    }
    return reply;
  }

  Handler make_handler(int handler) {
    return [this, handler](const RecordedRequest& request) {
      auto answer =
          call(open_call(), {{"kind", "handler"}, {"handler", handler}, {"request", remote::request_to_json(request)}});
      if (!answer) return Reply::status_only(500, "the test process went away");
      return make_reply(*answer);
    };
  }

  // The test process writes the body through write and wait commands that name this call.
  void run_stream(int stream, BodyWriter& writer) {
    std::uint64_t id = open_call();
    {
      std::lock_guard lock(mu_);
      writers_[id] = &writer;
    }
    call(id, {{"kind", "stream"}, {"stream", stream}});
    std::lock_guard lock(mu_);
    writers_.erase(id);
  }

  BodyWriter& writer_of(const json& command) {
    std::lock_guard lock(mu_);
    auto it = writers_.find(command.at("call").get<std::uint64_t>());
    if (it == writers_.end()) throw std::runtime_error("no streamed body is open for this call");
    return *it->second;
  }

  TestServer& server() {
    std::lock_guard lock(mu_);
    if (!server_) throw std::runtime_error("no test server on this connection");
    return *server_;
  }

  void stop_server() {
    std::unique_ptr<TestServer> server;
    {
      std::lock_guard lock(mu_);
      server = std::move(server_);
    }
    server.reset();
  }

  json run_command(const json& c) {
    const std::string op = c.at("op").get<std::string>();
    if (op == "ca") {
      return {{"pem", read_text(cas_.get(c.at("ca"), c.at("name")).ca_file())}};
    }
    if (op == "server") {
      const TestCA& ca = cas_.get(c.at("ca"), c.at("name"));
      auto made = std::make_unique<TestServer>(ca);
      json out = {{"port", made->port()}, {"pem", read_text(ca.ca_file())}};
      std::lock_guard lock(mu_);
      if (server_) throw std::runtime_error("this connection already has a server");
      server_ = std::move(made);
      return out;
    }
    if (op == "serve") {
      std::vector<Reply> replies;
      for (const auto& r : c.at("replies")) replies.push_back(make_reply(r));
      server().serve_sequence(c.at("path"), std::move(replies));
      return {};
    }
    if (op == "handle") {
      server().handle(c.at("path"), make_handler(c.at("handler")));
      return {};
    }
    if (op == "fallback") {
      server().fallback(make_handler(c.at("handler")));
      return {};
    }
    if (op == "release") {
      server().release_stalls();
      return {};
    }
    if (op == "requests") {
      json out = json::array();
      auto all = c.contains("path") ? server().requests(c["path"].get<std::string>()) : server().requests();
      for (const auto& r : all) out.push_back(remote::request_to_json(r));
      return out;
    }
    if (op == "clear") {
      server().clear_requests();
      return {};
    }
    if (op == "wait_requests") {
      return server().wait_for_requests(c.at("path").get<std::string>(), c.at("count"),
                                        std::chrono::milliseconds(c.at("ms").get<std::int64_t>()));
    }
    if (op == "counts") {
      TestServer& s = server();
      return {{"max_concurrent", s.max_concurrent()}, {"in_flight", s.in_flight()}, {"connections", s.connections()}};
    }
    if (op == "stop") {
      stop_server();
      return {};
    }
    if (op == "answer" || op == "end") {
      answered(c.at("call"), op == "answer" ? c.at("reply") : json(true));
      return {};
    }
    if (op == "write") return writer_of(c).write(c.at("data").get<std::string>());
    if (op == "wait") return writer_of(c).wait(std::chrono::milliseconds(c.at("ms").get<std::int64_t>()));
    throw std::runtime_error("unknown command " + op);
  }

  int fd_;
  CaStore& cas_;
  std::mutex write_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  int running_ = 0;
  std::uint64_t next_call_ = 1;
  std::map<std::uint64_t, std::optional<json>> answers_;
  std::map<std::uint64_t, BodyWriter*> writers_;
  std::unique_ptr<TestServer> server_;
};

pid_t child = 0;

void forward_signal(int sig) {
  if (child > 0) ::kill(child, sig);
}

int listen_on_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace
}  // namespace launcher::testsupport

int main(int argc, char** argv) {
  using namespace launcher::testsupport;
  if (argc < 2) {
    std::fprintf(stderr, "usage: test-server-host COMMAND [ARGS...]\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  use_rsa_keys();
  std::uint16_t port = 0;
  int listen_fd = listen_on_loopback(port);
  if (listen_fd < 0) {
    std::perror("test-server-host: cannot listen on 127.0.0.1");
    return 2;
  }
  ::setenv(remote::kPortVariable, std::to_string(port).c_str(), 1);

  child = ::fork();
  if (child < 0) {
    std::perror("test-server-host: fork");
    return 2;
  }
  if (child == 0) {
    ::close(listen_fd);
    ::execvp(argv[1], argv + 1);
    std::perror("test-server-host: cannot start the command");
    ::_exit(127);
  }
  // A time-out that ends the host (ctest's) ends the command too.
  ::signal(SIGTERM, forward_signal);
  ::signal(SIGINT, forward_signal);

  CaStore cas;
  std::atomic<bool> done{false};
  std::thread acceptor([&] {
    while (!done) {
      pollfd p{listen_fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Sessions end when the test process closes their connection, at the latest when it exits.
      std::thread([fd, &cas] { Session(fd, cas).run(); }).detach();
    }
  });
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  done = true;
  acceptor.join();
  ::close(listen_fd);
  // Exit without waiting for sessions a killed command left behind.
  std::fflush(nullptr);
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}
