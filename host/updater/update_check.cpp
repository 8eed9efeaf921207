/*
 * Asks an update service for a newer release and returns the answer as JSON. The command handler
 * reads the arguments, and check_for_updates settles the cases that need no request before
 * ask_service sends one. The reply is parsed, its version compared, its signature verified and its
 * signed payload read, in that order, and then the user's skip and reminder settings are applied.
 * The resulting offer replaces pending_release in the shared state, and the downloaded installer
 * path is dropped unless the offer is still for the same installer. Each of these two values has
 * its own lock.
 */
#include "host/updater/update_check.h"

#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "host/core/json_reader.h"
#include "host/core/log.h"
#include "host/core/rfc3339.h"
#include "host/core/utf8.h"
#include "host/shell/settings.h"
#include "host/shell/support_log.h"
#include "host/shell/system_info.h"
#include "host/updater/signature.h"
#include "host/updater/url_policy.h"
#include "host/updater/versions.h"

namespace qv {

namespace {

// A hostile or broken service cannot make the host hold more than this.
constexpr size_t max_response_bytes = 4 * 1024 * 1024;

// Keeps the status apart from the body so that a status already received survives a broken
// download. When body is empty, body_error says why.
struct HttpAnswer {
    long status = 0;
    std::optional<std::string> body;  // none when the body could not be read
    std::string body_error;
};

// Frees the handle and the header list on every way out of post_json. libcurl does not copy the
// list, so it has to live until the transfer ends. Do not copy this struct: both copies would free
// the same pointers.
struct CurlHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle() {
        curl_slist_free_all(headers);
        if (curl)
            curl_easy_cleanup(curl);
    }
};

struct BodySink {
    std::string data;
    // Tells a stop caused by the size limit from other transfer errors, which libcurl's result
    // code alone would not explain.
    bool too_large = false;
};

// libcurl calls this for each piece of the body. Returning fewer bytes than it was given makes
// libcurl end the transfer with an error. The limit is tested before appending, so a body of
// exactly 4194304 bytes passes and one more byte stops it.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    size_t n = size * count;
    if (sink->data.size() + n > max_response_bytes) {
        sink->too_large = true;
        return 0;
    }
    sink->data.append(data, n);
    return n;
}

// Global setup must not be run by several threads at once in older libcurl builds. call_once makes
// concurrent first checks wait for a single setup.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returns an error only when setup fails or no HTTP status arrived. Once there is a status, later
// trouble is reported through body_error, and the caller decides which problem matters more.
Result<HttpAnswer> post_json(const UpdateUrl& url, const std::string& body, const UpdateCheckOptions& options) {
    init_curl_once();
    CurlHandle handle;
    if (!handle.curl)
        return error("Failed to initialize HTTP client: could not create a libcurl handle");
    handle.headers = curl_slist_append(nullptr, "Content-Type: application/json");
    char error_buffer[CURL_ERROR_SIZE] = {};
    BodySink sink;
    CURL* c = handle.curl;
    // Kept in a named local so that whatever it owns lives through curl_easy_perform.
    CurlUrl bound = TRY_PREFIX("Failed to initialize HTTP client: ", bind_update_url(c, url));
    // The chain stops at the first refused option, and no request is sent in that case. libcurl
    // keeps the pointer given to CURLOPT_POSTFIELDS rather than copying the body, so body must
    // stay alive until the transfer is over. CURLOPT_NOSIGNAL keeps timeouts from using signals,
    // which would disturb a program with several threads.
    bool set_ok = curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_HTTPHEADER, handle.headers) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count())) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    if (set_ok && options.ca_file)
        set_ok = curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str()) == CURLE_OK;
    // The header list needs its own test: curl_slist_append returns null on failure, and libcurl
    // accepts a null list as "no custom headers".
    if (!set_ok || !handle.headers)
        return error("Failed to initialize HTTP client: libcurl refused an option");

    CURLcode code = curl_easy_perform(c);
    HttpAnswer answer;
    // Read even after a failed transfer. It stays 0 when no response arrived, which the test below
    // uses to tell a failed request from a failed body.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    // libcurl does not fill the buffer for every error, so the general text for the code stands in
    // when it is empty.
    std::string cause = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    // A timeout while connecting ends here. A timeout halfway through the body of a 200 reply does
    // not: it goes on with status 200, no body and the cause in body_error.
    if (code != CURLE_OK && answer.status == 0)
        return error("Update check request failed: " + cause);
    if (code == CURLE_OK) {
        answer.body = std::move(sink.data);
    } else {
        answer.body_error =
            sink.too_large ? "response body larger than " + std::to_string(max_response_bytes) + " bytes" : cause;
    }
    return answer;
}

// Checks the shape of every entry but keeps only the count. A single malformed entry therefore
// fails the whole response, although installer-only releases do not use the list. A missing or
// null list counts as zero.
Result<size_t> read_artifacts(const JsonRecordReader& reader) {
    const JsonValue* list = TRY(reader.find("artifacts"));
    if (!list || list->is_null())
        return size_t{0};
    if (!list->is_array())
        return reader.invalid("artifacts", "expected an array, found " + describe_json_value(*list));
    for (const auto& entry : *list) {
        auto artifact = TRY(reader.nested(entry, "struct UpdateArtifact"));
        TRY(artifact.required<std::string>("name"));
        TRY(artifact.required<std::string>("url"));
        TRY(artifact.required<std::string>("sha256"));
        TRY(artifact.nullable<uint64_t>("size"));
        for (const char* key : {"package_type", "relative_path", "role", "from_version", "to_version"})
            TRY(artifact.nullable<std::string>(key));
        const JsonValue* paths = TRY(artifact.find("remove_paths"));
        if (paths && !paths->is_null()) {
            if (!paths->is_array())
                return artifact.invalid("remove_paths", "expected an array, found " + describe_json_value(*paths));
            for (const auto& path : *paths)
                if (!path.is_string())
                    return artifact.invalid("remove_paths", "expected a string, found " + describe_json_value(path));
        }
    }
    return list->size();
}

// The fields ApiRelease and SignedUpdatePayload share.
struct ReleaseFields {
    std::string version;
    // Filled only from the signed payload; for the release record the reader is told to leave it
    // out.
    std::optional<std::string> channel;
    std::optional<bool> mandatory;
    std::optional<std::string> min_supported_version;
    std::optional<std::string> release_notes;
    std::optional<std::string> installer_url;
    std::optional<std::string> installer_sha256;
    std::optional<uint64_t> installer_size;
    std::optional<std::string> installer_file_name;
    size_t artifact_count = 0;
};

Result<ReleaseFields> read_release_fields(const JsonRecordReader& r, bool with_channel) {
    ReleaseFields f;
    f.version = TRY(r.required<std::string>("version"));
    if (with_channel)
        f.channel = TRY(r.nullable<std::string>("channel"));
    f.mandatory = TRY(r.nullable<bool>("mandatory"));
    f.min_supported_version = TRY(r.nullable<std::string>("min_supported_version"));
    f.release_notes = TRY(r.nullable<std::string>("release_notes"));
    f.installer_url = TRY(r.nullable<std::string>("installer_url"));
    f.installer_sha256 = TRY(r.nullable<std::string>("installer_sha256"));
    f.installer_size = TRY(r.nullable<uint64_t>("installer_size"));
    f.installer_file_name = TRY(r.nullable<std::string>("installer_file_name"));
    f.artifact_count = TRY(read_artifacts(r));
    return f;
}

// signed_payload holds JSON as text inside JSON. It has to stay exactly as received, because the
// signature covers its bytes and writing it out again could change spacing or key order.
struct ApiRelease {
    ReleaseFields fields;
    std::string signed_payload;
    std::string signature;
    std::optional<std::string> public_key_id;
};

struct ApiCheckResponse {
    bool available = false;
    std::optional<std::string> reason;
    std::optional<std::string> current_version;
    std::optional<std::string> channel;
    std::optional<ApiRelease> release;
};

Result<ApiCheckResponse> read_check_response(std::string_view body) {
    // The reader is given the document's root and address, so doc stays in scope until the values
    // have been copied into response.
    auto doc = TRY(parse_json_document(body));
    auto r = TRY(JsonRecordReader::open(doc.root(), "struct ApiCheckResponse", &doc));
    ApiCheckResponse response;
    response.available = TRY(r.required<bool>("available"));
    response.reason = TRY(r.nullable<std::string>("reason"));
    response.current_version = TRY(r.nullable<std::string>("current_version"));
    response.channel = TRY(r.nullable<std::string>("channel"));
    // A release beside "available": false is never used, so it is not read.
    if (!response.available)
        return response;
    const JsonValue* release = TRY(r.find("release"));
    // Not an error at this point: ask_service reports an available update without a release in its
    // own words, without the "Invalid update response format" prefix.
    if (!release || release->is_null())
        return response;
    auto rr = TRY(r.nested(*release, "struct ApiRelease"));
    ApiRelease out;
    out.fields = TRY(read_release_fields(rr, false));
    out.signed_payload = TRY(rr.required<std::string>("signed_payload"));
    out.signature = TRY(rr.required<std::string>("signature"));
    out.public_key_id = TRY(rr.nullable<std::string>("public_key_id"));
    response.release = std::move(out);
    return response;
}

// Called only after the signature over this text has been verified. It reads the same fields as
// the release record, plus the channel.
Result<ReleaseFields> read_signed_payload(std::string_view text) {
    auto doc = TRY(parse_json_document(text));
    auto r = TRY(JsonRecordReader::open(doc.root(), "struct SignedUpdatePayload", &doc));
    return read_release_fields(r, true);
}

template <class T>
Json json_or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Tests whether the signed value is present, not what it holds: a signed size of 0 wins over an
// unsigned 500. Used just for the size and the release notes.
template <class T>
std::optional<T> either(const std::optional<T>& signed_value, const std::optional<T>& release_value) {
    return signed_value ? signed_value : release_value;
}

// release is set only together with available = true. In the other outcomes reason may say why,
// but it can be empty when the service says "not available" without giving one.
struct CheckOutcome {
    bool available = false;
    std::optional<std::string> reason;
    std::string current_version;
    std::string channel;
    std::optional<Json> release;
};

Json outcome_json(const CheckOutcome& o) {
    Json out = Json::object();
    out["available"] = o.available;
    out["reason"] = json_or_null(o.reason);
    out["current_version"] = o.current_version;
    out["channel"] = o.channel;
    out["release"] = o.release ? *o.release : Json(nullptr);
    return out;
}

// Expects a verified payload whose version already matches the release. It turns the two sets of
// fields into the JSON that is stored as the pending release and returned to the caller.
Result<Json> build_release_info(const ApiRelease& release, const ReleaseFields& signed_fields,
                                const std::string& request_channel, const std::string& key_id) {
    const ReleaseFields& unsigned_fields = release.fields;
    // Counts the signed list if it has entries, otherwise the unsigned one. With 0 signed and 3
    // unsigned entries, the warning reports 3. The count serves the log only.
    size_t legacy = signed_fields.artifact_count ? signed_fields.artifact_count : unsigned_fields.artifact_count;
    if (legacy)
        log::warn("[updater] ignoring {} legacy artifact entries for installer-only release {}", legacy,
                  unsigned_fields.version);
    auto installer_url = trimmed_non_empty(signed_fields.installer_url);
    if (!installer_url)
        return error("Signed release payload is missing installer_url");
    auto installer_sha256 = trimmed_non_empty(signed_fields.installer_sha256);
    if (!installer_sha256)
        return error("Signed release payload is missing installer_sha256");
    // The file name decides how the installer is started, and mandatory and
    // the oldest supported version decide what the user may put off: none of
    // them may come from the unsigned part of the answer. Without a signed
    // name the download takes it from the signed address.
    auto file_name = trimmed_non_empty(signed_fields.installer_file_name);
    // A valid signature does not exempt the address from the URL rules. Only the check matters
    // here, so the parsed result is dropped.
    TRY(validate_update_url(*installer_url, "installer"));

    // May come from the unsigned part when the signed payload has no size. The same value is
    // reported as installer_size and as the estimated download.
    auto size = either(signed_fields.installer_size, unsigned_fields.installer_size);
    Json info = Json::object();
    // Taken from the unsigned fields, but ask_service has already required it to equal the signed
    // version.
    info["version"] = unsigned_fields.version;
    info["channel"] = signed_fields.channel.value_or(request_channel);
    // A payload that does not say is treated as not mandatory, which lets the user skip or
    // postpone it.
    info["mandatory"] = signed_fields.mandatory.value_or(false);
    info["min_supported_version"] = json_or_null(signed_fields.min_supported_version);
    info["release_notes"] = either(signed_fields.release_notes, unsigned_fields.release_notes).value_or("");
    info["installer_url"] = *installer_url;
    info["installer_sha256"] = *installer_sha256;
    info["installer_size"] = json_or_null(size);
    info["installer_file_name"] = json_or_null(file_name);
    info["artifacts"] = Json::array();
    info["signed_payload"] = release.signed_payload;
    info["signature"] = release.signature;
    // The id actually used for verification, so it reads "default" where the service sent none.
    info["public_key_id"] = key_id;
    info["delivery_mode"] = "installer_only";
    info["estimated_download_bytes"] = json_or_null(size);
    info["delivery_reason"] = "installer_only";
    return info;
}

// A missing or unreadable time counts as already past, so a damaged setting cannot hide updates
// for good.
bool remind_time_pending(const std::optional<std::string>& remind_after) {
    if (!remind_after)
        return false;
    auto when = parse_rfc3339(*remind_after);
    if (!when.ok())
        return false;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    // Splits the clock into whole seconds and a remainder below one second, to match the parsed
    // time. Seconds decide first and nanoseconds only break a tie: with equal seconds, a reminder
    // at 500 ns is pending while now is at 400 ns and no longer pending at 500 ns.
    auto now_seconds = std::chrono::floor<std::chrono::seconds>(now);
    int64_t now_nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - now_seconds).count();
    if (when->unix_seconds != now_seconds.count())
        return when->unix_seconds > now_seconds.count();
    return static_cast<int64_t>(when->nanos) > now_nanos;
}

std::string request_body(const std::string& version, const UpdateCheckArgs& args) {
    Json body = Json::object();
    body["current_version"] = version;
    body["channel"] = args.channel;
    body["platform"] = "linux";
    body["arch"] = "x86_64";
    body["app_instance_id"] = json_or_null(args.app_instance_id);
    return body.dump();
}

// The steps that fail the check; every failure here is also a support event.
Result<CheckOutcome> ask_service(const AppSettings& settings, const std::string& version, const UpdateCheckArgs& args,
                                 const UpdateCheckOptions& options) {
    // An address that breaks the URL rules fails here, before anything is sent.
    UpdateUrl api = TRY(validate_update_url(args.api_url, "update API"));
    HttpAnswer answer = TRY(post_json(api, request_body(version, args), options));
    // The status is judged before the body, so a 500 reply whose body broke off is still reported
    // as a 500. Redirect codes that reach this point are failures too.
    if (answer.status < 200 || answer.status > 299) {
        // The body may hold any bytes, so it is converted to valid UTF-8 before it goes into the
        // error text.
        std::string body = answer.body ? utf8_lossy(*answer.body) : "<no response body>";
        return error("Update check failed with status " + http_status_text(answer.status) + ": " + body);
    }
    // Reached when the status was a success but the body was cut short or exceeded the limit.
    if (!answer.body)
        return error("Invalid update response format: " + answer.body_error);
    auto response = TRY_PREFIX("Invalid update response format: ", read_check_response(*answer.body));

    CheckOutcome outcome;
    outcome.current_version = response.current_version.value_or(version);
    outcome.channel = response.channel.value_or(args.channel);
    if (!response.available) {
        outcome.reason = response.reason;
        return outcome;
    }
    if (!response.release)
        return error("Update response is missing release metadata");
    const ApiRelease& release = *response.release;
    // Compares with the version of the running program, not the current_version echoed by the
    // service. An offer that is not newer ends here without a signature check, since nothing from
    // it is passed on. The fresh outcome also reports the local version and channel instead of the
    // service's.
    if (!is_newer_version(release.fields.version, version)) {
        CheckOutcome older;
        older.reason = "non_newer_version";
        older.current_version = version;
        older.channel = args.channel;
        return older;
    }
    std::string key_id = release.public_key_id.value_or("default");
    // Has to come before the payload is parsed, so that no field of an unverified payload is used.
    TRY(verify_update_signature(release.signed_payload, release.signature, key_id));
    auto signed_fields = TRY_PREFIX("Invalid signed payload JSON: ", read_signed_payload(release.signed_payload));
    // Ties the unsigned version, which passed the "newer" test above, to the signed one. Without
    // this, a release labelled 1.7.0 could carry a validly signed payload for 1.5.0 and install an
    // older program.
    if (signed_fields.version != release.fields.version)
        return error("Signed payload version does not match release version");
    Json info = TRY(build_release_info(release, signed_fields, args.channel, key_id));

    // Mandatory releases ignore both the skipped version and the reminder. The value is always a
    // boolean here because build_release_info fills in false when it is absent.
    bool deferrable = !args.ignore_user_deferrals && !info["mandatory"].get<bool>();
    // Compares the exact text, so skipping 1.6.0 does not hide 1.6.1. The outcome keeps available
    // = false and no release, which also clears the pending release in check_for_updates.
    if (deferrable && settings.update_skip_version && *settings.update_skip_version == release.fields.version) {
        outcome.reason = "skipped_version";
        return outcome;
    }
    if (deferrable && remind_time_pending(settings.update_remind_after)) {
        outcome.reason = "remind_later";
        return outcome;
    }
    outcome.available = true;
    outcome.release = std::move(info);
    return outcome;
}

// The installer that was verified belongs to one release: a different
// offer (another version or another file) makes it unusable.
bool same_installer(const std::optional<Json>& a, const std::optional<Json>& b) {
    // Gives an empty string for a missing or non-string field. Lowercasing keeps the same hash in
    // other letter case from looking like a new file.
    auto key = [](const std::optional<Json>& release, const char* name) {
        if (!release)
            return std::string();
        auto it = release->find(name);
        return it != release->end() && it->is_string() ? ascii_lower(it->get<std::string>()) : std::string();
    };
    // False when either side has no release, so a check that ends without an offer also drops the
    // downloaded installer. The tests on a and b must come first because the rest dereferences
    // them.
    return a && b && (*a)["version"] == (*b)["version"] && key(a, "installer_sha256") == key(b, "installer_sha256");
}

// A failed lock is passed over silently, so it does not turn a finished check into an error.
void clear_installer_path(AppState& state) {
    if (auto guard = state.update.downloaded_installer_path.lock(); guard.ok())
        **guard = std::nullopt;
}

}  // namespace

std::string http_status_text(long status) {
    static const std::pair<long, const char*> phrases[] = {
        {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
        {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
        {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
        {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
        {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
        {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
        {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
        {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
        {413, "Content Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {421, "Misdirected Request"},
        {422, "Unprocessable Content"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
        {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
        {510, "Not Extended"}, {511, "Network Authentication Required"},
    };
    char code[8];
    // Pads to three digits and keeps just the last three, so a status of 0 prints as "000". The
    // phrase lookup below uses the full value.
    std::snprintf(code, sizeof code, "%03ld", status % 1000);
    for (const auto& [value, phrase] : phrases)
        if (value == status)
            return std::string(code) + " " + phrase;
    // The code is kept even without a known phrase: 599 gives "599 <unknown status code>".
    return std::string(code) + " <unknown status code>";
}

Result<Json> check_for_updates(AppState& state, const UpdateCheckArgs& args, const UpdateCheckOptions& options) {
    AppSettings settings = load_app_settings();
    std::string version = get_app_version();
    // Builds the "nothing offered" answer for cases settled without asking the service, with the
    // local version and the requested channel.
    auto plain = [&](std::string reason) {
        CheckOutcome outcome;
        outcome.reason = std::move(reason);
        outcome.current_version = version;
        outcome.channel = args.channel;
        return outcome_json(outcome);
    };
    // Tested before the settings and before any request, so a store build never contacts the
    // service from here. Both the pending release and the installer path are cleared, leaving no
    // earlier offer to act on.
    if (is_store_distribution()) {
        if (auto guard = state.update.pending_release.lock(); guard.ok())
            **guard = std::nullopt;
        clear_installer_path(state);
        return plain("store_managed_updates");
    }
    log::info("[update-check] current_version={} channel={} api_url={}", version, args.channel,
              withhold_credentials(args.api_url));
    // Turning automatic checks off does not block a call that ignores the user's deferrals; such a
    // call goes on to the service.
    if (!settings.update_auto_check_enabled && !args.ignore_user_deferrals) {
        log::info("[update-check] auto-check is disabled in settings");
        if (auto guard = state.update.pending_release.lock(); guard.ok())
            **guard = std::nullopt;
        return plain("auto_check_disabled");
    }

    auto outcome = ask_service(settings, version, args, options);
    // A failed check leaves the pending release and installer path as they were, so an earlier
    // offer survives a network error. The failure is written to both logs before the error is
    // moved out to the caller.
    if (!outcome.ok()) {
        log::error("[update-check] check_for_updates failed: {}", outcome.error());
        nlohmann::json context = {{"channel", args.channel}, {"error", outcome.error()}};
        write_support_log(state.support, SupportLogLevel::Error, "network.update_check_failed",
                          "Failed to check for app updates.", std::string("NET_001"), context);
        return std::move(outcome).take_error();
    }

    bool same_release = false;
    {
        // The inner block releases this lock before clear_installer_path takes the other one, so
        // the two are not held together. Unlike the early exits above, a failed lock here is
        // returned as an error.
        auto guard = TRY_PREFIX("Update state lock error: ", state.update.pending_release.lock());
        // Must run before the assignment below, which overwrites the previous offer it is compared
        // with.
        same_release = same_installer(*guard, outcome->release);
        *guard = outcome->release;
    }
    log::info("[update-check] result: available={} reason={} release_version={}", outcome->available,
              outcome->reason.value_or("none"),
              outcome->release ? (*outcome->release)["version"].get<std::string>() : std::string("none"));
    if (!same_release)
        clear_installer_path(state);
    return outcome_json(*outcome);
}

// Only apiUrl is required. Without the others, the check uses the "stable" channel, sends a null
// instance id and respects the user's skip and reminder choices.
Result<Json> check_for_updates_command(CommandCall& call) {
    UpdateCheckArgs args;
    args.api_url = TRY(call.args.required<std::string>("apiUrl"));
    args.channel = TRY(call.args.optional<std::string>("channel")).value_or("stable");
    args.app_instance_id = TRY(call.args.optional<std::string>("appInstanceId"));
    args.ignore_user_deferrals = TRY(call.args.optional<bool>("ignoreUserDeferrals")).value_or(false);
    return check_for_updates(call.state, args);
}

}  // namespace qv
