// How the web view hands its frames to the window. WebKit's default path shares GPU buffers
// (DMA-BUF) between its web process and the window; where that cannot work (no GPU render node,
// software GL, a display server without DRI3 such as a virtual one) the window stays one colour or
// paints seconds late, so the shell switches WebKit to its shared-memory path before any view exists.
//
//   auto choice = choose_renderer(probe_renderer_facts());   // probe: renderer_probe.hpp
//   if (choice.renderer == Renderer::Software) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
//   log(describe(choice));
//
// The player can force either way with LAUNCHER_RENDERER=gpu or LAUNCHER_RENDERER=software.
//
// The signs can be wrong (a driver that opens but never presents): when the GPU path was chosen by
// itself and the X display still shows one colour a few seconds after the page loaded, the shell
// starts the program again on the software path (see first_frame_shown and kGpuFailedVariable).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher::shell {

inline constexpr std::string_view kRendererVariable = "LAUNCHER_RENDERER";
// Set by the shell for the run it starts after the GPU path showed no frame; read once and removed.
inline constexpr std::string_view kGpuFailedVariable = "LAUNCHER_RENDERER_GPU_FAILED";

enum class Renderer { Gpu, Software };

// What the shell knows about the machine when it chooses.
struct RendererFacts {
  std::optional<std::string> forced;   // LAUNCHER_RENDERER as set, if set
  bool webkit_dmabuf_disabled = false; // WEBKIT_DISABLE_DMABUF_RENDERER already set to something but "0"
  bool render_node = false;            // a /dev/dri/renderD* this process can open
  bool software_gl = false;            // GL forced to a software rasteriser (LIBGL_ALWAYS_SOFTWARE, llvmpipe)
  bool x11 = false;                    // the display is an X server
  bool x11_dri3 = false;               // ... and it offers DRI3, which GPU buffers need to reach it
  bool gpu_failed = false;             // the run before this one showed no frame on the GPU path
};

struct RendererChoice {
  Renderer renderer = Renderer::Gpu;
  std::string reason;  // why, in a few words, for the log
  // WebGL and painting run on the CPU (no render node, or GL forced to software), whichever way
  // frames are presented: the page keeps its effects light then.
  bool software_gl = false;
  // The GPU path was chosen from the machine's signs, not forced: its first frame is watched.
  bool watch_first_frame = false;
};

// The GPU path wherever it can work; the software path on any sign that it cannot. A valid
// LAUNCHER_RENDERER wins; an unknown value is named in the reason and otherwise ignored.
RendererChoice choose_renderer(const RendererFacts& facts);

// The log line for a choice: "renderer: gpu (...)" or "renderer: software (...)".
std::string describe(const RendererChoice& choice);

// Whether a capture of the window shows a page rather than an empty surface: at least 32 colours
// and no colour on 90 % of the pixels (GTK's grey background, a black view or a cleared buffer are
// one colour). Pixels are 8-bit RGB or RGBA rows `stride` bytes apart; a sample of them is read.
bool first_frame_shown(const unsigned char* pixels, int width, int height, int stride, int channels);

}  // namespace launcher::shell
