#pragma once
// The text engine: one model and one conversation on the processor. Prompts
// are built from the model's own chat template with trusted framing and
// untrusted content kept apart, so a transcript can never smuggle in the
// template's control tokens. Generation can be held to a grammar.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/result.h"

namespace qv::summarize {

using Token = int32_t;
using Tokens = std::vector<Token>;

struct ChatMessage {
    std::string role;  // "system" or "user"
    std::string content;
};

// A chat prompt around one slot for untrusted content: before + body +
// after, where after ends with the start of the assistant's answer.
struct PromptFrame {
    Tokens before;
    Tokens after;
    size_t overhead() const { return before.size() + after.size(); }
};

struct EngineSettings {
    unsigned threads = 1;
    uint32_t max_context = 4096;  // the model's own limit applies when smaller
    // Where to write the run's decode steps, one JSON document a line, so
    // the benchmark can replay exactly this work through a bare loop.
    std::optional<std::filesystem::path> trace;
};

struct GenerateRequest {
    int max_tokens = 128;
    // GBNF the text must follow; the request ends when the text is complete
    // (it ends with stop_suffix). Without one, the model may end it.
    std::optional<std::string> grammar;
    std::string stop_suffix;
};

struct Generation {
    std::string text;
    Tokens tokens;          // what was drawn, as the model will read it again
    bool complete = false;  // ended by the grammar's end or the model, not the limit
};

struct EngineStats {
    size_t prompt_tokens = 0;
    size_t generated_tokens = 0;
    std::chrono::duration<double> prompt_time{0};
    std::chrono::duration<double> generate_time{0};
};

class Engine {
public:
    // Errors: a missing file, or one the engine cannot read as a model.
    static Result<std::unique_ptr<Engine>> load(const std::filesystem::path& model, const EngineSettings& settings);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    int context_size() const;
    int position() const { return position_; }

    // Content tokens: control-token texts in it are read as plain text.
    Tokens tokenize(std::string_view text) const;
    std::string detokenize(const Tokens& tokens) const;

    // The model's chat template over the messages; body_marker, found in one
    // message, is where the content goes. assistant_start follows the
    // template's opening of the answer.
    Result<PromptFrame> frame(const std::vector<ChatMessage>& messages, std::string_view body_marker,
                              std::string_view assistant_start) const;

    // Starts a new conversation.
    void reset();
    // Reads tokens into the conversation. Errors: the context is full, or
    // the engine failed.
    Status feed(const Tokens& tokens);
    // Samples up to max_tokens, reading each into the conversation.
    Result<Generation> generate(const GenerateRequest& request);

    const EngineStats& stats() const { return stats_; }

private:
    struct State;
    explicit Engine(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
    int position_ = 0;
    EngineStats stats_;
};

// The processor's physical cores (logical ones where that cannot be told).
unsigned default_threads();

}  // namespace qv::summarize
