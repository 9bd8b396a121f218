// A window with a small stand-in bridge table, to try the shell without the controller:
// launcher-shell-demo [--control]   (or LAUNCHER_SHELL_CONTROL=1)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "shell/gtk/window.hpp"

int main(int argc, char** argv) {
  using namespace launcher;
  events::RunContext context;
  bridge::Table table;
  table.add("GetLauncherIdentity", [](const bridge::Json&) -> bridge::Reply {
    return bridge::Json{{"gameSlug", "demo"}, {"displayName", "Shell demo"}};
  });
  table.add("InitializeLauncher", [&](const bridge::Json&) -> bridge::Reply {
    for (int i = 1; i <= 3; i++) {
      if (context.events) context.events->emit("client-download-progress", bridge::Json{{"fileIndex", i}});
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return bridge::Json{{"state", "READY_TO_PLAY"}};
  });
  table.add("Fail", [](const bridge::Json&) -> bridge::Reply { return std::unexpected(std::string("it failed")); });
  table.add("SelectInstallPath", [&](const bridge::Json& args) -> bridge::Reply {
    if (!context.folder_picker) return std::string();
    return context.folder_picker->pick_folder("Select demo install folder", args.at(0).get<std::string>());
  });
  shell::WindowOptions options;
  options.title = "Shell demo";
  // The placeholder page shows what the stand-in bridge answers; LAUNCHER_DEMO_PAGE=1 shows the real page.
  const char* real_page = std::getenv("LAUNCHER_DEMO_PAGE");
  if (!real_page || std::strcmp(real_page, "1") != 0) options.assets = shell::placeholder_files();
  options.table = &table;
  options.on_startup = [&](const events::RunContext& ctx) { context = ctx; };
  options.fallback = [](const shell::AssetRequest& r) -> std::optional<shell::AssetResponse> {
    if (r.path != "/fallback/hello") return std::nullopt;
    return shell::AssetResponse{200, {{"Content-Type", "text/plain"}}, "hello from the fallback"};
  };
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--control") == 0) options.control_channel = true;
  }
  if (const char* control = std::getenv("LAUNCHER_SHELL_CONTROL")) options.control_channel = std::strcmp(control, "1") == 0;
  if (const char* log = std::getenv("LAUNCHER_REQUEST_LOG")) options.request_log = log;
  if (const char* dir = std::getenv("LAUNCHER_WEBVIEW_DIR")) options.data_dir = dir;
  if (auto st = shell::run_window(std::move(options)); !st) {
    std::fprintf(stderr, "launcher failed: %s\n", st.error().text().c_str());
  }
  return 0;
}
