#include "core/remoteconfig/content.hpp"

#include <algorithm>

#include "core/remoteconfig/config.hpp"
#include "core/remoteconfig/document.hpp"
#include "core/remoteconfig/json_read.hpp"

namespace launcher::remoteconfig {
namespace {

using nlohmann::ordered_json;

bool is_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int number(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// A calendar date written YYYY-MM-DD, with the day checked against its month (leap years
// included), so "2025-02-30" is refused like "2025-3-1".
launcher::Status parse_date(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return fail(make_error(ErrorKind::InvalidData, "parsing time {}: {}", quote(text), why));
  };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !is_digits(text.substr(0, 4)) ||
      !is_digits(text.substr(5, 2)) || !is_digits(text.substr(8, 2))) {
    return bad("not a date written YYYY-MM-DD");
  }
  int year = number(text.substr(0, 4));
  int month = number(text.substr(5, 2));
  int day = number(text.substr(8, 2));
  if (month < 1 || month > 12) return bad("month out of range");
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > last) return bad("day out of range");
  return ok();
}

launcher::Status validate_news_item(const NewsItem& item) {
  if (IsBlank(item.id)) return fail(Error(ErrorKind::InvalidData, "news id is required"));
  if (IsBlank(item.title)) return fail(Error(ErrorKind::InvalidData, "news title is required"));
  if (IsBlank(item.description)) return fail(Error(ErrorKind::InvalidData, "news description is required"));
  if (auto st = parse_date(item.date); !st) return fail(wrapf(st.error(), "news date must use YYYY-MM-DD: {}"));
  return ok();
}

NewsItem decode_news_item(const nlohmann::json& j) {
  NewsItem item;
  // A null entry is an item with every field empty: disabled, so it is dropped.
  if (j.is_null()) return item;
  jsonread::require_object(j, "news item");
  jsonread::read(j, "id", item.id);
  jsonread::read(j, "title", item.title);
  jsonread::read(j, "date", item.date);
  jsonread::read(j, "description", item.description);
  jsonread::read(j, "imageUrl", item.image_url);
  jsonread::read(j, "url", item.url);
  jsonread::read(j, "priority", item.priority);
  jsonread::read(j, "enabled", item.enabled);
  return item;
}

// The shared shape of both loaders: fetch and parse, cache the accepted body, else fall back to
// the cache, else report both failures. `what` names the document in the combined error.
template <class T, class Parse>
ContentResult<T> load(net::Client& http, std::chrono::milliseconds timeout, std::stop_token token,
                      std::string_view url, const std::string& cache_path, T fallback, Parse parse,
                      std::string_view what) {
  if (IsBlank(url)) return {std::move(fallback), "", std::nullopt};
  auto fetched = [&]() -> Result<std::pair<std::string, T>> {
    auto body = FetchDocument(http, std::string(url), timeout, std::move(token));
    if (!body) return fail(body.error());
    auto value = parse(*body);
    if (!value) return fail(value.error());
    return std::pair{std::move(*body), std::move(*value)};
  }();
  if (fetched) {
    if (auto st = WriteCache(cache_path, fetched->first); !st) return {std::move(fallback), "", st.error()};
    return {std::move(fetched->second), std::string(kSourceRemote), std::nullopt};
  }
  auto cached = [&]() -> Result<T> {
    auto bytes = ReadCache(cache_path);
    if (!bytes) return fail(bytes.error());
    return parse(*bytes);
  }();
  if (cached) return {std::move(*cached), std::string(kSourceCache), std::nullopt};
  // The fetch error is the cause (a cancellation stays visible); the cache error is text only.
  Error combined(fetched.error().kind(),
                 fmt::format("{} failed: {}; cache failed: {}", what, fetched.error().text(), cached.error().text()));
  combined.with_cause(fetched.error());
  return {std::move(fallback), "", std::move(combined)};
}

}  // namespace

bool Status::Validate() const {
  return status == "online" || status == "offline" || status == "maintenance" || status == "unknown";
}

Status UnknownStatus() { return Status{.status = "unknown", .message = "Server status unavailable"}; }

void to_json(ordered_json& j, const NewsItem& v) {
  j = ordered_json{{"id", v.id}, {"title", v.title}, {"date", v.date}, {"description", v.description}};
  if (!v.image_url.empty()) j["imageUrl"] = v.image_url;
  if (!v.url.empty()) j["url"] = v.url;
  j["priority"] = v.priority;
  j["enabled"] = v.enabled;
}

void to_json(ordered_json& j, const Status& v) {
  j = ordered_json{{"status", v.status}, {"message", v.message}};
  if (v.players_online != 0) j["playersOnline"] = v.players_online;
  if (!v.updated_at.empty()) j["updatedAt"] = v.updated_at;
}

Result<std::vector<NewsItem>> ParseNews(std::string_view bytes) {
  auto items = jsonread::decode<std::vector<NewsItem>>(bytes, [](const nlohmann::json& j) {
    std::vector<NewsItem> out;
    if (j.is_null()) return out;
    if (!j.is_array()) throw jsonread::DecodeError("json: news must be an array");
    for (const auto& v : j) out.push_back(decode_news_item(v));
    return out;
  });
  if (!items) return items;
  std::vector<NewsItem> enabled;
  for (auto& item : *items) {
    if (!item.enabled) continue;
    if (auto st = validate_news_item(item); !st) return fail(st.error());
    enabled.push_back(std::move(item));
  }
  std::stable_sort(enabled.begin(), enabled.end(), [](const NewsItem& a, const NewsItem& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.date > b.date;
  });
  return enabled;
}

Result<Status> ParseStatus(std::string_view bytes) {
  auto status = jsonread::decode<Status>(bytes, [](const nlohmann::json& j) {
    Status s;
    if (j.is_null()) return s;
    jsonread::require_object(j, "status");
    jsonread::read(j, "status", s.status);
    jsonread::read(j, "message", s.message);
    jsonread::read(j, "playersOnline", s.players_online);
    jsonread::read(j, "updatedAt", s.updated_at);
    return s;
  });
  if (status && !status->Validate()) return fail(Error(ErrorKind::InvalidData, "invalid server status"));
  return status;
}

ContentClient::ContentClient(net::Client& http, std::chrono::milliseconds timeout) : http_(&http), timeout_(timeout) {}

ContentResult<std::vector<NewsItem>> ContentClient::LoadNews(std::stop_token token, std::string_view url,
                                                             const std::string& cache_path) const {
  return load<std::vector<NewsItem>>(*http_, timeout_, std::move(token), url, cache_path, {}, ParseNews, "news");
}

ContentResult<Status> ContentClient::LoadStatus(std::stop_token token, std::string_view url,
                                                const std::string& cache_path) const {
  return load<Status>(*http_, timeout_, std::move(token), url, cache_path, UnknownStatus(), ParseStatus, "status");
}

}  // namespace launcher::remoteconfig
