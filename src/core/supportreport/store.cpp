#include "core/supportreport/store.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/data_protection.hpp"

namespace launcher::supportreport {
namespace {

using Json = nlohmann::json;
using OJ = nlohmann::ordered_json;

constexpr const char* kStd = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

Error bad(std::string_view what) { return Error(ErrorKind::InvalidData, fmt::format("ticket store: {}", what)); }

Result<std::string> string_at(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::string();
  if (!it->is_string()) return fail(bad(fmt::format("{} is not a string", key)));
  return it->get<std::string>();
}

Result<std::string> open_token(const std::string& stored, const TokenOpener& open) {
  if (stored.empty() || IsPlainToken(stored)) return stored;
  auto sealed = Base64Decode(stored, false);
  if (!sealed) return fail(bad("a token is neither plain nor protected"));
  auto plain = open(*sealed);
  if (!plain) return fail(wrapf(plain.error(), "ticket store: open token: {}"));
  return *plain;
}

Result<std::string> seal_token(const std::string& plain, const TokenSealer& seal) {
  if (plain.empty()) return plain;
  auto sealed = seal(plain);
  if (!sealed) return fail(wrapf(sealed.error(), "ticket store: protect token: {}"));
  return Base64Encode(*sealed, false);
}

}  // namespace

void to_json(OJ& j, const TicketIntake& v) {
  j = OJ(v.intake);
  j["clientKey"] = v.clientKey;
  j["token"] = v.token;
}

std::string Base64Encode(std::string_view bytes, bool url_safe) {
  const char* alphabet = url_safe ? kUrl : kStd;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    for (int s = 18; s >= 0; s -= 6) out.push_back(alphabet[(v >> s) & 63]);
  }
  if (bytes.size() - i == 1) {
    unsigned v = at(i) << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
  } else if (bytes.size() - i == 2) {
    unsigned v = at(i) << 16 | at(i + 1) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text, bool url_safe) {
  const char* alphabet = url_safe ? kUrl : kStd;
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    const char* p = std::find(alphabet, alphabet + 64, c);
    if (p == alphabet + 64) return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(p - alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

bool IsPlainToken(std::string_view text) {
  return text.size() == 43 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::find(kUrl, kUrl + 64, c) != kUrl + 64;
         });
}

Result<std::string> NewToken() {
  unsigned char bytes[32];
  if (auto filled = platform::random_bytes(bytes); !filled) return fail(filled.error());
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes), true);
}

Result<std::string> EncodeStore(const std::vector<SavedTicket>& entries, const TokenSealer& seal) {
  OJ out = OJ::array();
  for (const auto& e : entries) {
    OJ entry = OJ::object();
    entry["endpoint"] = e.endpoint;
    auto token = seal_token(e.token, seal);
    if (!token) return fail(token.error());
    entry["token"] = *token;
    entry["lastSeen"] = e.lastSeen;
    entry["cached"] = e.cached;
    if (e.pending) {
      TicketIntake pending = *e.pending;
      auto sealed = seal_token(pending.token, seal);
      if (!sealed) return fail(sealed.error());
      pending.token = *sealed;
      entry["pending"] = pending;
    }
    out.push_back(std::move(entry));
  }
  return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

Result<std::vector<SavedTicket>> ParseStore(std::string_view text, const TokenOpener& open) {
  auto doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return fail(bad("not valid JSON"));
  if (doc.is_null()) return std::vector<SavedTicket>{};
  if (!doc.is_array()) return fail(bad("not a list"));
  std::vector<SavedTicket> out;
  out.reserve(doc.size());
  for (const auto& item : doc) {
    if (!item.is_object()) return fail(bad("an entry is not an object"));
    SavedTicket e;
    auto endpoint = string_at(item, "endpoint");
    if (!endpoint) return fail(endpoint.error());
    e.endpoint = *endpoint;
    auto token = string_at(item, "token");
    if (!token) return fail(token.error());
    auto plain = open_token(*token, open);
    if (!plain) return fail(plain.error());
    e.token = *plain;
    if (auto it = item.find("lastSeen"); it != item.end() && !it->is_null()) {
      if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX))
        return fail(bad("lastSeen is not a 64-bit integer"));
      e.lastSeen = it->get<std::int64_t>();
    }
    if (auto it = item.find("cached"); it != item.end() && !it->is_null()) {
      auto cached = DecodeTicket(*it);
      if (!cached) return fail(wrapf(cached.error(), "ticket store: {}"));
      e.cached = std::move(*cached);
    }
    if (auto it = item.find("pending"); it != item.end() && !it->is_null()) {
      if (!it->is_object()) return fail(bad("pending is not an object"));
      TicketIntake p;
      for (auto [key, out_field] : {std::pair{"subject", &p.intake.subject}, {"reporterEmail", &p.intake.reporterEmail},
                                    {"category", &p.intake.category}, {"severity", &p.intake.severity},
                                    {"description", &p.intake.description}, {"diagnostics", &p.intake.diagnostics},
                                    {"clientKey", &p.clientKey}, {"token", &p.token}}) {
        auto v = string_at(*it, key);
        if (!v) return fail(v.error());
        *out_field = *v;
      }
      auto pending_token = open_token(p.token, open);
      if (!pending_token) return fail(pending_token.error());
      p.token = *pending_token;
      e.pending = std::move(p);
    }
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace launcher::supportreport
