#include "core/supportreport/sse.hpp"

#include <cstring>

#include <fmt/format.h>

#include "core/supportreport/report.hpp"

namespace launcher::supportreport {

Result<std::size_t> SseReader::feed(std::string_view bytes, std::vector<SseEvent>& events) {
  std::size_t lines = 0;
  while (!bytes.empty()) {
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) : bytes.size();
    if (partial_.size() + take > max_line_)
      return fail(Error(ErrorKind::TooLarge, fmt::format("event stream line longer than {} bytes", max_line_)));
    if (!nl) {
      partial_.append(bytes);
      break;
    }
    std::string_view text = bytes.substr(0, take);
    if (!partial_.empty()) {
      partial_.append(text);
      text = partial_;
    }
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    line(text, events);
    // One event's data is held until its empty line: it obeys the same cap as a line, so a stream
    // of endless data lines cannot take all memory.
    if (data_size_ > max_line_)
      return fail(Error(ErrorKind::TooLarge, fmt::format("event stream event longer than {} bytes", max_line_)));
    partial_.clear();
    ++lines;
    bytes.remove_prefix(take + 1);
  }
  return lines;
}

void SseReader::line(std::string_view text, std::vector<SseEvent>& events) {
  if (text.starts_with("event:")) {
    name_ = Trim(text.substr(6));
  } else if (text.starts_with("data:")) {
    data_.push_back(Trim(text.substr(5)));
    data_size_ += data_.back().size() + 1;
  } else if (text.empty()) {
    if (!name_.empty()) {
      SseEvent ev{std::move(name_), {}};
      for (std::size_t i = 0; i < data_.size(); ++i) {
        if (i) ev.data.push_back('\n');
        ev.data += data_[i];
      }
      events.push_back(std::move(ev));
    }
    name_.clear();
    data_.clear();
    data_size_ = 0;
  }
}

}  // namespace launcher::supportreport
