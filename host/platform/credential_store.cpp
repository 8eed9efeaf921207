/*
 * Stores, reads and deletes secrets in the desktop keyring, turning libsecret's asynchronous calls
 * into blocking ones with a time limit. The store checks the two key texts and hands out entries;
 * each entry operation builds a KeyringCall, starts the libsecret function with its cancellable,
 * callback and user data, waits, and passes the result to the matching finish function. The call
 * object must exist before the start and outlive the finish, because it owns the result.
 */
#include "host/platform/credential_store.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "host/core/utf8.h"

namespace qv {

namespace {

// DONT_MATCH_NAME: an item written by another tool with the same two
// attributes (secret-tool store, say) is the same entry.
const SecretSchema* token_schema() {
    static const SecretSchema schema = [] {
        // Zero-filling leaves the attribute after these two without a name, which ends the list
        // for libsecret.
        SecretSchema s{};
        s.name = "com.quorvane.transcription.Credential";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// How long a cancelled call may take to wind down before we stop waiting.
constexpr unsigned cancel_grace_ms = 2000;

struct ErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ValueDeleter {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

// One asynchronous libsecret call run to its end on a private main context
// of the calling thread (what libsecret's own blocking calls do), with a
// timer that cancels it.
class KeyringCall {
public:
    explicit KeyringCall(std::chrono::milliseconds timeout)
        : timeout_(timeout), context_(g_main_context_new()), cancellable_(g_cancellable_new()),
          outcome_(new Outcome) {
        // Asynchronous work started from now on reports to this context, so waiting does not run
        // the caller's own main loop. The push belongs to this thread, and so must the pop in the
        // destructor.
        g_main_context_push_thread_default(context_);
    }

    ~KeyringCall() {
        g_main_context_pop_thread_default(context_);
        if (outcome_->result) {
            g_object_unref(outcome_->result);
            delete outcome_;
        }
        // Without a result the call may still complete into outcome_ if the
        // context were ever iterated again; it is not, and the few bytes
        // stay allocated rather than risk a write into freed memory.
        g_object_unref(cancellable_);
        g_main_context_unref(context_);
    }

    KeyringCall(const KeyringCall&) = delete;
    KeyringCall& operator=(const KeyringCall&) = delete;

    GCancellable* cancellable() { return cancellable_; }
    GAsyncReadyCallback callback() { return &KeyringCall::on_done; }
    gpointer user_data() { return outcome_; }

    // The finished call's result, or the time-out text.
    Result<GAsyncResult*> wait() {
        GSource* timer = g_timeout_source_new(static_cast<guint>(timeout_.count()));
        g_source_set_callback(timer, &KeyringCall::on_timeout, this, nullptr);
        g_source_attach(timer, context_);
        // Each pass sleeps until a source fires. A time-out alone does not end the loop: the
        // cancelled call gets the grace period to deliver its result, so a limit of 300 ms may
        // return as late as about 2300 ms.
        while (!outcome_->result && !given_up_)
            g_main_context_iteration(context_, TRUE);
        // The timer may have removed itself by now; destroying it again does no harm, and the
        // unref drops the reference held since its creation.
        g_source_destroy(timer);
        g_source_unref(timer);
        if (grace_) {
            g_source_destroy(grace_);
            g_source_unref(grace_);
            grace_ = nullptr;
        }
        // A result that arrives after the time-out, even a successful one, is still reported as a
        // time-out.
        if (!outcome_->result || timed_out_)
            return Error{timeout_text()};
        return outcome_->result;
    }

    std::string timeout_text() const {
        return fmt::format("the Secret Service did not answer within {} ms", timeout_.count());
    }

private:
    // Kept on the heap apart from KeyringCall, so a completion callback has somewhere valid to
    // write even if the call was abandoned.
    struct Outcome {
        GAsyncResult* result = nullptr;
    };

    static void on_done(GObject*, GAsyncResult* result, gpointer data) {
        // GIO drops its own reference after the callback, so one is taken here for the finish
        // function to use later.
        static_cast<Outcome*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
    }

    static gboolean on_timeout(gpointer data) {
        auto* self = static_cast<KeyringCall*>(data);
        self->timed_out_ = true;
        // Cancelling is only a request; the operation still ends through on_done, and the second
        // timer limits how long that may take.
        g_cancellable_cancel(self->cancellable_);
        self->grace_ = g_timeout_source_new(cancel_grace_ms);
        g_source_set_callback(self->grace_, &KeyringCall::on_grace_over, self, nullptr);
        g_source_attach(self->grace_, self->context_);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_grace_over(gpointer data) {
        static_cast<KeyringCall*>(data)->given_up_ = true;
        return G_SOURCE_REMOVE;
    }

    std::chrono::milliseconds timeout_;
    GMainContext* context_;
    GCancellable* cancellable_;
    Outcome* outcome_;
    GSource* grace_ = nullptr;
    // The limit has passed and the call was cancelled; given_up_ means the grace period has run
    // out too.
    bool timed_out_ = false;
    bool given_up_ = false;
};

// We are the only ones cancelling, so a cancelled call (also one failing on
// a connection attempt an earlier time-out cancelled) is a time-out.
std::string describe(const GError* error, const KeyringCall& call) {
    if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return call.timeout_text();
    if (!error || !error->message || !*error->message)
        return "unknown Secret Service error";
    return utf8_lossy(error->message);
}

// libsecret takes attributes as C strings, so a text with an embedded zero byte would be cut there
// and name a different entry. That byte is valid UTF-8, hence its own test.
Status check_key_text(std::string_view what, std::string_view text) {
    if (text.empty())
        return Error{fmt::format("the {} is empty", what)};
    if (text.find('\0') != std::string_view::npos || !is_valid_utf8(text))
        return Error{fmt::format("the {} is not valid text", what)};
    return {};
}

class SecretServiceEntry : public CredentialEntry {
public:
    SecretServiceEntry(std::string service, std::string account, std::chrono::milliseconds timeout)
        : service_(std::move(service)), account_(std::move(account)), timeout_(timeout) {}

    Status set_secret(std::string_view secret) override {
        // Stored with its length so the token comes back byte for byte.
        ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        std::string label = fmt::format("{} ({})", service_, account_);
        KeyringCall call(timeout_);
        secret_password_store_binary(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                     call.cancellable(), call.callback(), call.user_data(), "service",
                                     service_.c_str(), "account", account_.c_str(), nullptr);
        GAsyncResult* result = TRY(call.wait());
        GError* raw = nullptr;
        // The temporary ErrorPtr lives to the end of the return expression, long enough for
        // describe to read the message, and then frees the error.
        if (!secret_password_store_finish(result, &raw))
            return Error{describe(ErrorPtr(raw).get(), call)};
        return {};
    }

    Result<std::optional<std::string>> get_secret() override {
        KeyringCall call(timeout_);
        secret_password_lookup(token_schema(), call.cancellable(), call.callback(), call.user_data(), "service",
                               service_.c_str(), "account", account_.c_str(), nullptr);
        GAsyncResult* result = TRY(call.wait());
        GError* raw = nullptr;
        ValuePtr value(secret_password_lookup_binary_finish(result, &raw));
        ErrorPtr error(raw);
        // A null value alone is no failure but means no matching entry, so the error is looked at
        // first.
        if (error)
            return Error{describe(error.get(), call)};
        if (!value)
            return std::optional<std::string>{};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        // Copied by length before value releases the memory, so zero bytes inside the secret
        // survive.
        return std::optional<std::string>(std::string(bytes, length));
    }

    Result<bool> delete_secret() override {
        KeyringCall call(timeout_);
        secret_password_clear(token_schema(), call.cancellable(), call.callback(), call.user_data(), "service",
                              service_.c_str(), "account", account_.c_str(), nullptr);
        GAsyncResult* result = TRY(call.wait());
        GError* raw = nullptr;
        // False covers both a failure and nothing to delete; only the error tells them apart.
        bool removed = secret_password_clear_finish(result, &raw);
        if (ErrorPtr error(raw); error)
            return Error{describe(error.get(), call)};
        return removed;
    }

private:
    std::string service_;
    std::string account_;
    std::chrono::milliseconds timeout_;
};

class SecretServiceStore : public CredentialStore {
public:
    explicit SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    Result<std::unique_ptr<CredentialEntry>> entry(std::string_view service, std::string_view account) override {
        TRY(check_key_text("service name", service));
        TRY(check_key_text("account name", account));
        // The entry gets its own copies of the texts and the limit, so it does not depend on the
        // store or the views staying alive.
        return std::unique_ptr<CredentialEntry>(
            new SecretServiceEntry(std::string(service), std::string(account), timeout_));
    }

private:
    std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store(std::chrono::milliseconds timeout) {
    return std::make_shared<SecretServiceStore>(timeout);
}

}  // namespace qv
