// Files dragged onto the window reach the page as the window's drag-and-drop events, with
// absolute paths; the web view itself never sees a file drag, so it never navigates to a file.
//
//   "drag-enter" {"paths": [...], "position": {"x", "y"}}
//   "drag-over"  {"position": {"x", "y"}}
//   "drag-drop"  {"paths": [...], "position": {"x", "y"}}
//   "drag-leave" null
//
// Positions are in logical pixels of the web view. Drags that carry no file (text, links dragged
// inside the page) are left to the web view.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/transport/shell_runtime.hpp"
#include "shell/transport/uri_list.hpp"

namespace qdrc::shell {

inline constexpr const char* kDragEnterEvent = "drag-enter";
inline constexpr const char* kDragOverEvent = "drag-over";
inline constexpr const char* kDragDropEvent = "drag-drop";
inline constexpr const char* kDragLeaveEvent = "drag-leave";

// Main thread; the web view of `runtime` must exist.
void attach_drag_drop(const ShellRuntimePtr& runtime);

}  // namespace qdrc::shell
