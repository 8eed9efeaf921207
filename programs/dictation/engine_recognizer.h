#pragma once
// The session's recognizer over the speech engine, tuned for short live
// clips: one decode per clip with a token budget for its length, the encoder
// run only over the clip, no temperature retries.

#include <filesystem>
#include <memory>

#include "host/core/result.h"
#include "programs/dictation/session.h"

namespace qv::dictation {

Result<std::unique_ptr<Recognizer>> load_engine_recognizer(const std::filesystem::path& model_file);

}  // namespace qv::dictation
