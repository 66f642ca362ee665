#pragma once

namespace obx {

// SIGTERM and SIGINT (and SIGHUP when hangup is set) become one byte on a pipe whose
// read end an event loop watches. Returns that read end (or -1 when the pipe cannot be
// made). Call once, before threads.
int InstallTerminationPipe(bool hangup = false);
// Empties the pipe after the event loop saw it readable.
void DrainTerminationPipe();

}  // namespace obx
