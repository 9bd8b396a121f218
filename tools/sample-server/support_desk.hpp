// The sample server's support service: support reports, tickets with their conversations, and each
// ticket's event stream, kept in <state>/support so they outlive a restart. Transport-free: the
// sample server's HTTPS routes and the tests' own server both call it.
//
//   SupportDesk desk(state / "support");
//   auto r = desk.create_ticket(body);                     // {status, body}
//   desk.answer(id, "We are on it.");                      // a support reply, pushed to open streams
//   desk.revoke(id);  desk.drop_streams();  desk.stall_streams(true);
//
// A ticket's access token is kept only as its SHA-256. Creating a ticket again with a token the
// desk already knows answers that ticket instead of making a second one, so a creation repeated
// after a lost answer never doubles a ticket.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace launcher::sample {

struct DeskReply {
  int status = 200;
  std::string body;  // JSON
};

class SupportDesk {
 public:
  explicit SupportDesk(std::filesystem::path dir);
  ~SupportDesk();

  DeskReply submit_report(const std::string& body);
  DeskReply create_ticket(const std::string& body);
  DeskReply read_ticket(const std::string& id, const std::string& authorization);
  DeskReply add_player_message(const std::string& id, const std::string& authorization, const std::string& body);

  // The event stream: the status to answer (200, or 401/404 without access); with 200, `write`
  // receives the stream's text piece by piece (the current ticket first) until it returns false,
  // the stream is dropped or the desk closes. `wait` bounds the silence between keep-alive comments.
  int stream_status(const std::string& id, const std::string& authorization);
  void run_stream(const std::string& id, const std::function<bool(const std::string&)>& write,
                  std::chrono::milliseconds keepalive = std::chrono::seconds(15));

  // The support side.
  bool answer(const std::string& id, const std::string& text, const std::string& status = "waiting_player");
  bool revoke(const std::string& id);
  void drop_streams();              // every open stream ends now
  void stall_streams(bool stall);   // open and new streams go silent (no keep-alives) while set
  nlohmann::json overview() const;  // every ticket, newest first, for the operator page
  std::size_t ticket_count() const;
  void close();                     // ends every stream (the server is stopping)

 private:
  struct TicketRecord;
  void save_locked();
  nlohmann::json ticket_json(const TicketRecord& t) const;
  TicketRecord* authorized(const std::string& id, const std::string& authorization, int& status);

  std::filesystem::path dir_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, TicketRecord> tickets_;
  std::uint64_t generation_ = 0;  // bumped by every change a stream must see
  std::uint64_t drops_ = 0;
  bool stalled_ = false;
  bool closed_ = false;
  int active_streams_ = 0;
};

}  // namespace launcher::sample
