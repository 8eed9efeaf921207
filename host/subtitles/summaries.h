#pragma once
// Summaries of transcripts: generate_summary runs the back-end program
// `summarize` on a transcript of the active user's library, relays its steps
// as summary-progress events and records the summary in the transcription's
// metadata; get_summary reads the summary.txt beside a transcript.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/backend/models.h"
#include "host/core/result.h"
#include "host/core/subprocess.h"
#include "host/shell/app_state.h"
#include "host/shell/command.h"

namespace qv {

// The model manager's id of the model summarize runs.
inline constexpr std::string_view summary_model_id = "summary-qwen";

struct SummaryResult {
    bool success = false;
    std::optional<std::string> summary_path;
    std::optional<std::string> summary_content;
    std::optional<std::string> error;
};

// {"success","summary_path","summary_content","error"}
Json to_json(const SummaryResult& result);

// summarize's own arguments after the launcher's.
std::vector<std::string> summarize_arguments(const std::string& transcript, const std::string& summary,
                                             const std::optional<std::string>& language, bool force_cpu);

// The summary-progress step an error-output line stands for, if any.
struct SummaryStep {
    int progress;
    std::string_view message;
};
std::optional<SummaryStep> summary_step_for(std::string_view line);

struct SummaryServices {
    // The launcher and the support log, for summarize and for the model
    // manager that vouches for the model file.
    ModelCommandEnv backend;
    UserContext& user;
    // Sends an event to the window; called from the reader thread too.
    std::function<void(std::string_view event, const Json& payload)> emit;
    std::chrono::milliseconds reader_grace = Child::default_grace;
};

// Errors (instead of a result): no signed-in user, a transcript outside the
// user's library, a program or model that is not there, and failures to
// start, wait for or read back the run. The program's own failure is a
// result with success false.
Result<SummaryResult> generate_summary(const SummaryServices& services, std::string_view transcript_path,
                                       std::string_view transcription_id, bool force_cpu);

// success false (every other key null) when there is no summary yet.
Result<SummaryResult> get_summary(UserContext& user, std::string_view transcript_path);

void register_summary_commands(CommandTable& table);

}  // namespace qv
