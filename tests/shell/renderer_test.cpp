// The renderer choice: the GPU path only where every sign says it can reach the screen, the
// player's LAUNCHER_RENDERER over everything, and one readable reason for the log.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

#include "shell/gtk/renderer_choice.hpp"

namespace launcher::shell {
namespace {

TEST(RendererChoice, GpuOnlyWhereItCanWorkAndThePlayerDecidesLast) {
  RendererFacts gpu_machine{.render_node = true, .x11 = true, .x11_dri3 = true};
  auto with = [](RendererFacts f, auto change) {
    change(f);
    return f;
  };
  struct Case {
    const char* name;
    RendererFacts facts;
    Renderer want;
    const char* reason;
  } cases[] = {
      {"desktop with a GPU", gpu_machine, Renderer::Gpu, "renderer: gpu (GPU render node available)"},
      {"wayland with a GPU", {.render_node = true}, Renderer::Gpu, "renderer: gpu (GPU render node available)"},
      {"no render node", with(gpu_machine, [](auto& f) { f.render_node = false; }), Renderer::Software,
       "renderer: software (no GPU render node)"},
      {"virtual X display", with(gpu_machine, [](auto& f) { f.x11_dri3 = false; }), Renderer::Software,
       "renderer: software (X display without DRI3)"},
      {"software GL", with(gpu_machine, [](auto& f) { f.software_gl = true; }), Renderer::Software,
       "renderer: software (software GL)"},
      {"WebKit's own switch", with(gpu_machine, [](auto& f) { f.webkit_dmabuf_disabled = true; }),
       Renderer::Software, "renderer: software (WEBKIT_DISABLE_DMABUF_RENDERER is set)"},
      {"forced gpu on Xvfb", {.forced = "GPU", .x11 = true}, Renderer::Gpu, "renderer: gpu (LAUNCHER_RENDERER=gpu)"},
      {"forced software on a GPU desktop", with(gpu_machine, [](auto& f) { f.forced = "software"; }),
       Renderer::Software, "renderer: software (LAUNCHER_RENDERER=software)"},
      {"unknown value is ignored", {.forced = "fast", .x11 = true}, Renderer::Software,
       "renderer: software (no GPU render node; LAUNCHER_RENDERER=fast is not gpu or software, ignored)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto choice = choose_renderer(c.facts);
    EXPECT_EQ(choice.renderer, c.want);
    EXPECT_EQ(describe(choice), c.reason);
  }
  // The page is told to keep effects light exactly where GL runs on the CPU, whatever the override.
  EXPECT_FALSE(choose_renderer(with(gpu_machine, [](auto& f) { f.forced = "software"; })).software_gl);
  EXPECT_TRUE(choose_renderer({.forced = "gpu", .x11 = true}).software_gl);
  EXPECT_TRUE(choose_renderer(with(gpu_machine, [](auto& f) { f.software_gl = true; })).software_gl);
}

// What the first-frame watch accepts as a page on screen, judged on RGB and RGBA buffers.
TEST(RendererChoice, AFirstFrameIsManyColoursWithNoneCoveringTheWindow) {
  constexpr int w = 320, h = 180;
  auto image = [](int channels, auto colour) {
    std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * channels, 255);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        auto [r, g, b] = colour(x, y);
        unsigned char* p = &px[(static_cast<std::size_t>(y) * w + x) * channels];
        p[0] = r, p[1] = g, p[2] = b;
      }
    return px;
  };
  using RGB = std::tuple<unsigned char, unsigned char, unsigned char>;
  struct Case {
    const char* name;
    std::function<RGB(int, int)> colour;
    bool shown;
  } cases[] = {
      {"GTK's grey background", [](int, int) { return RGB{0xf6, 0xf5, 0xf4}; }, false},
      {"a black view", [](int, int) { return RGB{0, 0, 0}; }, false},
      {"two halves", [](int x, int) { return x < w / 2 ? RGB{0, 0, 0} : RGB{255, 255, 255}; }, false},
      {"a page-like gradient", [](int x, int y) { return RGB(x % 256, y % 256, (x + y) % 256); }, true},
      {"a few lines of text on one colour",
       [](int x, int y) { return y < 8 ? RGB(x % 256, 40, 90) : RGB{10, 10, 12}; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int channels : {3, 4}) {
      auto px = image(channels, c.colour);
      EXPECT_EQ(first_frame_shown(px.data(), w, h, w * channels, channels), c.shown) << channels << " channels";
    }
  }
  EXPECT_FALSE(first_frame_shown(nullptr, w, h, w * 3, 3));
}

}  // namespace
}  // namespace launcher::shell
