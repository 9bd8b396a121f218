// The script injected at document start into the page's top frame. It defines window.launcherHost:
//
//   launcherHost.call(method, args)  -> Promise of the JSON result; rejects with Error(error text)
//   launcherHost.on(event, handler)  -> function that ends the subscription
//   launcherHost.minimise() / quit() / openURL(url) / startDrag()
//
// Calls travel as one JSON text through the "launcher" script message handler, whose reply is a JSON
// envelope {"ok":true,"result":...} or {"ok":false,"error":"..."}. Events arrive through
// kDispatchFunction(name, payloadJson), called by the shell with both values passed as arguments.
#pragma once

#include <string_view>

namespace launcher::shell {

inline constexpr std::string_view kMessageHandlerName = "launcher";
// The function body the shell runs to deliver an event; `name` and `payload` are its arguments.
inline constexpr std::string_view kDispatchBody = "window.__launcherHostDispatch(name, payload);";

std::string_view host_script();

}  // namespace launcher::shell
