/*
 * Runs a local language model on the CPU through llama.cpp: it loads the model, turns chat
 * messages into prompt tokens, reads them into the context and draws new text one token at a time.
 * A run goes load(), then reset(), feed() and generate(), where generate() samples from the output
 * that the last decoded token left behind. The context's memory and position_ must move together,
 * because the checks for free room rest on position_. Text under a grammar uses a sampler chain
 * that can't draw an end token, so there only the stop suffix marks it complete. Steps can be
 * written to a trace, one JSON object per line.
 */
#include "programs/summarize/engine.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "llama.h"

namespace qv::summarize {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Low temperature keeps the summary close to the text; the fixed seed makes
// a run repeatable.
constexpr int top_k = 40;
constexpr float top_p = 0.95f;
constexpr float temperature = 0.3f;
constexpr int penalty_window = 64;
// Tokens drawn within the window have a positive logit divided by this and a negative one
// multiplied: 2.2 becomes 2.0, and -1.0 becomes -1.1.
constexpr float penalty_repeat = 1.1f;
constexpr uint32_t seed = 20240917;

// The engine's own chatter stays out of the error output the host reads for
// progress; only its errors pass, one line at a time.
void log_errors(ggml_log_level level, const char* text, void*) {
    static std::mutex mutex;
    static std::string line;
    static bool error_line = false;
    std::lock_guard lock(mutex);
    // A continuation carries no level of its own, so it keeps the verdict on the message it
    // continues.
    if (level != GGML_LOG_LEVEL_CONT)
        error_line = level == GGML_LOG_LEVEL_ERROR;
    if (!error_line || !text)
        return;
    // Text without a newline waits here for the rest of its line; empty lines are dropped.
    line += text;
    for (size_t end; (end = line.find('\n')) != std::string::npos; line.erase(0, end + 1))
        if (end > 0)
            std::fprintf(stderr, "engine: %.*s\n", int(end), line.c_str());
}

void init_backend() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Set before the backend starts, so that its start-up messages pass through the filter
        // too.
        llama_log_set(log_errors, nullptr);
        llama_backend_init();
    });
}

struct ChainFree {
    void operator()(llama_sampler* sampler) const { llama_sampler_free(sampler); }
};
using Sampler = std::unique_ptr<llama_sampler, ChainFree>;

// The samplers run in the order added. The bans come first, so a banned token can't take one of
// the top-k places, and the penalties then touch only the 40 survivors. The last step makes the
// draw and sets the selected index that generate() reads. The chain owns its samplers, so freeing
// it frees them.
Sampler make_chain(const std::vector<llama_logit_bias>& banned, int n_vocab) {
    Sampler chain(llama_sampler_chain_init(llama_sampler_chain_default_params()));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_logit_bias(n_vocab, int32_t(banned.size()), banned.data()));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(top_k));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_penalties(penalty_window, penalty_repeat, 0.0f, 0.0f));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(top_p, 1));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(temperature));
    llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(seed));
    return chain;
}

// Where a byte stream stands in UTF-8: continuation bytes still due and the
// range the next one must fall in. A byte-level vocabulary can draw any
// byte, and the grammar takes a stray lead byte for the start of a character.
struct Utf8State {
    int remaining = 0;
    unsigned char low = 0x80, high = 0xBF;

    // Returns false at the first byte that can't continue valid UTF-8, with the state already
    // partly moved; callers that only want to test a token use a copy. True may still leave a
    // character open, since one character can be split over several tokens: E2 leaves two bytes
    // due, and 82 AC in the next token complete it.
    bool advance(std::string_view bytes) {
        for (unsigned char c : bytes) {
            if (remaining > 0) {
                if (c < low || c > high)
                    return false;
                --remaining;
                // The narrowed range holds only for the first continuation byte; later ones may be
                // anything from 80 to BF.
                low = 0x80;
                high = 0xBF;
            } else if (c >= 0x80) {
                // C0, C1 and F5 upwards never start a character. The narrowed ranges after E0 and
                // F0 reject overlong forms, after ED surrogates, and after F4 values above
                // U+10FFFF.
                if (c >= 0xC2 && c <= 0xDF)
                    remaining = 1;
                else if (c == 0xE0)
                    remaining = 2, low = 0xA0;
                else if (c == 0xED)
                    remaining = 2, high = 0x9F;
                else if (c >= 0xE1 && c <= 0xEF)
                    remaining = 2;
                else if (c == 0xF0)
                    remaining = 3, low = 0x90;
                else if (c == 0xF4)
                    remaining = 3, high = 0x8F;
                else if (c >= 0xF1 && c <= 0xF3)
                    remaining = 3;
                else
                    return false;
            }
        }
        return true;
    }
};

// An empty suffix never matches; otherwise a request without one would stop after its first token.
bool ends_with(std::string_view text, std::string_view suffix) {
    return !suffix.empty() && text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

struct Engine::State {
    llama_model* model = nullptr;
    llama_context* ctx = nullptr;
    const llama_vocab* vocab = nullptr;
    int n_vocab = 0;
    int n_batch = 0;
    // Free text may end with an end-of-generation token; text under a grammar
    // ends where the grammar does, so no control token is ever drawn there.
    Sampler free_chain;
    Sampler strict_chain;
    // Scratch space for fill(), reused at each step to avoid allocating an entry per vocabulary
    // token again.
    std::vector<llama_token_data> candidates;
    std::vector<std::string> pieces;  // each token's text
    std::ofstream trace;

    // The context refers to the model, so it goes first. Either may be null when load() gives up
    // halfway.
    ~State() {
        if (ctx)
            llama_free(ctx);
        if (model)
            llama_model_free(model);
    }

    void record(const nlohmann::json& step) {
        if (trace.is_open())
            trace << step.dump() << '\n';
    }

    // Builds a fresh candidate list from the raw logits. The result points into the shared vector,
    // so the next call overwrites it; a new one is needed after each chain run, because the
    // samplers reorder, trim and change the entries.
    llama_token_data_array fill(const float* logits) {
        candidates.resize(size_t(n_vocab));
        for (int id = 0; id < n_vocab; ++id)
            candidates[size_t(id)] = {id, logits[id], 0.0f};
        return {candidates.data(), candidates.size(), -1, false};
    }
};

Engine::Engine(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because destroying the state needs its complete type.
Engine::~Engine() = default;

Result<std::unique_ptr<Engine>> Engine::load(const fs::path& model, const EngineSettings& settings) {
    std::error_code ec;
    if (!fs::is_regular_file(model, ec))
        return Error{"the summary model " + model.string() + " does not exist"};
    init_backend();
    auto state = std::make_unique<State>();
    llama_model_params model_params = llama_model_default_params();
    model_params.n_gpu_layers = 0;
    state->model = llama_model_load_from_file(model.c_str(), model_params);
    if (!state->model)
        return Error{"the summary model " + model.string() + " could not be read: it is damaged or of an unknown kind"};
    state->vocab = llama_model_get_vocab(state->model);
    state->n_vocab = llama_vocab_n_tokens(state->vocab);
    state->pieces.resize(size_t(state->n_vocab));
    // Every piece is rendered once, so checking a token in generate() is a plain lookup. Control
    // tokens render as nothing and keep an empty piece.
    for (llama_token id = 0; id < state->n_vocab; ++id) {
        char buffer[256];
        int n = llama_token_to_piece(state->vocab, id, buffer, sizeof buffer, 0, false);
        if (n > 0)
            state->pieces[size_t(id)].assign(buffer, size_t(n));
    }

    llama_context_params ctx_params = llama_context_default_params();
    int trained = llama_model_n_ctx_train(state->model);
    // The context never exceeds the length the model was trained on, when the model states one: a
    // limit of 8192 with a model trained on 4096 gives 4096.
    ctx_params.n_ctx = trained > 0 ? std::min<uint32_t>(settings.max_context, uint32_t(trained)) : settings.max_context;
    ctx_params.n_batch = std::min<uint32_t>(ctx_params.n_ctx, 2048);
    ctx_params.n_ubatch = std::min<uint32_t>(ctx_params.n_batch, 512);
    ctx_params.n_threads = int32_t(settings.threads);
    ctx_params.n_threads_batch = int32_t(settings.threads);
    ctx_params.no_perf = true;
    state->ctx = llama_init_from_model(state->model, ctx_params);
    if (!state->ctx)
        return Error{"the engine could not be set up for " + model.string()};
    state->n_batch = int(ctx_params.n_batch);

    // Both lists ban control tokens. The first also bans the end-of-generation tokens and serves
    // text under a grammar; the second leaves them free, so plain text can end by itself.
    std::vector<llama_logit_bias> controls, controls_but_end;
    for (llama_token id = 0; id < state->n_vocab; ++id) {
        if (!llama_vocab_is_control(state->vocab, id) && !llama_vocab_is_eog(state->vocab, id))
            continue;
        controls.push_back({id, -INFINITY});
        if (!llama_vocab_is_eog(state->vocab, id))
            controls_but_end.push_back({id, -INFINITY});
    }
    state->free_chain = make_chain(controls_but_end, state->n_vocab);
    state->strict_chain = make_chain(controls, state->n_vocab);

    if (settings.trace) {
        state->trace.open(*settings.trace, std::ios::trunc);
        if (!state->trace)
            return Error{"cannot write the trace " + settings.trace->string()};
        state->record({{"op", "start"}, {"model", model.string()}, {"n_ctx", ctx_params.n_ctx},
                       {"n_batch", ctx_params.n_batch}, {"n_ubatch", ctx_params.n_ubatch},
                       {"threads", settings.threads}});
    }
    return std::unique_ptr<Engine>(new Engine(std::move(state)));
}

int Engine::context_size() const { return int(llama_n_ctx(state_->ctx)); }

Tokens Engine::tokenize(std::string_view text) const {
    Tokens tokens(text.size() + 8);
    // The last two flags add no start token and read control-token spellings as ordinary
    // characters, so a "<|im_end|>" inside the text can't close the chat turn.
    int n = llama_tokenize(state_->vocab, text.data(), int32_t(text.size()), tokens.data(), int32_t(tokens.size()),
                           false, false);
    // A negative result is the needed count with its sign turned, so the second call has exactly
    // enough room.
    if (n < 0) {
        tokens.resize(size_t(-n));
        n = llama_tokenize(state_->vocab, text.data(), int32_t(text.size()), tokens.data(), int32_t(tokens.size()),
                           false, false);
    }
    tokens.resize(size_t(std::max(n, 0)));
    return tokens;
}

std::string Engine::detokenize(const Tokens& tokens) const {
    std::string out;
    char buffer[256];
    for (Token token : tokens) {
        int n = llama_token_to_piece(state_->vocab, token, buffer, sizeof buffer, 0, false);
        if (n > 0)
            out.append(buffer, size_t(n));
    }
    return out;
}

// Renders the chat with a marker standing where the body belongs and splits it there, so the
// framing and the body can be tokenized under different rules. The first occurrence counts, so the
// marker must not appear in earlier text.
Result<PromptFrame> Engine::frame(const std::vector<ChatMessage>& messages, std::string_view body_marker,
                                  std::string_view assistant_start) const {
    std::vector<llama_chat_message> chat;
    size_t length = 0;
    for (const auto& message : messages) {
        chat.push_back({message.role.c_str(), message.content.c_str()});
        length += message.content.size() + message.role.size();
    }
    const char* tmpl = llama_model_chat_template(state_->model, nullptr);
    if (!tmpl)
        tmpl = "chatml";
    std::string rendered(2 * length + 256, '\0');
    int n = llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, rendered.data(), int32_t(rendered.size()));
    // The return value is the full length even when the buffer was too small, so one retry is
    // enough.
    if (n > int(rendered.size())) {
        rendered.resize(size_t(n));
        n = llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, rendered.data(), int32_t(rendered.size()));
    }
    if (n < 0)
        return Error{"the model's chat template is not one the engine knows"};
    rendered.resize(size_t(n));
    size_t at = rendered.find(body_marker);
    if (at == std::string::npos)
        return Error{"the chat template lost the prompt's content"};
    // The framing is ours: its control-token texts are read as control tokens.
    auto special = [&](const std::string& text) {
        Tokens tokens(text.size() + 8);
        int count = llama_tokenize(state_->vocab, text.data(), int32_t(text.size()), tokens.data(),
                                   int32_t(tokens.size()), false, true);
        tokens.resize(size_t(std::max(count, 0)));
        return tokens;
    };
    PromptFrame frame;
    frame.before = special(rendered.substr(0, at));
    // The assistant's opening words are joined before tokenizing, so tokens may form across the
    // seam with the template's text.
    frame.after = special(rendered.substr(at + body_marker.size()) + std::string(assistant_start));
    return frame;
}

// Empties the context for a new prompt. The statistics go on adding up, and generate() resets its
// sampler chain itself.
void Engine::reset() {
    llama_memory_clear(llama_get_memory(state_->ctx), true);
    position_ = 0;
    state_->record({{"op", "reset"}});
}

Status Engine::feed(const Tokens& tokens) {
    if (tokens.empty())
        return {};
    // Tested for the whole prompt before anything is decoded, so a prompt that is too long leaves
    // the context as it was. One that fills it exactly is accepted, but generate() then has no
    // room for a token.
    if (position_ + int(tokens.size()) > context_size())
        return Error{"the prompt does not fit the model's context"};
    state_->record({{"op", "feed"}, {"tokens", tokens}});
    auto started = Clock::now();
    // One decode takes at most n_batch tokens: with 2048, a prompt of 5000 goes in as 2048, 2048
    // and 904.
    for (size_t at = 0; at < tokens.size(); at += size_t(state_->n_batch)) {
        size_t count = std::min(tokens.size() - at, size_t(state_->n_batch));
        llama_batch batch = llama_batch_get_one(const_cast<Token*>(tokens.data() + at), int32_t(count));
        if (int rc = llama_decode(state_->ctx, batch); rc != 0)
            return Error{"the engine failed to read the prompt (" + std::to_string(rc) + ")"};
        // Advanced batch by batch, so after a failure it still counts the batches that went in.
        position_ += int(count);
    }
    stats_.prompt_tokens += tokens.size();
    stats_.prompt_time += Clock::now() - started;
    return {};
}

// Each step draws a token, checks it, appends it and decodes it, which yields the logits for the
// next step. Needs a feed() since the last reset(), as the first draw uses the prompt's last
// output.
Result<Generation> Engine::generate(const GenerateRequest& request) {
    State& s = *state_;
    Sampler grammar;
    if (request.grammar) {
        // Built anew for each call, so it starts at the rule "root", which the grammar text must
        // define.
        grammar.reset(llama_sampler_init_grammar(s.vocab, request.grammar->c_str(), "root"));
        if (!grammar)
            return Error{"the output grammar does not read"};
    }
    llama_sampler* chain = request.grammar ? s.strict_chain.get() : s.free_chain.get();
    // Clears the penalty history and restarts the random sequence, so earlier calls don't
    // influence this one.
    llama_sampler_reset(chain);

    auto started = Clock::now();
    Generation out;
    Utf8State utf8;
    // Whether a token may follow the text so far: always for free text; under
    // a grammar only when the grammar takes it and the text stays UTF-8.
    auto fits = [&](llama_token token) {
        if (!grammar)
            return true;
        // A copy, because the token is only being tried; utf8 itself moves once the token is
        // accepted.
        Utf8State probe = utf8;
        if (!probe.advance(s.pieces[size_t(token)]))
            return false;
        llama_token_data single{token, 0.0f, 0.0f};
        llama_token_data_array one{&single, 1, -1, false};
        // Applying the grammar doesn't advance it: it only sets the logit of a token it refuses to
        // minus infinity.
        llama_sampler_apply(grammar.get(), &one);
        return !std::isinf(single.logit);
    };
    int produced = 0;
    for (; produced < request.max_tokens; ++produced) {
        // A drawn token must also be decoded, and a full context has no place for it.
        if (position_ >= context_size())
            break;
        const float* logits = llama_get_logits_ith(s.ctx, -1);
        if (!logits)
            return Error{"the engine gave no output to sample"};
        llama_token_data_array candidates = s.fill(logits);
        llama_sampler_apply(chain, &candidates);
        llama_token token = candidates.data[candidates.selected].id;
        // Most draws already fit; checking the one drawn spares running the
        // grammar over the whole vocabulary at every step.
        if (!fits(token)) {
            // The first draw left the list trimmed and reordered, so the second starts again from
            // the full vocabulary. The logits are still valid, as nothing has been decoded since.
            candidates = s.fill(logits);
            for (size_t i = 0; i < candidates.size; ++i) {
                Utf8State probe = utf8;
                if (!probe.advance(s.pieces[size_t(candidates.data[i].id)]))
                    candidates.data[i].logit = -INFINITY;
            }
            llama_sampler_apply(grammar.get(), &candidates);
            llama_sampler_apply(chain, &candidates);
            // The draw can land on a refused token when nothing else is left, for example once the
            // grammar is finished and the strict chain bans the end tokens.
            if (candidates.selected < 0 || std::isinf(candidates.data[candidates.selected].logit))
                return Error{"no token fits the output grammar"};
            token = candidates.data[candidates.selected].id;
        }
        // The end token is not appended, decoded or counted.
        if (llama_vocab_is_eog(s.vocab, token)) {
            out.complete = true;
            break;
        }
        llama_sampler_accept(chain, token);
        if (grammar)
            llama_sampler_accept(grammar.get(), token);
        const std::string& piece = s.pieces[size_t(token)];
        utf8.advance(piece);
        out.text += piece;
        out.tokens.push_back(token);
        // Decoded before the stop test, so the context holds all of out.tokens and a later feed()
        // continues right after them.
        llama_batch batch = llama_batch_get_one(&token, 1);
        if (int rc = llama_decode(s.ctx, batch); rc != 0)
            return Error{"the engine failed while writing (" + std::to_string(rc) + ")"};
        ++position_;
        if (ends_with(out.text, request.stop_suffix)) {
            out.complete = true;
            // The break skips the loop's own increment: when the fifth token completes the suffix,
            // produced is still 4.
            ++produced;
            break;
        }
    }
    s.record({{"op", "generate"}, {"tokens", produced}});
    stats_.generated_tokens += size_t(produced);
    stats_.generate_time += Clock::now() - started;
    return out;
}

unsigned default_threads() {
    // One thread per core: a second one on a hyper-thread only competes for
    // the same memory bandwidth.
    std::set<std::string> cores;
    // The count stops at the first processor without both files. Core numbers repeat from package
    // to package, so the pair identifies a core: eight logical processors on four cores give four
    // entries.
    for (unsigned cpu = 0;; ++cpu) {
        fs::path base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology";
        std::ifstream package(base / "physical_package_id"), core(base / "core_id");
        std::string p, c;
        if (!(package >> p) || !(core >> c))
            break;
        cores.insert(p + ":" + c);
    }
    // hardware_concurrency() may return 0 when the number is unknown.
    unsigned logical = std::max(1u, std::thread::hardware_concurrency());
    unsigned threads = cores.empty() ? logical : std::min<unsigned>(logical, unsigned(cores.size()));
    // The same cap the speech engine takes, for a machine shared with others.
    if (const char* cap = std::getenv("QV_ENGINE_THREADS")) {
        unsigned wanted = 0;
        std::string_view text(cap);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), wanted);
        // The whole text must be a positive number, so "4x" and "0" are ignored. The cap can only
        // lower the count: 16 on an eight-core machine leaves 8.
        if (ec == std::errc() && end == text.data() + text.size() && wanted > 0)
            threads = std::min(threads, wanted);
    }
    return threads;
}

}  // namespace qv::summarize
