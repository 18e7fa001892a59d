// The embedded plain texts (the legal notices the About section links to) open in a small
// read-only window of their own, so the page never navigates away from itself.
#pragma once

#include <string_view>

#include "shell/context/app_context.hpp"

typedef struct _GtkWindow GtkWindow;

namespace qdrc::shell {

// Shows the embedded text that `uri` (app://localhost/...) names, in its viewer: a text whose
// viewer is open already has that viewer brought to the front. Other assets (the page itself,
// scripts, media) are not shown. Main thread.
void show_legal_text(const AppContext& context, std::string_view uri, GtkWindow* parent);

}  // namespace qdrc::shell
