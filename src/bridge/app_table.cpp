#include "bridge/app_table.hpp"

namespace launcher::bridge {
namespace {

// The string argument at `index`; a missing one reads as "" (the page may call without it).
std::string string_arg(const Json& args, std::size_t index) {
  if (index >= args.size() || args[index].is_null()) return "";
  return args[index].get<std::string>();
}

template <class F>
Method no_args(F f) {
  return [f](const Json&) -> Reply { return Json(f()); };
}

}  // namespace

Table make_table(app::App& app) {
  Table t;
  t.add("InitializeLauncher", no_args([&app] { return app.InitializeLauncher(); }));
  t.add("GetStartupPresentation", no_args([&app] { return app.GetStartupPresentation(); }));
  t.add("GetBranding", no_args([&app] { return app.GetBranding(); }));
  t.add("GetLauncherIdentity", no_args([&app] { return buildidentity::ToJSON(app.GetLauncherIdentity()); }));
  t.add("GetAppVersion", no_args([&app] { return app.GetAppVersion(); }));
  t.add("RunClientAction", no_args([&app] { return app.RunClientAction(); }));
  t.add("VerifyClientFiles", no_args([&app] { return app.VerifyClientFiles(); }));
  t.add("RepairClientFiles", no_args([&app] { return app.RepairClientFiles(); }));
  t.add("PauseClientAction", no_args([&app] { return app.PauseClientAction(); }));
  t.add("GetClientDownloadProgress", no_args([&app] { return app.GetClientDownloadProgress(); }));
  t.add("LaunchGame", no_args([&app] { return app.LaunchGame(); }));
  t.add("GetGameStatus", no_args([&app] { return app.GetGameStatus(); }));
  t.add("StopGame", no_args([&app] { return app.StopGame(); }));
  t.add("StageLauncherUpdate", no_args([&app] { return app.StageLauncherUpdate(); }));
  t.add("ApplyLauncherUpdate",
        [&app](const Json& args) -> Reply { return Json(app.ApplyLauncherUpdate(string_arg(args, 0))); });
  t.add("GetLauncherUpdateProgress", no_args([&app] { return app.GetLauncherUpdateProgress(); }));
  t.add("SelectInstallPath", [&app](const Json& args) -> Reply { return Json(app.SelectInstallPath(string_arg(args, 0))); });
  t.add("UpdateInstallPath", [&app](const Json& args) -> Reply { return Json(app.UpdateInstallPath(string_arg(args, 0))); });
  t.add("SelectClientEdition",
        [&app](const Json& args) -> Reply { return Json(app.SelectClientEdition(string_arg(args, 0))); });
  return t;
}

}  // namespace launcher::bridge
