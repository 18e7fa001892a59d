// Restarting the program in place: an exec of the installed executable (after an update, the
// new version at the same path), keeping the process and its id.
//
// An exec keeps what the old image does not close: descriptors opened without close-on-exec
// (libraries of the old image leave some, WebKit's memory monitor files among them), and the
// old image's child processes, which WebKit ends only when its connections close, that is at
// the exec, and which then wait as zombies for a parent that no longer knows them. Both would
// pile up with every restart.
#pragma once

namespace qdrc::shell {

// Marks every descriptor above standard error close-on-exec, so that the restarted program
// starts with what a fresh launch has. Call right before the exec; if the exec fails, the
// descriptors still work.
void close_descriptors_on_exec();

// Waits, on a thread of its own, for every child process this process already has: children
// of an image that a restart replaced (none at a fresh launch). Call once at start-up, before
// this image starts a child of its own, so that no child of this image is taken.
void reap_children_of_earlier_image();

}  // namespace qdrc::shell
