#include "core/errors/error.hpp"

#include <cerrno>
#include <cstdio>

namespace launcher {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Unknown: return "unknown";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::DeadlineExceeded: return "deadline exceeded";
    case ErrorKind::NotFound: return "not found";
    case ErrorKind::AlreadyExists: return "already exists";
    case ErrorKind::PermissionDenied: return "permission denied";
    case ErrorKind::Os: return "os error";
    case ErrorKind::Network: return "network";
    case ErrorKind::HttpStatus: return "http status";
    case ErrorKind::TooLarge: return "too large";
    case ErrorKind::InvalidData: return "invalid data";
    case ErrorKind::Unsupported: return "unsupported";
  }
  return "unknown";
}

Error Error::from_errno(int err, std::string message) {
  ErrorKind kind = ErrorKind::Os;
  switch (err) {
    case ENOENT:
    case ENOTDIR: kind = ErrorKind::NotFound; break;
    case EEXIST: kind = ErrorKind::AlreadyExists; break;
    case EACCES:
    case EPERM: kind = ErrorKind::PermissionDenied; break;
    case ECANCELED: kind = ErrorKind::Cancelled; break;
    case ETIMEDOUT: kind = ErrorKind::DeadlineExceeded; break;
    default: break;
  }
  Error e(kind, std::move(message));
  e.with_errno(err);
  return e;
}

Error Error::from_win32(unsigned long err, std::string message) {
  ErrorKind kind = ErrorKind::Os;
  switch (err) {
    case 2:  // ERROR_FILE_NOT_FOUND
    case 3:  // ERROR_PATH_NOT_FOUND
      kind = ErrorKind::NotFound;
      break;
    case 5:  // ERROR_ACCESS_DENIED
      kind = ErrorKind::PermissionDenied;
      break;
    case 80:   // ERROR_FILE_EXISTS
    case 183:  // ERROR_ALREADY_EXISTS
      kind = ErrorKind::AlreadyExists;
      break;
    default: break;
  }
  Error e(kind, std::move(message));
  e.with_win_error(err);
  return e;
}

Error Error::from_http_status(long status, std::string message) {
  Error e(status == 404 ? ErrorKind::NotFound : ErrorKind::HttpStatus, std::move(message));
  e.with_http_status(status);
  return e;
}

Error wrap(const Error& cause, std::string_view prefix) {
  Error e(cause.kind(), fmt::format("{}: {}", prefix, cause.text()));
  e.with_cause(cause);
  return e;
}

Error wrap_as(const Error& cause, ErrorKind kind, std::string message) {
  Error e(kind, std::move(message));
  e.with_cause(cause);
  return e;
}

const Error* find_if(const Error& err, bool (*pred)(const Error&)) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (pred(*e)) return e;
  }
  return nullptr;
}

bool is(const Error& err, ErrorKind kind) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->kind() == kind) return true;
  }
  return false;
}

bool has_tag(const Error& err, std::string_view tag) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->tag() == tag) return true;
  }
  return false;
}

int find_errno(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->sys_errno() != 0) return e->sys_errno();
  }
  return 0;
}

bool has_errno(const Error& err, int value) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->sys_errno() == value) return true;
  }
  return false;
}

bool has_win_error(const Error& err, unsigned long value) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->win_error() == value) return true;
  }
  return false;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

Error cancelled_error() { return Error(ErrorKind::Cancelled, "context canceled"); }
Error deadline_error() { return Error(ErrorKind::DeadlineExceeded, "context deadline exceeded"); }

}  // namespace launcher
