#pragma once

namespace obx {

class UpstreamSession;

// Login steps 13 to 15 for a proxy session of the running program: pending deletions,
// hidden messages, the spam check and the save. Returns the number of new messages that
// passed and were not white-listed. Throws when the login must end without an answer.
int CheckMailbox(UpstreamSession& session);

}  // namespace obx
