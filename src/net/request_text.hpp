// Internal to src/net: how every transport words the failure of one request.
#pragma once

#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace launcher::net::detail {

// "Get", "Post", "Head": the method as it starts an error text.
std::string method_word(std::string_view method);

// Wraps `cause` as the failure of one request: "<Method> \"<url>\": <cause>".
Error request_error(const Error& cause, std::string_view method, std::string_view url);

}  // namespace launcher::net::detail
