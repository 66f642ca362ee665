#pragma once

namespace obx {

// SIGTERM, SIGINT and SIGHUP become one byte on a pipe whose read end an event loop
// watches (SIGHUP only when it is not ignored already, as under nohup).
// Returns that read end (or -1 when the pipe cannot be made). Call once, before threads.
int InstallTerminationPipe();
// Empties the pipe after the event loop saw it readable.
void DrainTerminationPipe();

}  // namespace obx
