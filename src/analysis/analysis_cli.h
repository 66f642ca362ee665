#pragma once

#include <ostream>
#include <string>

namespace obx {

// "obx --parse FILE": loads the message file and prints its Values lines, one per line,
// bytes as stored. 0 on success; a file that cannot be read gives an error and 1.
int RunParseCommand(const std::string& file, std::ostream& out, std::ostream& err);

// "obx --eval EXPRESSION FILE": prints "true" or "false" for the rule against the message.
int RunEvalCommand(const std::string& expression, const std::string& file, std::ostream& out,
                   std::ostream& err);

}  // namespace obx
