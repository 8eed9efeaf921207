#pragma once
// Writes a text model of the qwen2 architecture with random weights, as a
// GGUF file the summariser loads like the real one: a byte-level BPE
// vocabulary (every byte is a token, so any text tokenizes) with merges that
// make each listed word one token, the chat template's special tokens and a
// ChatML template. Tests use a tiny one; the benchmark one of the real
// model's tensor shapes in its Q4_K_M mix.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/core/result.h"

namespace qv::testing {

struct LlmSpec {
    int n_embd = 64;
    int n_layer = 2;
    int n_head = 4;
    int n_head_kv = 2;
    int n_ff = 128;
    uint32_t n_ctx_train = 2048;
    // Each becomes one token with a leading space (and capitalised too).
    std::vector<std::string> words;
    // Unused tokens pad the vocabulary up to this size; 0 adds none.
    int n_vocab = 0;
    // The Q4_K_M mix of quantisation types (rows must be multiples of 256);
    // otherwise every matrix is F32.
    bool q4_k_m = false;
    // An output matrix of its own instead of the tied token embedding.
    bool separate_output = false;
    float weight_scale = 0.02f;
    uint32_t seed = 1;
    int threads = 1;  // for generating and quantising large models
};

// The small model the program tests run in well under a second.
LlmSpec tiny_llm_spec();

// Qwen2.5-1.5B-Instruct's shapes in Q4_K_M, with the given words in its
// 151,936-token vocabulary.
LlmSpec qwen_1_5b_spec(std::vector<std::string> words);

// Writes the model through a temporary file beside path and a rename.
Status write_llm_gguf(const std::filesystem::path& path, const LlmSpec& spec);

}  // namespace qv::testing
