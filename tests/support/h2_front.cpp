#include "h2_front.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "test_tls.hpp"

extern char** environ;

namespace launcher::testsupport {
namespace {

std::string find_nginx() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// A port nobody listens on now (nginx cannot be given port 0).
std::uint16_t unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  std::uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

bool accepts(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

std::string config(const std::filesystem::path& dir, std::uint16_t port, const CertFiles& cert,
                   std::uint16_t backend_port) {
  const std::string d = dir.string();
  std::ostringstream c;
  c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
    << "error_log " << d << "/error.log warn;\npid " << d << "/nginx.pid;\n"
    << "events { worker_connections 256; }\n"
    << "http {\n"
    << "  log_format front '$connection';\n  access_log " << d << "/access.log front;\n"
    << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
    << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
    << "  scgi_temp_path " << d << "/scgi;\n"
    << "  server {\n"
    << "    listen 127.0.0.1:" << port << " ssl http2;\n"
    << "    ssl_certificate " << cert.cert_file.string() << ";\n"
    << "    ssl_certificate_key " << cert.key_file.string() << ";\n"
    << "    location / {\n"
    << "      proxy_pass https://127.0.0.1:" << backend_port << ";\n"
    << "      proxy_http_version 1.1;\n      proxy_set_header Connection \"\";\n"
    << "      proxy_buffering off;\n      proxy_request_buffering off;\n"
    << "      proxy_ssl_verify off;\n      proxy_read_timeout 60s;\n"
    << "    }\n  }\n}\n";
  return c.str();
}

}  // namespace

H2Front::H2Front(const TestServer& backend) {
  const std::string nginx = find_nginx();
  if (nginx.empty()) {
    why_not_ = "nginx is not installed";
    return;
  }
  const CertFiles cert = TestCA::shared().issue_server_cert("h2-front");
  // Another program may take the port between the look and nginx's bind: then nginx exits at once
  // and a new port is tried.
  for (int tries = 0; tries < 5 && pid_ <= 0; ++tries) {
    port_ = unused_port();
    write_file(dir_ / "nginx.conf", config(dir_.path(), port_, cert, backend.port()));
    const std::string conf = (dir_ / "nginx.conf").string();
    const std::string prefix = dir_.path().string() + "/";
    std::vector<std::string> args{nginx, "-p", prefix, "-c", conf, "-e", (dir_ / "error.log").string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, nginx.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      why_not_ = "cannot start nginx";
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      if (accepts(port_)) {
        pid_ = pid;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!exited && pid_ <= 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      why_not_ = "nginx did not start listening within 10 s";
      return;
    }
  }
  if (pid_ <= 0) why_not_ = "nginx could not listen: " + read_file(dir_ / "error.log");
}

H2Front::~H2Front() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string H2Front::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::size_t H2Front::connections() const {
  std::ifstream log(dir_ / "access.log");
  std::set<std::string> seen;
  for (std::string line; std::getline(log, line);) {
    if (!line.empty()) seen.insert(line);
  }
  return seen.size();
}

}  // namespace launcher::testsupport
