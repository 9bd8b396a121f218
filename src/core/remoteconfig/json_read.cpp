#include "core/remoteconfig/json_read.hpp"

#include <fmt/format.h>

namespace launcher::remoteconfig::jsonread {

void require_object(const nlohmann::json& j, const char* what) {
  if (!j.is_object()) throw DecodeError(fmt::format("json: {} must be an object, not {}", what, j.type_name()));
}

const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

namespace {

[[noreturn]] void wrong_type(const char* key, const char* expected, const nlohmann::json& v) {
  throw DecodeError(fmt::format("json: cannot read a {} into \"{}\" of type {}", v.type_name(), key, expected));
}

}  // namespace

void read(const nlohmann::json& obj, const char* key, std::string& out) {
  const auto* v = member(obj, key);
  if (v == nullptr) return;
  if (!v->is_string()) wrong_type(key, "string", *v);
  out = v->get<std::string>();
}

void read(const nlohmann::json& obj, const char* key, bool& out) {
  const auto* v = member(obj, key);
  if (v == nullptr) return;
  if (!v->is_boolean()) wrong_type(key, "bool", *v);
  out = v->get<bool>();
}

void read(const nlohmann::json& obj, const char* key, std::int64_t& out) {
  const auto* v = member(obj, key);
  if (v == nullptr) return;
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<std::int64_t>();
    return;
  }
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
      out = static_cast<std::int64_t>(u);
      return;
    }
  }
  wrong_type(key, "integer", *v);
}

}  // namespace launcher::remoteconfig::jsonread
