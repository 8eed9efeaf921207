// bench_summary_floor TRACE: replays the decode steps a summarize run
// recorded (QUORVANE_SUMMARY_TRACE) with the same model, context and
// threads, through the plainest loop over the llama library: prompts in
// batches, then greedy tokens one at a time. No prompt building, grammar
// or sampling chain; what summarize spends beyond this is its overhead.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "llama.h"

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Passes on error-level text only; every other level, continuation pieces included, is dropped.
void quiet(ggml_log_level level, const char* text, void*) {
    if (level == GGML_LOG_LEVEL_ERROR)
        std::fputs(text, stderr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_summary_floor TRACE\n");
        return 2;
    }
    // Wall time starts before the trace is parsed and the model loaded, so it exceeds the sum of
    // the two decode times.
    auto started = Clock::now();
    std::ifstream trace(argv[1]);
    std::vector<nlohmann::json> steps;
    // The trace holds one JSON value per line. A malformed line makes parse throw, and nothing
    // here catches it.
    for (std::string line; std::getline(trace, line);)
        if (!line.empty())
            steps.push_back(nlohmann::json::parse(line));
    // The first record must be the start step, which supplies the model path and context sizes.
    // The replay loop passes over it because its op matches no branch.
    if (steps.empty() || steps.front()["op"] != "start") {
        std::fprintf(stderr, "%s is no summarize trace\n", argv[1]);
        return 1;
    }
    const auto& start = steps.front();

    // Installed before the backend starts so that messages from loading are filtered too.
    llama_log_set(quiet, nullptr);
    llama_backend_init();
    llama_model_params model_params = llama_model_default_params();
    model_params.n_gpu_layers = 0;
    llama_model* model = llama_model_load_from_file(start["model"].get<std::string>().c_str(), model_params);
    if (!model)
        return 1;
    llama_context_params ctx_params = llama_context_default_params();
    ctx_params.n_ctx = start["n_ctx"];
    ctx_params.n_batch = start["n_batch"];
    ctx_params.n_ubatch = start["n_ubatch"];
    ctx_params.n_threads = start["threads"];
    ctx_params.n_threads_batch = start["threads"];
    ctx_params.no_perf = true;
    llama_context* ctx = llama_init_from_model(model, ctx_params);
    if (!ctx)
        return 1;
    const int n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(model));
    const int n_batch = int(ctx_params.n_batch);

    size_t prompt_tokens = 0, generated = 0;
    Seconds prompt_time{0}, generate_time{0};
    for (const auto& step : steps) {
        if (step["op"] == "reset") {
            // Empties the context's memory, buffers included, so the next feed begins again at
            // position 0.
            llama_memory_clear(llama_get_memory(ctx), true);
        } else if (step["op"] == "feed") {
            auto tokens = step["tokens"].get<std::vector<llama_token>>();
            auto t0 = Clock::now();
            // llama_decode takes at most n_batch tokens per call. With n_batch 512, a feed of 1200
            // tokens runs as 512, 512 and 176.
            for (size_t at = 0; at < tokens.size(); at += size_t(n_batch)) {
                int count = int(std::min(tokens.size() - at, size_t(n_batch)));
                if (llama_decode(ctx, llama_batch_get_one(tokens.data() + at, count)) != 0)
                    return 1;
            }
            prompt_time += Clock::now() - t0;
            prompt_tokens += tokens.size();
        } else if (step["op"] == "generate") {
            int count = step["tokens"];
            auto t0 = Clock::now();
            for (int i = 0; i < count; ++i) {
                // Index -1 is the last output of the latest decode, so a generate step relies on
                // an earlier decode to have left logits.
                const float* logits = llama_get_logits_ith(ctx, -1);
                llama_token best = 0;
                // Starts at 1 because best already holds 0; the strict comparison keeps the lowest
                // id on a tie.
                for (llama_token id = 1; id < n_vocab; ++id)
                    if (logits[id] > logits[best])
                        best = id;
                // Even the last chosen token is decoded, so count tokens cost count decodes and a
                // following feed continues after them.
                if (llama_decode(ctx, llama_batch_get_one(&best, 1)) != 0)
                    return 1;
            }
            generate_time += Clock::now() - t0;
            generated += size_t(count);
        }
    }
    llama_free(ctx);
    llama_model_free(model);
    Seconds wall = Clock::now() - started;
    std::printf("prompt %zu tokens at %.1f tokens/s, generated %zu tokens at %.1f tokens/s, wall %.1f s\n",
                prompt_tokens, double(prompt_tokens) / prompt_time.count(), generated,
                double(generated) / generate_time.count(), wall.count());
    return 0;
}
