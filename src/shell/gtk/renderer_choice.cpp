#include "shell/gtk/renderer_choice.hpp"

#include <algorithm>
#include <cctype>

namespace launcher::shell {
namespace {

RendererChoice choose_presentation(const RendererFacts& facts);

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

RendererChoice choose_renderer(const RendererFacts& facts) {
  RendererChoice choice = choose_presentation(facts);
  choice.software_gl = !facts.render_node || facts.software_gl;
  return choice;
}

namespace {

RendererChoice choose_presentation(const RendererFacts& facts) {
  std::string note;
  if (facts.forced) {
    auto value = lower(*facts.forced);
    if (value == "gpu") return {Renderer::Gpu, std::string(kRendererVariable) + "=gpu"};
    if (value == "software") return {Renderer::Software, std::string(kRendererVariable) + "=software"};
    note = "; " + std::string(kRendererVariable) + "=" + *facts.forced + " is not gpu or software, ignored";
  }
  if (facts.webkit_dmabuf_disabled) return {Renderer::Software, "WEBKIT_DISABLE_DMABUF_RENDERER is set" + note};
  if (!facts.render_node) return {Renderer::Software, "no GPU render node" + note};
  if (facts.software_gl) return {Renderer::Software, "software GL" + note};
  if (facts.x11 && !facts.x11_dri3) return {Renderer::Software, "X display without DRI3" + note};
  return {Renderer::Gpu, "GPU render node available" + note};
}

}  // namespace

std::string describe(const RendererChoice& choice) {
  return std::string("renderer: ") + (choice.renderer == Renderer::Gpu ? "gpu" : "software") + " (" + choice.reason +
         ")";
}

}  // namespace launcher::shell
