// The sample support service on the tests' HTTPS server: reports, tickets and event streams at
// <server>/api/support/..., backed by a real SupportDesk in a temporary folder.
//
//   DeskServer support;
//   net::set_development_ca_file(support.server.ca_file());
//   auto service = NewTickets(store, support.reports_url(), {...});
//   support.cut_creation_answers = 1;        // the next creation is made, but its answer is cut
//   support.desk.answer(id, "Hello");         // a support reply, pushed to open streams
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "support/test_server.hpp"
#include "support/test_support.hpp"
#include "support_desk.hpp"

namespace launcher::testsupport {

class DeskServer {
 public:
  TempDir dir;
  TestServer server;
  sample::SupportDesk desk{dir / "desk"};
  // How many creations still get their answer cut (the ticket is made all the same).
  std::atomic<int> cut_creation_answers{0};
  // Answers every request before the desk when it returns a reply.
  std::function<std::optional<Reply>(const RecordedRequest&)> override;
  std::chrono::milliseconds keepalive{15'000};

  DeskServer() {
    server.fallback([this](const RecordedRequest& r) { return route(r); });
  }
  ~DeskServer() { desk.close(); }

  std::string reports_url() const { return server.url("/api/support/reports"); }
  std::string tickets_url() const { return server.url("/api/support/tickets"); }

 private:
  static Reply json(const sample::DeskReply& r) {
    Reply out = Reply::json(r.body);
    out.status = r.status;
    return out;
  }

  Reply route(const RecordedRequest& r) {
    if (override) {
      if (auto reply = override(r)) return *reply;
    }
    const std::string base = "/api/support/tickets";
    if (r.path == "/api/support/reports" && r.method == "POST") return json(desk.submit_report(r.body));
    if (r.path == base && r.method == "POST") {
      Reply out = json(desk.create_ticket(r.body));
      if (cut_creation_answers > 0) {
        --cut_creation_answers;
        out.cut_after = 0;
      }
      return out;
    }
    if (r.path.rfind(base + "/", 0) != 0) return Reply::status_only(404, "404 page not found");
    std::string rest = r.path.substr(base.size() + 1);
    std::string auth = r.header("authorization").value_or("");
    auto slash = rest.find('/');
    std::string id = rest.substr(0, slash);
    std::string tail = slash == std::string::npos ? "" : rest.substr(slash);
    if (tail.empty() && r.method == "GET") return json(desk.read_ticket(id, auth));
    if (tail == "/messages" && r.method == "POST") return json(desk.add_player_message(id, auth, r.body));
    if (tail == "/events" && r.method == "GET") {
      int status = desk.stream_status(id, auth);
      if (status != 200) return Reply::status_only(status, "{}");
      Reply out;
      out.headers = {{"Content-Type", "text/event-stream"}};
      out.body_stream = [this, id](BodyWriter& w) {
        desk.run_stream(id, [&](const std::string& piece) { return w.write(piece); }, keepalive);
      };
      return out;
    }
    return Reply::status_only(404, "404 page not found");
  }
};

}  // namespace launcher::testsupport
