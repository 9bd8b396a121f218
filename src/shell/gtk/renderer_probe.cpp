#include "shell/gtk/renderer_probe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif

namespace launcher::shell {
namespace {

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool set_and_not_zero(const char* name) {
  auto value = env(name);
  return value && !value->empty() && *value != "0";
}

bool openable_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) != 0) continue;
    int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

bool software_gl_forced() {
  if (set_and_not_zero("LIBGL_ALWAYS_SOFTWARE")) return true;
  auto driver = env("GALLIUM_DRIVER");
  return driver && (*driver == "llvmpipe" || *driver == "softpipe" || *driver == "swrast");
}

}  // namespace

RendererFacts probe_renderer_facts() {
  RendererFacts facts;
  facts.forced = env(std::string(kRendererVariable).c_str());
  facts.webkit_dmabuf_disabled = set_and_not_zero("WEBKIT_DISABLE_DMABUF_RENDERER");
  facts.gpu_failed = set_and_not_zero(std::string(kGpuFailedVariable).c_str());
  // Only this run needs it: the game and the programs the launcher starts must not inherit it.
  unsetenv(std::string(kGpuFailedVariable).c_str());
  facts.render_node = openable_render_node();
  facts.software_gl = software_gl_forced();
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  if (display && GDK_IS_X11_DISPLAY(display)) {
    facts.x11 = true;
    int opcode = 0, event = 0, error = 0;
    facts.x11_dri3 = XQueryExtension(gdk_x11_display_get_xdisplay(display), "DRI3", &opcode, &event, &error);
  }
#endif
  return facts;
}

RendererChoice apply_renderer_choice(const RendererFacts& facts) {
  RendererChoice choice = choose_renderer(facts);
  // WebKit reads these when it makes its first view; no other thread runs yet.
  if (choice.renderer == Renderer::Software) {
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  } else {
    unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  }
  return choice;
}

}  // namespace launcher::shell
