/*
 * Fetches the installer of the pending release over libcurl into a folder of its own, hashes it as
 * it arrives, and finds such downloads again later. download_update copies the pending release out
 * of the shared state, runs its refusals, then hands a Transfer to transfer(), whose libcurl
 * callback on_body feeds append() and so the write buffer and the digest. Once the digest matches,
 * a JSON record is written beside the installer and the path is stored for the launch if the
 * release is still pending. check_cached_download works from those records, but accepts a file
 * only after comparing it with the pending release and hashing it again.
 */
#include "host/updater/installer_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>
#include <sodium.h>

#include "host/core/atomic_file.h"
#include "host/core/data_file.h"
#include "host/core/digest.h"
#include "host/core/json_reader.h"
#include "host/core/log.h"
#include "host/core/rfc3339.h"
#include "host/core/utf8.h"
#include "host/shell/app_paths.h"
#include "host/shell/system_info.h"
#include "host/updater/download_helpers.h"
#include "host/updater/update_check.h"
#include "host/updater/url_policy.h"
#include "host/updater/versions.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// Large enough that a 500 MB installer takes a thousand writes, small enough
// to stay in the processor's cache between receiving and writing (an 8 MiB
// buffer made the whole download a third slower than curl on the same link).
constexpr size_t write_buffer_bytes = 512 * 1024;
// It is a long because curl_easy_setopt is variadic and reads numeric options as long; a narrower
// type would be misread.
constexpr long receive_buffer_bytes = 512 * 1024;

// Fills sixteen bytes at random, then fixes the version and variant bits. Each download folder
// ends in such a value, so two attempts at one version do not share a folder.
std::string uuid_v4() {
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // The high half of this byte is the version and must read 4: 0xA7 becomes 0x07 and then 0x47.
    // Two lines of masking are needed because b[8] carries the variant in its top two bits: 0xFF
    // becomes 0x3F and then 0xBF.
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                       b[15]);
}

// The receiver gets null for a total that is not known. The tests compare the dumped text, so the
// order in which the keys are added here matters.
Json progress_payload(double progress, std::string message, uint64_t downloaded, std::optional<uint64_t> total,
                      const std::string& artifact) {
    Json out = Json::object();
    // JSON has no way to write NaN or infinity, so such a value goes out as null.
    out["progress"] = std::isfinite(progress) ? Json(progress) : Json(nullptr);
    out["message"] = std::move(message);
    out["downloaded_bytes"] = downloaded;
    out["total_bytes"] = total ? Json(*total) : Json(nullptr);
    out["artifact"] = artifact;
    return out;
}

// Clears the flag on every exit unless done() already did.
class InProgressFlag {
public:
    // Holds a reference, so the atomic must outlive this object; here it belongs to the AppState
    // passed to download_update.
    explicit InProgressFlag(std::atomic<bool>& flag) : flag_(flag) { flag_.exchange(true); }
    ~InProgressFlag() { done(); }
    void done() { flag_.store(false); }

private:
    std::atomic<bool>& flag_;
};

// State of one download, reached by libcurl through a raw pointer to it, so it must stay at one
// address until curl_easy_perform has returned. download_update fills the upper fields, start()
// the file and the expected size, and append() the rest.
struct Transfer {
    HostServices* host = nullptr;
    CURL* curl = nullptr;
    fs::path path;
    std::string file_name;
    std::optional<uint64_t> release_size;
    std::chrono::milliseconds interval{200};

    // Minus one means that no file is open. The destructor relies on this, and transfer() puts it
    // back before closing the file itself.
    int fd = -1;
    bool started = false;
    // The size used for the percentage: Content-Length if the server sent one, otherwise the size
    // in the release, otherwise empty. It is not a limit, and more bytes than this are still
    // accepted.
    std::optional<uint64_t> expected;
    std::vector<char> buffer;
    uint64_t received = 0;
    // The checksum is taken of the bytes as they arrive (on a thread of its
    // own), so the file is never read back: what is hashed is exactly what
    // was written.
    BackgroundDigest sha256{{DigestKind::Sha256}};
    std::chrono::steady_clock::time_point last_event;
    std::string failure;  // set when the callback stopped the transfer

    // Covers the failure paths, where transfer() returned before its own close. It closes the
    // descriptor but leaves the partial file on disk.
    ~Transfer() {
        if (fd >= 0)
            ::close(fd);
    }

    // write() may take less than it was given, so the loop moves on by what was accepted: if 200
    // KiB of 512 KiB go through, the next call offers the remaining 312 KiB. An interrupted call
    // is repeated; a result of zero counts as failure, which keeps the loop from spinning.
    bool write_all(const char* data, size_t size) {
        while (size > 0) {
            ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // Called once the head has arrived with a 2xx status.
    bool start() {
        started = true;
        // libcurl leaves or reports -1 when the response has no Content-Length, as with a chunked
        // body; the size from the release then takes its place.
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            expected = static_cast<uint64_t>(length);
        else
            expected = release_size;
        // O_EXCL makes the open fail if the name already exists, so nothing is overwritten or
        // followed through a link. The folder has just been made under a random name, so a clash
        // is not expected. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            failure = std::string("Failed to create installer file: ") + std::strerror(errno);
            return false;
        }
        // append() flushes before the buffer could grow past this size, so its inserts never
        // reallocate.
        buffer.reserve(write_buffer_bytes);
        last_event = std::chrono::steady_clock::now();
        return true;
    }

    // Takes one piece of the body. A false return makes on_body stop the transfer, with the reason
    // left in failure.
    bool append(const char* data, size_t size) {
        sha256.update(data, size);
        // With 520,000 bytes waiting and 16,384 arriving, the sum of 536,384 exceeds 524,288, so
        // the old bytes are written first and the new piece starts an empty buffer. A sum of
        // exactly 524,288 still fits.
        if (buffer.size() + size > write_buffer_bytes) {
            if (!flush_buffer())
                return false;
        }
        // A piece as large as the buffer skips it. The file stays in order because anything
        // waiting was flushed just above.
        if (size >= write_buffer_bytes) {
            if (!write_all(data, size)) {
                failure = std::string("Failed writing installer file: ") + std::strerror(errno);
                return false;
            }
        } else {
            buffer.insert(buffer.end(), data, data + size);
        }
        // Unsigned addition wraps on overflow and would come out smaller than before; the counter
        // then stays at its maximum instead.
        received = received + size < received ? UINT64_MAX : received + size;
        auto now = std::chrono::steady_clock::now();
        // An interval of zero gives one event for each piece, which the tests use. Otherwise
        // pieces arriving too soon are counted but not reported until a later one.
        if (now - last_event >= interval) {
            last_event = now;
            // 12,500 of 50,000 bytes gives 25.0. 4,096 bytes against an expected 1,000 would give
            // 409.6 and is held at 100. An unknown or zero size gives 0.0, which also avoids
            // dividing by zero.
            double progress = expected && *expected > 0
                                  ? std::min(100.0, static_cast<double>(received) / *expected * 100.0)
                                  : 0.0;
            host->emit("update-download-progress",
                       progress_payload(progress, "Downloading " + file_name + "...", received, expected, file_name));
        }
        return true;
    }

    // append() calls this when the next piece does not fit, and transfer() once more for the tail.
    // clear() keeps the reserved memory for the next round.
    bool flush_buffer() {
        if (!buffer.empty() && !write_all(buffer.data(), buffer.size())) {
            failure = std::string("Failed writing installer file: ") + std::strerror(errno);
            return false;
        }
        buffer.clear();
        return true;
    }
};

// libcurl's write callback. Returning any number other than the one received makes libcurl abort,
// so 0 is the stop signal for a nonempty piece.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
        return n;  // an error page is read and dropped; the status decides
    // The file is created at the first piece of a 2xx body, so an error response creates none.
    if (!t->started && !t->start())
        return 0;
    // Zero equals the count received here, so this return does not abort the transfer.
    if (n == 0)
        return 0;
    return t->append(data, n) ? n : 0;
}

// Steps that fail with the manual-fallback wrapping.
Status transfer(Transfer& t, const UpdateUrl& url, const InstallerDownloadOptions& options) {
    // curl_global_init must not run twice at once, and commands may come from different threads;
    // call_once makes the others wait for the first.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // Frees the handle on every return below, including the early ones hidden in TRY_PREFIX.
    struct Handle {
        CURL* curl = curl_easy_init();
        ~Handle() {
            if (curl)
                curl_easy_cleanup(curl);
        }
    } handle;
    if (!handle.curl)
        return error("Failed to initialize installer download client: could not create a libcurl handle");
    t.curl = handle.curl;
    char error_buffer[CURL_ERROR_SIZE] = {};
    // libcurl counts this limit in whole seconds and takes 0 as no limit. 900,000 ms becomes 900,
    // while 400 ms would round down to 0 and is raised to 1.
    long read_seconds = std::max<long>(1, static_cast<long>(options.read_timeout.count() / 1000));
    CURL* c = handle.curl;
    // Not read again, but the local keeps the bound address alive until after curl_easy_perform.
    CurlUrl bound = TRY_PREFIX("Failed to initialize installer download client: ", bind_update_url(c, url));
    // The chain stops at the first option refused. No limit on the total time is set here, so a
    // slow download may go on as long as bytes keep arriving. NOSIGNAL keeps libcurl from using
    // signals, which do not mix with threads.
    bool set_ok = curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())) ==
                      CURLE_OK &&
                  // Below one byte per second for the read time-out counts as a stalled response.
                  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, read_seconds) == CURLE_OK &&
                  // Large reads: libcurl's 16 KiB default costs a poll and a
                  // recv for every 16 KiB of a file of hundreds of megabytes.
                  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, receive_buffer_bytes) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t) == CURLE_OK;
    if (set_ok && options.ca_file)
        set_ok = curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str()) == CURLE_OK;
    if (!set_ok)
        return error("Failed to initialize installer download client: libcurl refused an option");

    CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Asked first because a stop by the callback reaches libcurl as a mere write error; failure
    // holds the real cause, such as a full disk.
    if (!t.failure.empty())
        return error(t.failure);
    std::string cause = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    // Status 0 means that no response head arrived, as with a refused connection. Errors with a
    // status are sorted below: a bad status wins over a broken body, and a break after a 2xx head
    // is a stream error.
    if (code != CURLE_OK && status == 0)
        return error("Failed to download installer: " + cause);
    if (status < 200 || status > 299)
        return error("Installer download failed with HTTP " + http_status_text(status));
    if (code != CURLE_OK)
        return error("Installer download stream error: " + cause);
    // An empty body may never reach on_body. Starting here still creates the file, so the later
    // steps find one of zero bytes.
    if (!t.started && !t.start())
        return error(t.failure);
    // Whatever did not fill a whole buffer is still in memory. A 50,000-byte installer is written
    // entirely by this call.
    if (!t.flush_buffer())
        return error(t.failure);
    // The descriptor is taken away from the Transfer before closing; otherwise the destructor
    // would close the same number again, which might by then belong to another file. The result of
    // close() is checked because some file systems report a failed write only there.
    int fd = t.fd;
    t.fd = -1;
    if (::close(fd) != 0)
        return error(std::string("Failed to flush installer file: ") + std::strerror(errno));
    return {};
}

// A missing key, a null and a value of another type all come back as empty, so callers handle one
// case.
std::optional<std::string> json_text(const Json& release, const char* key) {
    auto it = release.find(key);
    if (it == release.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Accepts non-negative integers: -1, 50000.0 and null all count as unknown. The result serves the
// progress display and is not compared with the bytes received.
std::optional<uint64_t> json_size(const Json& release) {
    auto it = release.find("installer_size");
    if (it == release.end() || !it->is_number_integer())
        return std::nullopt;
    if (it->is_number_unsigned())
        return it->get<uint64_t>();
    // A number set from a signed integer in code is stored as signed even when it is positive, so
    // this branch is not for negatives alone.
    int64_t value = it->get<int64_t>();
    return value < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(value));
}

// The contents of a record file as read from disk. check_cached_download compares them with the
// pending release and the installer before using them.
struct CachedRecord {
    std::string version;
    std::string installer_path;
    std::string installer_sha256;
    uint64_t installer_size = 0;
    std::string downloaded_at;
};

// Every field is required, and the first problem ends the reading with an error. The caller then
// skips that record and goes on to the next file.
Result<CachedRecord> read_record(const fs::path& path) {
    std::string text = TRY(read_data_file(path, record_file_limit));
    auto doc = TRY(parse_json_document(text));
    auto r = TRY(JsonRecordReader::open(doc.root(), "CachedDownloadInfo", &doc));
    CachedRecord record;
    record.version = TRY(r.required<std::string>("version"));
    record.installer_path = TRY(r.required<std::string>("installer_path"));
    record.installer_sha256 = TRY(r.required<std::string>("installer_sha256"));
    record.installer_size = TRY(r.required<uint64_t>("installer_size"));
    record.downloaded_at = TRY(r.required<std::string>("downloaded_at"));
    return record;
}

Json record_answer(const CachedRecord& record) {
    Json out = Json::object();
    out["version"] = record.version;
    out["installer_path"] = record.installer_path;
    out["installer_sha256"] = record.installer_sha256;
    out["installer_size"] = record.installer_size;
    out["downloaded_at"] = record.downloaded_at;
    return out;
}

// Strict, so of two downloads with the same instant the one found first stays. The nanoseconds
// decide only when the seconds are equal.
bool later(const Rfc3339Time& a, const Rfc3339Time& b) {
    return a.unix_seconds != b.unix_seconds ? a.unix_seconds > b.unix_seconds : a.nanos > b.nanos;
}

}  // namespace

fs::path installer_download_root() { return app_data_dir() / "updates" / "installer-downloads"; }

// Only the last extension is replaced: app.tar.gz gives app.tar.download.json. replace_extension
// supplies the dot that its argument lacks.
fs::path download_record_path(const fs::path& installer) {
    fs::path record = installer;
    if (installer.has_extension())
        return record.replace_extension("download.json");
    return fs::path(installer.string() + ".download.json");
}

Result<Json> download_update(AppState& state, HostServices& host, const InstallerDownloadOptions& options) {
    if (is_store_distribution())
        return error("Updates are managed by Microsoft Store for this build.");
    // The lambda returns a copy, so the state is not held during a download that may take minutes.
    // The price is that the offer can change meanwhile, hence the second read near the end.
    std::optional<Json> pending =
        TRY_PREFIX("Update state lock error: ", state.update.pending_release.with([](auto& v) { return v; }));
    if (!pending)
        return error("No pending update. Run check_for_updates first.");
    const Json& release = *pending;
    std::string version = json_text(release, "version").value_or("");
    if (!is_newer_version(version, get_app_version()))
        return error("Refusing to download non-newer update version.");

    // Raised only after the refusals above, and lowered again by every return from here on.
    InProgressFlag in_progress(state.update.download_in_progress);
    auto url = trimmed_non_empty(json_text(release, "installer_url"));
    if (!url)
        return error("Installer URL is missing from release metadata.");
    auto expected_sha = json_text(release, "installer_sha256");
    if (!trimmed_non_empty(expected_sha))
        return error("Installer checksum is missing from release metadata.");
    UpdateUrl checked_url = TRY(validate_update_url(*url, "installer"));
    // The version names a folder: one that is not a single safe component
    // would let a release place files outside the download root.
    if (version.empty() || version == "." || version == ".." || version.find_first_of("/\\:") != std::string::npos ||
        version.find('\0') != std::string::npos)
        return error("Refusing to download an update whose version is not a plain folder name.");

    fs::path root = installer_download_root();
    cleanup_old_download_dirs(root, version);
    // The version prefix lets the cleanup tell versions apart, and the random part gives a
    // repeated attempt a new folder, so the exclusive open does not meet an earlier file.
    fs::path folder = root / (version + "-" + uuid_v4());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        return error("Failed to create installer download directory: " + ec.message());
    auto given_name = trimmed_non_empty(json_text(release, "installer_file_name"));
    std::string file_name = artifact_file_name(given_name ? *given_name : installer_file_name_from_url(*url), 0);
    // "." and ".." pass the character rule but are not file names.
    if (file_name == "." || file_name == "..")
        file_name = "installer-1.bin";
    fs::path installer = folder / file_name;
    // This text goes into JSON, whose dump throws on invalid UTF-8, so a path with odd bytes is
    // converted first. File operations keep using the unconverted path.
    std::string installer_text = utf8_lossy(installer.string());

    std::optional<uint64_t> release_size = json_size(release);
    // Sent before connecting, so the size can only come from the release; Content-Length is not
    // known yet.
    host.emit("update-download-progress",
              progress_payload(0.0, "Downloading installer " + file_name, 0, release_size, file_name));
    uint64_t started_ms = now_unix_ms();
    log::info("[updater] Installer download started: version={} url={} destination={} started_at_ms={}", version, *url,
              installer_text, started_ms);

    Transfer t;
    t.host = &host;
    t.path = installer;
    t.file_name = file_name;
    t.release_size = release_size;
    t.interval = options.progress_interval;
    Status done = transfer(t, checked_url, options);
    if (!done.ok())
        return error("Native installer download failed: " + done.error() + ". Manual fallback: " + *url);

    uint64_t bytes = t.received;
    // After an empty body the size is taken from disk, which also confirms that the file is there.
    if (bytes == 0) {
        auto size = fs::file_size(installer, ec);
        if (ec)
            return error("Native installer download failed: Failed to inspect installer file after download: " +
                         ec.message() + ". Manual fallback: " + *url);
        bytes = size;
    }
    uint64_t ended_ms = now_unix_ms();
    // A download that ends within the same millisecond would otherwise divide by zero in the
    // average speed.
    double seconds = std::max(0.001, static_cast<double>(ended_ms - started_ms) / 1000.0);
    log::info("[updater] Installer download finished: version={} bytes={} elapsed_ms={} avg_mib_s={:.2f} ended_at_ms={}",
              version, bytes, ended_ms - started_ms, static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds,
              ended_ms);
    // The Transfer was set up with one digest kind, so the list has one entry. This must follow a
    // successful transfer, when the last piece has been passed to the digest.
    std::string digest = t.sha256.finish_hex().front();
    // Hex digits may come in either case. A mismatch returns before the record is written and the
    // path stored, so the file stays on disk without being offered.
    if (ascii_lower(*expected_sha) != ascii_lower(digest))
        return error("Installer checksum mismatch. Expected " + *expected_sha + ", got " + digest);

    fs::path record_path = download_record_path(installer);
    // A plain nlohmann::json sorts its keys. The checksum is stored in the letter case of the
    // release, and the size is what arrived, not what the release announced.
    nlohmann::json record = {{"version", version},
                             {"installer_path", installer_text},
                             {"installer_sha256", *expected_sha},
                             {"installer_size", bytes},
                             {"downloaded_at", format_rfc3339_utc(std::chrono::system_clock::now())}};
    // A failure here is only logged because the installer itself is verified and can be launched
    // now. Without its record, though, check_cached_download will not find it.
    if (Status written = write_file_atomic(record_path, record.dump(2)); !written.ok())
        log::warn("[updater] Failed to write download metadata: {}", written.error());
    else
        log::info("[updater] Download metadata written to {}", utf8_lossy(record_path.string()));

    host.emit("update-download-progress",
              progress_payload(100.0, "Installer downloaded and verified.", bytes, bytes, file_name));
    nlohmann::json complete = {{"artifactCount", 1}, {"installerPath", installer_text}, {"version", version}};
    host.emit("update-download-complete", Json(complete));

    in_progress.done();
    // A check that offered another release meanwhile made this installer
    // someone else's: it is kept on disk but not remembered for the launch.
    std::optional<Json> now_pending =
        TRY_PREFIX("Update state lock error: ", state.update.pending_release.with([](auto& v) { return v; }));
    // The version alone is not enough: a rebuilt 1.6.0 with another checksum is a different
    // release. When either differs, the answer below still reports success.
    bool still_pending = now_pending && json_text(*now_pending, "version") == version &&
                         ascii_lower(json_text(*now_pending, "installer_sha256").value_or("")) == ascii_lower(*expected_sha);
    if (still_pending)
        TRY_PREFIX("Update state lock error: ",
                   state.update.downloaded_installer_path.with([&](auto& v) { v = installer; }));
    Json answer = Json::object();
    answer["success"] = true;
    answer["version"] = version;
    // Despite its key, this is the path of the installer file, not of its folder.
    answer["staging_dir"] = installer_text;
    answer["artifact_count"] = 1;
    return answer;
}

// Walks the download folders and keeps the latest record that passes every test. Having nothing to
// offer is a null answer; an error means that the state or the root folder could not be read.
Result<Json> check_cached_download(AppState& state, const std::optional<std::string>& target_version) {
    // The record beside an installer is not signed: only the release whose
    // signature this run verified says which version and which file may be
    // offered, and only a newer one.
    std::optional<Json> pending =
        TRY_PREFIX("Update state lock error: ", state.update.pending_release.with([](auto& v) { return v; }));
    if (!pending)
        return Json(nullptr);
    std::string signed_version = json_text(*pending, "version").value_or("");
    // Lower-cased once here so that the comparisons below can be direct. With no checksum there is
    // nothing to compare a file with, so the answer is null.
    std::string signed_sha = ascii_lower(trimmed_non_empty(json_text(*pending, "installer_sha256")).value_or(""));
    if (signed_sha.empty() || !is_newer_version(signed_version, get_app_version()))
        return Json(nullptr);
    // The target can only narrow the answer to nothing; it cannot select another version.
    if (target_version && *target_version != signed_version)
        return Json(nullptr);

    fs::path root = installer_download_root();
    std::error_code ec;
    if (!fs::exists(root, ec))
        return Json(nullptr);
    fs::directory_iterator folders(root, ec);
    if (ec)
        return error("Failed to read download directory: " + ec.message());

    std::optional<CachedRecord> best;
    std::optional<Rfc3339Time> best_time;
    // If the walk breaks off, the best record found so far still counts. Errors inside one folder
    // use a separate code and do not end this outer loop.
    for (; folders != fs::directory_iterator(); folders.increment(ec)) {
        if (ec)
            break;
        std::error_code entry_ec;
        if (!folders->is_directory(entry_ec))
            continue;
        fs::directory_iterator files(folders->path(), entry_ec);
        if (entry_ec)
            continue;
        for (; files != fs::directory_iterator(); files.increment(entry_ec)) {
            if (entry_ec)
                break;
            const fs::path& path = files->path();
            if (path.extension() != ".json" || path.string().find(".download.json") == std::string::npos)
                continue;
            auto record = read_record(path);
            if (!record.ok())
                continue;
            // The cheap tests come first: version and checksum text, location, existence and size.
            // Only a file that passes them is read in full for its hash.
            if (record->version != signed_version || ascii_lower(record->installer_sha256) != signed_sha)
                continue;
            // Only an installer beside its record is ours to hand to the launch.
            fs::path installer = record->installer_path;
            // The two paths are compared as written, without resolving links, so the record must
            // spell its folder as the walk does.
            if (installer.parent_path() != path.parent_path())
                continue;
            std::error_code file_ec;
            if (!fs::is_regular_file(installer, file_ec)) {
                log::info("[updater] Cached installer file missing: {}", record->installer_path);
                continue;
            }
            uint64_t size = fs::file_size(installer, file_ec);
            if (file_ec)
                continue;
            if (size != record->installer_size) {
                log::info("[updater] Cached installer size mismatch: expected {}, got {}", record->installer_size, size);
                continue;
            }
            // The file may have changed since it was downloaded while keeping its size, so it is
            // hashed each time and compared with the release's checksum, not just the record's.
            auto digest = sha256_file_hex(installer);
            if (!digest.ok() || *digest != signed_sha)
                continue;
            auto time = parse_rfc3339(record->downloaded_at);
            // A record with a readable time beats one without, whichever is met first, because
            // best_time stays empty for the latter. Among records without a readable time the
            // first one found stays.
            if (time.ok()) {
                if (!best_time || later(*time, *best_time)) {
                    best = std::move(record).value();
                    best_time = *time;
                }
            } else if (!best) {
                best = std::move(record).value();
            }
        }
    }
    if (!best)
        return Json(nullptr);
    (void)state.update.downloaded_installer_path.with([&](auto& v) { v = fs::path(best->installer_path); });
    return record_answer(*best);
}

Result<Json> download_update_command(CommandCall& call) { return download_update(call.state, call.host); }

Result<Json> check_cached_download_command(CommandCall& call) {
    // Without the argument, target is empty and the pending release alone decides.
    auto target = TRY(call.args.optional<std::string>("targetVersion"));
    return check_cached_download(call.state, target);
}

}  // namespace qv
