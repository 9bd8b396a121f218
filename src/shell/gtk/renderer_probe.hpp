// Gathers the facts choose_renderer decides on, from the environment, /dev/dri and the open
// display. Call after gtk_init and before the first web view is made.
#pragma once

#include "shell/gtk/renderer_choice.hpp"

namespace launcher::shell {

RendererFacts probe_renderer_facts();

// Chooses, applies the choice to WebKit (through its environment, read when the first view is
// made) and returns it for the log.
RendererChoice apply_renderer_choice(const RendererFacts& facts = probe_renderer_facts());

}  // namespace launcher::shell
