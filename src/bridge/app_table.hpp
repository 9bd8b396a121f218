// The bridge methods of the application object, by their exact names.
//
//   app::App app(version, identity);
//   bridge::Table table = bridge::make_table(app);
//   table.call("SelectInstallPath", Json::array({"/home/p/Games"}));
#pragma once

#include "bridge/table.hpp"
#include "core/app/app.hpp"

namespace launcher::bridge {

// The table holds a reference to `app`, which must outlive it.
Table make_table(app::App& app);

}  // namespace launcher::bridge
