#pragma once

namespace obx {

// SIGTERM and SIGINT become one byte on a pipe whose read end an event loop watches.
// Returns that read end (or -1 when the pipe cannot be made). Call once, before threads.
int InstallTerminationPipe();
// Empties the pipe after the event loop saw it readable.
void DrainTerminationPipe();

}  // namespace obx
