#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/text_file.h"

namespace obx {

// Every message header under a path: a message file (".eml" or any file that does not
// begin with "From "), an mbox file (messages after "From " lines; ">From " in a body
// is text), a maildir (its "cur" and "new") or a folder of any of these, walked in name
// order. each gets the header lines and a name for messages ("file", "mbox#3"); it
// returns false to stop. Unreadable files go to skipped. Returns false when stopped.
bool ForEachMessage(const std::filesystem::path& path,
                    const std::function<bool(const Lines& header, const std::string& name)>& each,
                    std::vector<std::string>* skipped = nullptr);

// The header of a message file (up to its first empty line); nullopt when unreadable.
std::optional<Lines> ReadHeaderFile(const std::filesystem::path& file);

class LearnedJudge;

// What a LearnPaths run did.
struct LearnTally {
    size_t added = 0, moved = 0, known = 0, seen = 0;
    std::vector<std::string> missing;  // paths that do not exist
    std::vector<std::string> skipped;  // files that could not be read
};

// Learns every message under the paths as spam or ham into judge, on the caller's
// thread, saving now and then on a long run. each is told after every message (the
// count so far, the path being read); it returns false to stop. Returns false when stopped.
bool LearnPaths(LearnedJudge& judge, bool spam, const std::vector<std::string>& paths,
                const std::function<bool(size_t seen, const std::string& path)>& each, LearnTally& tally);

// `obx --learn spam|ham PATH...`: learns every message under the paths into the model
// file, merging with whatever a running proxy saves meanwhile. progress: draw a line on
// err while it works. Exit codes: 0 done, 2 a path cannot be read or nothing was found.
int RunLearn(bool spam, const std::vector<std::string>& paths, const std::filesystem::path& modelFile,
             bool progress, std::ostream& out, std::ostream& err);

// `obx --score FILE...`: per file "probability TAB spam|ham|unsure TAB name"; one file
// also gets the tokens that weighed most. threshold: the probability that stops. Exit
// codes: 0, 2 when a file cannot be read.
int RunScore(const std::vector<std::string>& files, const std::filesystem::path& modelFile,
             double threshold, std::ostream& out, std::ostream& err);

}  // namespace obx
