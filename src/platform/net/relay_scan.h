#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace obx {

// Where a multi-line answer being relayed stands between reads.
struct RelayState {
    bool lineStart = true;  // the next byte received starts a line
    bool done = false;      // the final "." line has been passed on
};

// Passes on what can be decided of data (bytes received and not yet relayed): runs of
// CR LF lines as they lie, a bare LF as CR LF, the final "." line as ".\r\n". Returns the
// number of bytes consumed; the rest (a short partial line, a CR whose LF may follow) is
// to be offered again with the next bytes behind it. A partial line longer than 8 KiB
// goes out as it is, so what stays behind is bounded.
size_t RelayScan(std::string_view data, RelayState& state,
                 const std::function<void(std::string_view)>& sink);

}  // namespace obx
