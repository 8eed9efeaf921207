#include "programs/testing/tiny_model.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "whisper.h"

namespace qv::testing {
namespace {

// Multilingual vocabulary layout (99 languages).
constexpr int n_vocab = 51865;
constexpr int token_eot = 50257;
constexpr int token_sot = 50258;
constexpr int token_beg = 50364;
constexpr int n_file_tokens = 50257;  // regular tokens; the loader names the rest
constexpr int blank_token = 220;      // " ", which suppress_blank looks up
constexpr int first_word_token = 1000;

constexpr int n_state = 64;  // Hadamard rows 1..63 give 63 orthogonal directions
constexpr int n_audio_ctx = 1500;
constexpr int n_text_ctx = 448;
constexpr int n_mels = 80;
constexpr int n_fft = 201;

constexpr float position_scale = 1000.0f;  // swamps the token embedding in the sum
constexpr float primary_logit = 25.0f;     // ~0.95 probability against 51k zeros
constexpr float timestamp_logit = 22.0f;   // ~0.05: read as the word's time

float hadamard(int row, int col) { return (__builtin_popcount(row & col) & 1) ? -1.0f : 1.0f; }

uint16_t to_half(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int exponent = int((bits >> 23) & 0xff) - 127 + 15;
    uint32_t mantissa = bits & 0x7fffffu;
    if (value == 0.0f) return uint16_t(sign);
    if (exponent <= 0) return uint16_t(sign);  // too small for what we write: flush to zero
    if (exponent >= 31) return uint16_t(sign | 0x7c00u);
    uint32_t half = sign | (uint32_t(exponent) << 10) | (mantissa >> 13);
    if (mantissa & 0x1000u) ++half;  // round half up; carries into the exponent correctly
    return uint16_t(half);
}

class ModelWriter {
public:
    explicit ModelWriter(const std::filesystem::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
    bool ok() const { return bool(out_); }

    void i32(int32_t v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
    void f32(float v) { out_.write(reinterpret_cast<const char*>(&v), sizeof v); }
    void bytes(std::string_view s) { out_.write(s.data(), std::streamsize(s.size())); }

    // ne in ggml order (fastest dimension first); data row-major in that order.
    void tensor(const std::string& name, std::vector<int32_t> ne, bool half, const std::vector<float>& data) {
        i32(int32_t(ne.size()));
        i32(int32_t(name.size()));
        i32(half ? 1 : 0);
        for (int32_t n : ne) i32(n);
        bytes(name);
        if (half) {
            std::vector<uint16_t> h(data.size());
            for (size_t i = 0; i < data.size(); ++i) h[i] = to_half(data[i]);
            out_.write(reinterpret_cast<const char*>(h.data()), std::streamsize(h.size() * 2));
        } else {
            out_.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size() * 4));
        }
    }

    void zeros(const std::string& name, std::vector<int32_t> ne, bool half) {
        size_t n = 1;
        for (int32_t d : ne) n *= size_t(d);
        tensor(name, std::move(ne), half, std::vector<float>(n, 0.0f));
    }
    void ones(const std::string& name, int32_t n) { tensor(name, {n}, false, std::vector<float>(size_t(n), 1.0f)); }

private:
    std::ofstream out_;
};

// One transformer block's tensors; weights() fills each projection.
using WeightFill = std::function<void(ModelWriter&, const std::string&, std::vector<int32_t>, bool)>;

void write_block(ModelWriter& w, const std::string& prefix, bool cross, int n_state, const WeightFill& weights) {
    for (const char* part : cross ? std::vector<const char*>{"attn", "cross_attn"} : std::vector<const char*>{"attn"}) {
        const std::string p = prefix + part;
        w.ones(p + "_ln.weight", n_state);
        w.zeros(p + "_ln.bias", {n_state}, false);
        weights(w, p + ".query.weight", {n_state, n_state}, true);
        w.zeros(p + ".query.bias", {n_state}, false);
        weights(w, p + ".key.weight", {n_state, n_state}, true);
        weights(w, p + ".value.weight", {n_state, n_state}, true);
        w.zeros(p + ".value.bias", {n_state}, false);
        weights(w, p + ".out.weight", {n_state, n_state}, true);
        w.zeros(p + ".out.bias", {n_state}, false);
    }
    w.ones(prefix + "mlp_ln.weight", n_state);
    w.zeros(prefix + "mlp_ln.bias", {n_state}, false);
    weights(w, prefix + "mlp.0.weight", {n_state, 4 * n_state}, true);
    w.zeros(prefix + "mlp.0.bias", {4 * n_state}, false);
    weights(w, prefix + "mlp.2.weight", {4 * n_state, n_state}, true);
    w.zeros(prefix + "mlp.2.bias", {n_state}, false);
}

void zero_weights(ModelWriter& w, const std::string& name, std::vector<int32_t> ne, bool half) {
    w.zeros(name, std::move(ne), half);
}

int timestamp_token(double seconds) { return token_beg + int(std::lround(seconds / 0.02)); }

struct Plan {
    std::map<std::string, int> word_ids;
    // One entry per decoding step: the token that must win, and the
    // timestamp token that gets the weaker score (or -1).
    std::vector<std::pair<int, int>> steps;
    int language_token = 0;
};

Result<Plan> plan_script(const ModelScript& script) {
    Plan plan;
    const int lang_id = whisper_lang_id(script.language.c_str());
    if (lang_id < 0) return error("unknown script language: " + script.language);
    plan.language_token = token_sot + 1 + lang_id;
    if (script.segments.empty()) return error("a script needs at least one segment");
    if (script.segments.front().start > 1.0) return error("the first segment must start within 1 s");

    double last_time = -1;
    for (const auto& seg : script.segments) {
        if (seg.words.empty()) return error("every segment needs words");
        if (seg.start < last_time || seg.end <= seg.start || seg.end > 30.0)
            return error("segment times must increase within 30 s");
        plan.steps.push_back({timestamp_token(seg.start), -1});
        for (size_t i = 0; i < seg.words.size(); ++i) {
            const auto& word = seg.words[i];
            if (word.text.empty() || word.text == " ") return error("a word needs text");
            auto [it, added] = plan.word_ids.try_emplace(word.text, first_word_token + int(plan.word_ids.size()));
            int stamp = -1;
            if (i > 0) {
                if (word.start <= seg.words[i - 1].start || word.start < seg.start || word.start >= seg.end)
                    return error("word starts must increase inside their segment");
                stamp = timestamp_token(word.start);
            }
            plan.steps.push_back({it->second, stamp});
        }
        plan.steps.push_back({timestamp_token(seg.end), -1});
        last_time = seg.end;
    }
    plan.steps.push_back({token_eot, -1});
    if (plan.steps.size() > size_t(n_state - 1)) return error("script too long for the tiny model");
    if (first_word_token + int(plan.word_ids.size()) >= n_file_tokens) return error("too many distinct words");
    return plan;
}

}  // namespace

Status write_tiny_model(const std::filesystem::path& path, const ModelScript& script) {
    auto plan = TRY(plan_script(script));
    // Decoding conditioned on the previous window puts that window's tokens
    // (and one marker) before the prompt, shifting positions by exactly one
    // script length; directions repeat with that period so such windows
    // decode the same way. Step k is decided at position 2 + k.
    const int period = int(plan.steps.size());
    auto direction = [period](int position) { return 1 + (((position - 2) % period) + period) % period; };
  
    ModelWriter w(path);
    if (!w.ok()) return error("cannot write " + path.string());

    w.i32(0x67676d6c);
    for (int32_t v : {n_vocab, n_audio_ctx, n_state, 1, 1, n_text_ctx, n_state, 1, 1, n_mels, 1}) w.i32(v);

    w.i32(n_mels);
    w.i32(n_fft);
    for (int i = 0; i < n_mels * n_fft; ++i) w.f32(0.0f);

    std::vector<std::string> vocab(n_file_tokens);
    vocab[blank_token] = " ";
    for (const auto& [text, id] : plan.word_ids) vocab[size_t(id)] = text;
    w.i32(n_file_tokens);
    for (const auto& word : vocab) {
        w.i32(int32_t(word.size()));
        w.bytes(word);
    }

    // Encoder: all zero, its output never matters.
    w.zeros("encoder.positional_embedding", {n_state, n_audio_ctx}, false);
    w.zeros("encoder.conv1.weight", {3, n_mels, n_state}, true);
    w.zeros("encoder.conv1.bias", {1, n_state}, false);
    w.zeros("encoder.conv2.weight", {3, n_state, n_state}, true);
    w.zeros("encoder.conv2.bias", {1, n_state}, false);
    w.ones("encoder.ln_post.weight", n_state);
    w.zeros("encoder.ln_post.bias", {n_state}, false);

    auto block = [&](const std::string& prefix, bool cross) { write_block(w, prefix, cross, n_state, zero_weights); };
    block("encoder.blocks.0.", false);

    // Decoder positions: one Hadamard row per step of the script (row 0 is
    // not zero-mean, so it is never used).
    std::vector<float> pe(size_t(n_state) * n_text_ctx);
    for (int p = 0; p < n_text_ctx; ++p) {
        const int row = direction(p);
        for (int c = 0; c < n_state; ++c) pe[size_t(p) * n_state + c] = position_scale * hadamard(row, c);
    }
    w.tensor("decoder.positional_embedding", {n_state, n_text_ctx}, false, pe);

    // Tied embedding: logit(token) = dot(embedding(token), normalised state).
    // The normalised state at position p is the Hadamard row itself (norm^2
    // = n_state), so a weight of logit/n_state along a row gives that logit.
    std::vector<float> te(size_t(n_state) * n_vocab, 0.0f);
    auto add = [&](int token, int position, float logit) {
        const int row = direction(position);
        for (int c = 0; c < n_state; ++c) te[size_t(token) * n_state + c] += logit / n_state * hadamard(row, c);
    };
    // Detection compares only language tokens at position 0 (the start
    // token); elsewhere the engine suppresses them.
    add(plan.language_token, 0, primary_logit);
    for (size_t k = 0; k < plan.steps.size(); ++k) {
        const int position = int(k) + 2;
        add(plan.steps[k].first, position, primary_logit);
        if (plan.steps[k].second >= 0) add(plan.steps[k].second, position, timestamp_logit);
    }
    w.tensor("decoder.token_embedding.weight", {n_state, n_vocab}, true, te);
    w.ones("decoder.ln.weight", n_state);
    w.zeros("decoder.ln.bias", {n_state}, false);
    block("decoder.blocks.0.", true);

    if (!w.ok()) return error("cannot write " + path.string());
    return {};
}

Status write_random_base_model(const std::filesystem::path& path, unsigned seed) {
    constexpr int state = 512, layers = 6, heads = 8;
    ModelWriter w(path);
    if (!w.ok()) return error("cannot write " + path.string());
    std::mt19937 rng(seed);
    // Weights scaled by 1/sqrt(fan-in) keep activations in range through
    // the layers, as trained weights do.
    auto random = [&](ModelWriter& out, const std::string& name, std::vector<int32_t> ne, bool half) {
        size_t n = 1;
        for (int32_t d : ne) n *= size_t(d);
        std::normal_distribution<float> normal(0.0f, 1.0f / std::sqrt(float(ne[0])));
        std::vector<float> data(n);
        for (auto& v : data) v = normal(rng);
        out.tensor(name, std::move(ne), half, data);
    };

    w.i32(0x67676d6c);
    for (int32_t v : {n_vocab, n_audio_ctx, state, heads, layers, n_text_ctx, state, heads, layers, n_mels, 1}) w.i32(v);

    w.i32(n_mels);
    w.i32(n_fft);
    std::uniform_real_distribution<float> filter(0.0f, 0.01f);
    for (int i = 0; i < n_mels * n_fft; ++i) w.f32(filter(rng));

    w.i32(n_file_tokens);
    for (int i = 0; i < n_file_tokens; ++i) {
        const std::string word = i == blank_token ? " " : " w" + std::to_string(i);
        w.i32(int32_t(word.size()));
        w.bytes(word);
    }

    random(w, "encoder.positional_embedding", {state, n_audio_ctx}, false);
    random(w, "encoder.conv1.weight", {3, n_mels, state}, true);
    w.zeros("encoder.conv1.bias", {1, state}, false);
    random(w, "encoder.conv2.weight", {3, state, state}, true);
    w.zeros("encoder.conv2.bias", {1, state}, false);
    w.ones("encoder.ln_post.weight", state);
    w.zeros("encoder.ln_post.bias", {state}, false);
    for (int i = 0; i < layers; ++i) write_block(w, "encoder.blocks." + std::to_string(i) + ".", false, state, random);

    random(w, "decoder.positional_embedding", {state, n_text_ctx}, false);
    // The final norm adds a constant along dimension 0, where only the
    // special tokens (end of text, timestamps, ...) have weight, and
    // negative: random text tokens then win, so decoding runs to its token
    // budget as long speech would instead of ending after a token or two.
    constexpr float special_bias = 10.0f;
    auto embedding = [&](ModelWriter& out, const std::string& name, std::vector<int32_t> ne, bool half) {
        std::normal_distribution<float> normal(0.0f, 1.0f / std::sqrt(float(ne[0])));
        std::vector<float> data(size_t(ne[0]) * size_t(ne[1]));
        for (auto& v : data) v = normal(rng);
        for (int token = 0; token < ne[1]; ++token) data[size_t(token) * size_t(ne[0])] = token >= token_eot ? -1.0f : 0.0f;
        out.tensor(name, std::move(ne), half, data);
    };
    embedding(w, "decoder.token_embedding.weight", {state, n_vocab}, true);
    w.ones("decoder.ln.weight", state);
    std::vector<float> final_bias(state, 0.0f);
    final_bias[0] = special_bias;
    w.tensor("decoder.ln.bias", {state}, false, final_bias);
    for (int i = 0; i < layers; ++i) write_block(w, "decoder.blocks." + std::to_string(i) + ".", true, state, random);

    if (!w.ok()) return error("cannot write " + path.string());
    return {};
}

Result<ModelScript> parse_model_script(std::string_view json_text) {
    auto doc = nlohmann::json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return error("script is not a JSON object");
    ModelScript script;
    try {
        script.language = doc.value("language", std::string("en"));
        for (const auto& s : doc.at("segments")) {
            ScriptSegment seg;
            seg.start = s.at("start").get<double>();
            seg.end = s.at("end").get<double>();
            for (const auto& word : s.at("words")) seg.words.push_back({word.at(0).get<std::string>(), word.at(1).get<double>()});
            script.segments.push_back(std::move(seg));
        }
    } catch (const std::exception& e) {
        return error(std::string("bad script: ") + e.what());
    }
    return script;
}

}  // namespace qv::testing
