#include <algorithm>

#include "platform/desktop.hpp"

namespace launcher::platform {

std::string desktop_escape_string(std::string_view value) {
  std::string out;
  bool leading = true;
  for (char c : value) {
    if (leading && c == ' ') {
      out += "\\s";
      continue;
    }
    leading = false;
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string desktop_quote_exec_arg(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string percent;
  for (char c : arg) {
    percent += c;
    if (c == '%') percent += '%';
  }
  bool needs_quotes = percent.empty() || percent.find_first_of(kReserved) != std::string::npos;
  if (!needs_quotes) return percent;
  std::string out = "\"";
  for (char c : percent) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string desktop_entry_text(const ShortcutSpec& link) {
  std::string exec = desktop_quote_exec_arg(link.target);
  if (!link.arguments.empty()) exec += " " + desktop_quote_exec_arg(link.arguments);
  std::string out = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  out += "Name=" + desktop_escape_string(link.name) + "\n";
  if (!link.description.empty()) out += "Comment=" + desktop_escape_string(link.description) + "\n";
  out += "Exec=" + desktop_escape_string(exec) + "\n";
  if (!link.working_dir.empty()) out += "Path=" + desktop_escape_string(link.working_dir) + "\n";
  if (!link.icon.empty()) out += "Icon=" + desktop_escape_string(link.icon) + "\n";
  out += "Terminal=false\nCategories=Game;\n";
  return out;
}

}  // namespace launcher::platform
