/*
 * Writes a qwen2 model in GGUF form, with random weights and a vocabulary made from a list of
 * words. write_llm_gguf builds the vocabulary, plans the tensors, writes the metadata and then
 * appends the tensor data. The descriptions and the data both follow the one plan and must keep
 * its order, because the metadata fixes where each tensor lies. The same spec gives the same
 * weights whatever the number of threads.
 */
#include "programs/testing/tiny_llm.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "ggml.h"
#include "gguf.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

// Puts each message between the im_start and im_end markers, which build_vocabulary adds as
// control tokens, and opens an assistant turn when a generation prompt is asked for.
constexpr const char* chat_template =
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] + "
    "'<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' }}{% endif %}";

// Token types as the vocabulary loader reads them.
constexpr int32_t type_normal = 1;
constexpr int32_t type_control = 3;
constexpr size_t alignment = 32;  // GGUF's default

std::string utf8(uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
    return out;
}

// The byte-level BPE alphabet: every byte is one printable character.
std::vector<std::string> byte_symbols() {
    std::vector<uint32_t> map(256, 0);
    std::vector<bool> direct(256, false);
    // The 68 bytes left out here, such as the space and the control bytes, get the code points
    // from 256 on in byte order. The space is byte 32 and all before it are left out too, so it
    // becomes 256 + 32 = 288 (U+0120).
    for (int b = 0; b < 256; ++b)
        direct[b] = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
    uint32_t next = 256;
    for (int b = 0; b < 256; ++b)
        map[b] = direct[b] ? uint32_t(b) : next++;
    std::vector<std::string> out;
    for (int b = 0; b < 256; ++b)
        out.push_back(utf8(map[b]));
    return out;
}

// A token's id is its index; tokens and types grow together. The position in merges is the merge's
// rank, and a lower rank is applied first.
struct Vocabulary {
    std::vector<std::string> tokens;
    std::vector<int32_t> types;
    std::vector<std::string> merges;
    uint32_t endoftext = 0, im_start = 0, im_end = 0;
};

// Ids run in a fixed order: 0 to 255 for the single bytes, then the merged prefixes, then padding,
// then the three control tokens at the very end. With n_vocab 151936 these are 151933 to 151935.
Result<Vocabulary> build_vocabulary(const LlmSpec& spec) {
    Vocabulary vocab;
    auto symbols = byte_symbols();
    std::set<std::string> known;
    for (const auto& symbol : symbols) {
        vocab.tokens.push_back(symbol);
        vocab.types.push_back(type_normal);
        known.insert(symbol);
    }
    // Prefix merges, shortest first: only a word's first symbol can merge, so
    // each listed word ends as one token.
    std::vector<std::vector<std::string>> forms;
    // Each word is taken with a space before it, and a second time with a capital when it starts
    // with a lower-case ASCII letter, so "the" gives " the" and " The".
    for (const auto& word : spec.words) {
        for (int variant = 0; variant < 2; ++variant) {
            std::string text = " " + word;
            if (variant == 1) {
                if (word.empty() || word[0] < 'a' || word[0] > 'z')
                    continue;
                text[1] = char(text[1] - 'a' + 'A');
            }
            std::vector<std::string> chars;
            for (unsigned char c : text)
                chars.push_back(symbols[c]);
            forms.push_back(std::move(chars));
        }
    }
    size_t longest = 0;
    for (const auto& form : forms)
        longest = std::max(longest, form.size());
    std::set<std::string> merged;
    // For " the" this lists the space with "t", then that pair with "h", then that with "e". Each
    // left side exists by the time it is needed, because the shorter prefixes were listed in
    // earlier rounds.
    for (size_t length = 2; length <= longest; ++length) {
        for (const auto& form : forms) {
            if (form.size() < length)
                continue;
            std::string left;
            for (size_t i = 0; i + 1 < length; ++i)
                left += form[i];
            std::string whole = left + form[length - 1];
            if (!merged.insert(whole).second)
                continue;
            vocab.merges.push_back(left + " " + form[length - 1]);
            if (known.insert(whole).second) {
                vocab.tokens.push_back(whole);
                vocab.types.push_back(type_normal);
            }
        }
    }
    const size_t specials = 3;
    // An n_vocab above zero is an exact size: filler tokens make up the difference, with room kept
    // for the control tokens added below. Zero leaves the vocabulary as large as the words make
    // it.
    if (spec.n_vocab > 0) {
        if (vocab.tokens.size() + specials > size_t(spec.n_vocab))
            return Error{"the words need more tokens than the vocabulary holds"};
        for (size_t i = 0; vocab.tokens.size() + specials < size_t(spec.n_vocab); ++i) {
            vocab.tokens.push_back("[pad" + std::to_string(i) + "]");
            vocab.types.push_back(type_normal);
        }
    }
    auto special = [&](const char* text) {
        vocab.tokens.push_back(text);
        vocab.types.push_back(type_control);
        return uint32_t(vocab.tokens.size() - 1);
    };
    vocab.endoftext = special("<|endoftext|>");
    vocab.im_start = special("<|im_start|>");
    vocab.im_end = special("<|im_end|>");
    return vocab;
}

struct TensorPlan {
    std::string name;
    ggml_type type;
    int64_t cols;  // ne[0]
    int64_t rows;  // ne[1]; 1 for vectors
    enum class Fill { Random, Ones } fill;
};

// With 28 layers this picks 0 to 2, 24 to 27 and every third one between, from 5 and 8 up to 23:
// 14 in all.
bool more_bits(int layer, int n_layer) {
    return layer < n_layer / 8 || layer >= 7 * n_layer / 8 || (layer - n_layer / 8) % 3 == 2;
}

std::vector<TensorPlan> plan_tensors(const LlmSpec& spec, int64_t n_vocab) {
    const int64_t n_embd = spec.n_embd;
    // The size of one head times the number of key and value heads, for example 1536 / 12 * 2 =
    // 256.
    const int64_t n_kv = int64_t(spec.n_embd) / spec.n_head * spec.n_head_kv;
    auto matrix = [&](ggml_type quantised) { return spec.q4_k_m ? quantised : GGML_TYPE_F32; };
    using Fill = TensorPlan::Fill;
    std::vector<TensorPlan> plan;
    // Tied embeddings carry the output's type, as the quantiser chooses.
    ggml_type embd_type = spec.separate_output ? matrix(GGML_TYPE_Q4_K) : matrix(GGML_TYPE_Q6_K);
    plan.push_back({"token_embd.weight", embd_type, n_embd, n_vocab, Fill::Random});
    plan.push_back({"output_norm.weight", GGML_TYPE_F32, n_embd, 1, Fill::Ones});
    if (spec.separate_output)
        plan.push_back({"output.weight", matrix(GGML_TYPE_Q6_K), n_embd, n_vocab, Fill::Random});
    for (int i = 0; i < spec.n_layer; ++i) {
        std::string blk = "blk." + std::to_string(i) + ".";
        // In a quantised model this type goes to the attn_v and ffn_down matrices alone; the other
        // layer matrices stay at Q4_K, and norms and biases at F32.
        ggml_type wide = more_bits(i, spec.n_layer) ? GGML_TYPE_Q6_K : GGML_TYPE_Q4_K;
        plan.push_back({blk + "attn_norm.weight", GGML_TYPE_F32, n_embd, 1, Fill::Ones});
        plan.push_back({blk + "attn_q.weight", matrix(GGML_TYPE_Q4_K), n_embd, n_embd, Fill::Random});
        plan.push_back({blk + "attn_q.bias", GGML_TYPE_F32, n_embd, 1, Fill::Random});
        plan.push_back({blk + "attn_k.weight", matrix(GGML_TYPE_Q4_K), n_embd, n_kv, Fill::Random});
        plan.push_back({blk + "attn_k.bias", GGML_TYPE_F32, n_kv, 1, Fill::Random});
        plan.push_back({blk + "attn_v.weight", matrix(wide), n_embd, n_kv, Fill::Random});
        plan.push_back({blk + "attn_v.bias", GGML_TYPE_F32, n_kv, 1, Fill::Random});
        plan.push_back({blk + "attn_output.weight", matrix(GGML_TYPE_Q4_K), n_embd, n_embd, Fill::Random});
        plan.push_back({blk + "ffn_norm.weight", GGML_TYPE_F32, n_embd, 1, Fill::Ones});
        plan.push_back({blk + "ffn_gate.weight", matrix(GGML_TYPE_Q4_K), n_embd, spec.n_ff, Fill::Random});
        plan.push_back({blk + "ffn_up.weight", matrix(GGML_TYPE_Q4_K), n_embd, spec.n_ff, Fill::Random});
        plan.push_back({blk + "ffn_down.weight", matrix(wide), spec.n_ff, n_embd, Fill::Random});
    }
    return plan;
}

uint64_t splitmix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Rows [first, last) of one tensor in its stored form. Each row's values
// depend only on the seed, the tensor and the row, so threads agree.
void fill_rows(const TensorPlan& tensor, size_t tensor_index, const LlmSpec& spec, int64_t first, int64_t last,
               char* out) {
    std::vector<float> row(size_t(tensor.cols));
    const size_t row_bytes = ggml_row_size(tensor.type, tensor.cols);
    const float half_width = spec.weight_scale * 1.7320508f;  // uniform with the scale as deviation
    for (int64_t r = first; r < last; ++r) {
        if (tensor.fill == TensorPlan::Fill::Ones) {
            std::fill(row.begin(), row.end(), 1.0f);
        } else {
            // Seed, tensor and row take separate bits, so no two rows of a model start alike as
            // long as rows stay below 2^24 and tensor indexes below 2^16. The 28-layer spec has at
            // most 151936 rows in a tensor and 339 tensors.
            uint64_t state = (uint64_t(spec.seed) << 40) ^ (uint64_t(tensor_index) << 24) ^ uint64_t(r);
            // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^24 gives 0 up
            // to but not including 1, stretched to the range -1 to 1: a draw of 2^23 becomes 0.5
            // and then 0.
            for (auto& value : row)
                value = (float(splitmix(state) >> 40) / float(1 << 24) * 2.0f - 1.0f) * half_width;
        }
        char* dst = out + size_t(r - first) * row_bytes;
        if (tensor.type == GGML_TYPE_F32)
            std::memcpy(dst, row.data(), row_bytes);
        else
            ggml_quantize_chunk(tensor.type, row.data(), dst, 0, 1, tensor.cols, nullptr);
    }
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
struct GgmlFree {
    void operator()(ggml_context* ctx) const { ggml_free(ctx); }
};
struct GgufFree {
    void operator()(gguf_context* ctx) const { gguf_free(ctx); }
};

Status write_tensor_data(FILE* file, const std::vector<TensorPlan>& plan, const LlmSpec& spec) {
    const int threads = std::max(1, spec.threads);
    std::vector<char> block;
    for (size_t t = 0; t < plan.size(); ++t) {
        const auto& tensor = plan[t];
        const size_t row_bytes = ggml_row_size(tensor.type, tensor.cols);
        // Up to 32 MiB at a time, but at least one row: a row of 1536 floats takes 6144 bytes, so
        // a block holds 5461 of them.
        const int64_t rows_per_block = std::max<int64_t>(1, int64_t((32u << 20) / row_bytes));
        for (int64_t first = 0; first < tensor.rows; first += rows_per_block) {
            const int64_t last = std::min(tensor.rows, first + rows_per_block);
            block.resize(size_t(last - first) * row_bytes);
            // Rounded up so that the shares cover the block. Five rows on four threads give a
            // share of 2: rows 0-1, 2-3 and 4, and the fourth thread is not started because its
            // range is empty.
            const int64_t share = (last - first + threads - 1) / threads;
            std::vector<std::thread> workers;
            for (int w = 0; w < threads; ++w) {
                int64_t a = first + w * share, b = std::min(last, a + share);
                if (a >= b)
                    break;
                // a and b are copied because they end with this turn of the loop. The rest is
                // borrowed and outlives the threads, which are joined below before block is
                // written or resized.
                workers.emplace_back(
                    [&, a, b] { fill_rows(tensor, t, spec, a, b, block.data() + size_t(a - first) * row_bytes); });
            }
            for (auto& worker : workers)
                worker.join();
            if (std::fwrite(block.data(), 1, block.size(), file) != block.size())
                return Error{"cannot write the model: " + std::string(std::strerror(errno))};
        }
        const size_t size = size_t(tensor.rows) * row_bytes;
        // The outer remainder turns a full 32 into 0: 100 bytes get 28 of padding, 64 get none.
        // The offsets in the metadata count on this padding.
        const size_t padding = (alignment - size % alignment) % alignment;
        static const char zeros[alignment] = {};
        if (padding && std::fwrite(zeros, 1, padding, file) != padding)
            return Error{"cannot write the model: " + std::string(std::strerror(errno))};
    }
    return {};
}

}  // namespace

LlmSpec tiny_llm_spec() {
    LlmSpec spec;
    spec.words = {"the", "and", "of", "to", "a", "in", "is", "that", "we", "it", "for", "on", "this", "summary"};
    return spec;
}

LlmSpec qwen_1_5b_spec(std::vector<std::string> words) {
    LlmSpec spec;
    spec.n_embd = 1536;
    spec.n_layer = 28;
    spec.n_head = 12;
    spec.n_head_kv = 2;
    spec.n_ff = 8960;
    spec.n_ctx_train = 32768;
    spec.words = std::move(words);
    spec.n_vocab = 151936;
    spec.q4_k_m = true;
    spec.separate_output = true;  // the published file carries both matrices
    spec.threads = int(std::max(1u, std::thread::hardware_concurrency()));
    return spec;
}

Status write_llm_gguf(const fs::path& path, const LlmSpec& spec) {
    if (spec.n_head <= 0 || spec.n_head_kv <= 0 || spec.n_embd % spec.n_head != 0 || spec.n_head % spec.n_head_kv != 0)
        return Error{"head counts do not divide the embedding"};
    auto vocab = TRY(build_vocabulary(spec));
    const int64_t n_vocab = int64_t(vocab.tokens.size());
    auto plan = plan_tensors(spec, n_vocab);
    // A quantised row must be made of whole blocks, 256 values each for Q4_K and Q6_K, as 1536 = 6
    // * 256 is. This is checked before any file is touched.
    for (const auto& tensor : plan)
        if (tensor.cols % ggml_blck_size(tensor.type) != 0)
            return Error{tensor.name + ": rows do not fit the quantisation blocks"};

    std::unique_ptr<gguf_context, GgufFree> gguf(gguf_init_empty());
    gguf_context* g = gguf.get();
    gguf_set_val_str(g, "general.architecture", "qwen2");
    gguf_set_val_str(g, "general.name", "Random qwen2 test model");
    gguf_set_val_u32(g, "general.file_type", spec.q4_k_m ? 15 : 0);
    gguf_set_val_u32(g, "qwen2.context_length", spec.n_ctx_train);
    gguf_set_val_u32(g, "qwen2.embedding_length", uint32_t(spec.n_embd));
    gguf_set_val_u32(g, "qwen2.block_count", uint32_t(spec.n_layer));
    gguf_set_val_u32(g, "qwen2.feed_forward_length", uint32_t(spec.n_ff));
    gguf_set_val_u32(g, "qwen2.attention.head_count", uint32_t(spec.n_head));
    gguf_set_val_u32(g, "qwen2.attention.head_count_kv", uint32_t(spec.n_head_kv));
    gguf_set_val_f32(g, "qwen2.rope.freq_base", 1000000.0f);
    gguf_set_val_f32(g, "qwen2.attention.layer_norm_rms_epsilon", 1e-6f);
    gguf_set_val_str(g, "tokenizer.ggml.model", "gpt2");
    gguf_set_val_str(g, "tokenizer.ggml.pre", "qwen2");
    std::vector<const char*> tokens, merges;
    for (const auto& token : vocab.tokens)
        tokens.push_back(token.c_str());
    for (const auto& merge : vocab.merges)
        merges.push_back(merge.c_str());
    gguf_set_arr_str(g, "tokenizer.ggml.tokens", tokens.data(), tokens.size());
    gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(), vocab.types.size());
    gguf_set_arr_str(g, "tokenizer.ggml.merges", merges.data(), merges.size());
    gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", vocab.im_end);
    gguf_set_val_u32(g, "tokenizer.ggml.padding_token_id", vocab.endoftext);
    gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", vocab.endoftext);
    gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", false);
    gguf_set_val_str(g, "tokenizer.chat_template", chat_template);

    // The last value, no_alloc, keeps tensor data out of memory: the context holds descriptions
    // only, with room for one more than the plan has.
    ggml_init_params params{ggml_tensor_overhead() * (plan.size() + 1), nullptr, true};
    std::unique_ptr<ggml_context, GgmlFree> meta(ggml_init(params));
    if (!meta)
        return Error{"cannot make the tensor descriptions"};
    for (const auto& tensor : plan) {
        ggml_tensor* t = tensor.rows == 1 ? ggml_new_tensor_1d(meta.get(), tensor.type, tensor.cols)
                                          : ggml_new_tensor_2d(meta.get(), tensor.type, tensor.cols, tensor.rows);
        ggml_set_name(t, tensor.name.c_str());
        gguf_add_tensor(g, t);
    }

    fs::path temp = path;
    // The file is built under another name and renamed at the end, so path does not show a
    // half-written model.
    temp += ".part";
    // With true, the metadata alone is written, padded to the alignment; the tensor data is
    // appended after it.
    if (!gguf_write_to_file(g, temp.c_str(), true))
        return Error{"cannot write " + temp.string()};
    {
        std::unique_ptr<FILE, FileCloser> file(std::fopen(temp.c_str(), "ab"));
        if (!file)
            return Error{"cannot open " + temp.string() + ": " + std::strerror(errno)};
        TRY(write_tensor_data(file.get(), plan, spec));
        // FileCloser drops what fclose returns, so buffered data is flushed here, where a failure
        // can still be reported. The file is closed at the end of this block, before the rename.
        if (std::fflush(file.get()) != 0)
            return Error{"cannot write the model: " + std::string(std::strerror(errno))};
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec)
        return Error{"cannot rename the model into place: " + ec.message()};
    return {};
}

}  // namespace qv::testing
