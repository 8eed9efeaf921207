#pragma once
// A summary of a transcript of any length. A transcript that fits the
// context is summarised in one pass; a longer one is cut into parts that
// fit, each part is turned into notes, notes that still do not fit are merged
// in rounds, and the summary is written from the notes. Each step is named
// through `step`, which the host reads as progress.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/core/result.h"
#include "programs/summarize/engine.h"

namespace qv::summarize {

struct SummaryRequest {
    std::vector<std::string> lines;  // transcript_lines of the file
    std::optional<std::string> language;
    bool detailed = false;
};

using StepReporter = std::function<void(const std::string& line)>;

// The whole text of summary.txt (see summary_layout.h).
Result<std::string> write_summary(Engine& engine, const SummaryRequest& request, const StepReporter& step);

}  // namespace qv::summarize
