#include "support_routes.hpp"

#include <fstream>

#include <fmt/format.h>
#include <openssl/rand.h>

namespace launcher::sample {
namespace {

using json = nlohmann::json;

void reply(httplib::Response& res, const DeskReply& r) {
  res.status = r.status;
  res.set_content(r.body, "application/json");
}

std::string html_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string operator_page(const SupportDesk& desk, const std::string& key) {
  std::string k = html_escape(key);
  std::string out = R"(<!doctype html><meta charset="utf-8"><title>Support desk</title>
<style>body{font:15px sans-serif;max-width:60em;margin:2em auto}section{border:1px solid #ccc;padding:.5em 1em;margin:1em 0}
.support{border-left:4px solid #c80;padding-left:.5em}.player{padding-left:.5em}pre{white-space:pre-wrap}</style>
<h1>Support desk</h1>)";
  out += fmt::format(R"(<form method="post" action="/support-desk/drop?key={0}"><button>Drop every open stream</button></form>
<form method="post" action="/support-desk/stall?key={0}"><button name="on" value="1">Stall streams</button>
<button name="on" value="0">Resume streams</button></form>)", k);
  for (const auto& t : desk.overview()) {
    const auto& r = t["report"];
    std::string id = html_escape(r.value("id", ""));
    out += fmt::format("<section><h2>{} <small>#{} · {} · {}{}</small></h2><pre>{}</pre>", html_escape(r.value("subject", "")),
                       id, html_escape(r.value("category", "")), html_escape(r.value("status", "")),
                       t.value("revoked", false) ? " · revoked" : "", html_escape(r.value("description", "")));
    for (const auto& m : t["messages"])
      out += fmt::format(R"(<p class="{}"><b>{}</b> {}<pre>{}</pre></p>)", m.value("role", "") == "support" ? "support" : "player",
                         html_escape(m.value("role", "")), html_escape(m.value("createdAt", "")), html_escape(m.value("body", "")));
    out += fmt::format(R"(<form method="post" action="/support-desk/answer?key={0}"><input type="hidden" name="id" value="{1}">
<textarea name="body" rows="3" cols="60" required></textarea><br><select name="status"><option>waiting_player</option>
<option>in_progress</option><option>resolved</option></select> <button>Answer</button></form>
<form method="post" action="/support-desk/revoke?key={0}"><input type="hidden" name="id" value="{1}"><button>Revoke access</button></form></section>)",
                       k, id);
  }
  return out;
}

}  // namespace

std::string load_operator_key(const std::filesystem::path& file) {
  std::string key;
  if (std::ifstream in(file); in && std::getline(in, key) && key.size() >= 16) return key;
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  key.clear();
  for (unsigned char b : bytes) key += fmt::format("{:02x}", b);
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::trunc) << key << "\n";
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return key;
}

void add_support_routes(httplib::Server& server, SupportDesk& desk, const std::string& operator_key) {
  server.Post(kSupportReportsPath, [&](const httplib::Request& req, httplib::Response& res) {
    reply(res, desk.submit_report(req.body));
  });
  server.Post("/api/support/tickets", [&](const httplib::Request& req, httplib::Response& res) {
    reply(res, desk.create_ticket(req.body));
  });
  server.Get(R"(/api/support/tickets/([A-Za-z0-9-]+))", [&](const httplib::Request& req, httplib::Response& res) {
    reply(res, desk.read_ticket(req.matches[1], req.get_header_value("Authorization")));
  });
  server.Post(R"(/api/support/tickets/([A-Za-z0-9-]+)/messages)", [&](const httplib::Request& req, httplib::Response& res) {
    reply(res, desk.add_player_message(req.matches[1], req.get_header_value("Authorization"), req.body));
  });
  server.Get(R"(/api/support/tickets/([A-Za-z0-9-]+)/events)", [&](const httplib::Request& req, httplib::Response& res) {
    std::string id = req.matches[1];
    int status = desk.stream_status(id, req.get_header_value("Authorization"));
    if (status != 200) {
      res.status = status;
      res.set_content(json{{"error", "no access to this ticket"}}.dump(), "application/json");
      return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider("text/event-stream", [&desk, id](size_t, httplib::DataSink& sink) {
      desk.run_stream(id, [&](const std::string& piece) { return sink.write(piece.data(), piece.size()); });
      return false;  // the stream ended: close the connection
    });
  });

  // The operator page: only with the operator key.
  auto allowed = [operator_key](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("key") == operator_key) return true;
    res.status = 403;
    res.set_content("operator key required", "text/plain");
    return false;
  };
  auto back = [operator_key](httplib::Response& res) {
    res.status = 303;
    res.set_header("Location", "/support-desk?key=" + operator_key);
  };
  server.Get("/support-desk", [&desk, operator_key, allowed](const httplib::Request& req, httplib::Response& res) {
    if (allowed(req, res)) res.set_content(operator_page(desk, operator_key), "text/html; charset=utf-8");
  });
  server.Post("/support-desk/answer", [&desk, allowed, back](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req, res)) return;
    std::string body = req.get_param_value("body");
    if (!body.empty()) desk.answer(req.get_param_value("id"), body, req.get_param_value("status"));
    back(res);
  });
  server.Post("/support-desk/revoke", [&desk, allowed, back](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req, res)) return;
    desk.revoke(req.get_param_value("id"));
    back(res);
  });
  server.Post("/support-desk/drop", [&desk, allowed, back](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req, res)) return;
    desk.drop_streams();
    back(res);
  });
  server.Post("/support-desk/stall", [&desk, allowed, back](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req, res)) return;
    desk.stall_streams(req.get_param_value("on") == "1");
    back(res);
  });
}

}  // namespace launcher::sample
