/*
 * Brings one model file into an open partial file, either copied from a local folder or downloaded
 * with libcurl. Both ways start at the partial file's current size and report each written piece
 * through on_write. For a download, on_header collects the response headers, decide picks the
 * offset or drops the body, and on_body gathers bytes in a Transfer that flush writes out.
 * fetch_web then reads the flags left in the Transfer and turns them, the libcurl result and the
 * HTTP status into done, retry or fail. The caller owns the file descriptor and repeats the call
 * after a retry.
 */
#include "programs/model_manager/fetch.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "host/core/utf8.h"

namespace qv::models {

namespace {

std::string errno_text() { return std::strerror(errno); }

FetchOutcome done() { return {}; }
FetchOutcome retry(std::string text) { return {FetchOutcome::Kind::Retry, std::move(text), false}; }
// discard is set just when the source offers more bytes than the limit, which means it is not the
// expected file.
FetchOutcome fail(std::string text, bool discard = false) {
    return {FetchOutcome::Kind::Fail, std::move(text), discard};
}

// A failed fstat counts as an empty file, so the fetch starts at offset 0.
std::uint64_t file_size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// pwrite takes the offset explicitly and leaves the descriptor's own position alone. It may write
// less than asked: if 60 of 100 bytes at offset 50 are written, the next round puts the other 40
// at 110. On failure errno still holds the reason for errno_text.
bool write_all(int fd, const char* data, size_t size, std::uint64_t pos) {
    while (size > 0) {
        ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(pos));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        pos += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Closes the source file on every way out of fetch_local. The partial file is not wrapped in it,
// as it belongs to the caller.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

FetchOutcome fetch_local(const FetchRequest& request, int fd, const OnWrite& on_write) {
    Fd source;
    source.fd = ::open(request.local_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (source.fd < 0)
        return fail("The model file is not in the model source folder: " + utf8_lossy(request.local_file.string()) +
                    " (" + errno_text() + ")");
    struct stat st {};
    if (::fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail("The model source entry is not a file: " + utf8_lossy(request.local_file.string()));
    auto source_size = static_cast<std::uint64_t>(st.st_size);
    if (source_size > request.limit)
        return fail("The model source holds a file of " + std::to_string(source_size) + " bytes; expected " +
                        std::to_string(request.limit),
                    true);
    // Copying goes on where the partial file ends, without comparing what is already there. A
    // partial file longer than the source cannot be a beginning of it and is emptied first.
    std::uint64_t pos = file_size(fd);
    if (pos > source_size) {
        if (::ftruncate(fd, 0) != 0)
            return fail("Could not write the download: " + errno_text());
        pos = 0;
    }
    std::vector<char> buffer(1 << 20);
    while (pos < source_size) {
        ssize_t n = ::pread(source.fd, buffer.data(), buffer.size(), static_cast<off_t>(pos));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("Could not read the model source: " + errno_text());
        if (n == 0)
            break;  // the source shrank; the size check after the fetch reports it
        if (!write_all(fd, buffer.data(), static_cast<size_t>(n), pos))
            return fail("Could not write the download: " + errno_text());
        on_write(pos, buffer.data(), static_cast<size_t>(n));
        pos += static_cast<std::uint64_t>(n);
    }
    return done();
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// State of one HTTP response while it streams into the partial file.
struct Transfer {
    CURL* curl = nullptr;
    int fd = -1;
    std::uint64_t requested = 0;  // the offset asked for with Range
    // File offset of the next body byte. It runs ahead of the file by the bytes still in pending.
    std::uint64_t pos = 0;
    std::uint64_t limit = 0;
    const OnWrite* on_write = nullptr;
    std::string content_range;
    // Keeps decide to one run per response; on_header clears it at each status line.
    bool decided = false;
    bool body_wanted = false;
    bool bad_range = false;
    bool too_big = false;
    std::string write_error;
    // libcurl hands over 16 KiB at a time; the body is gathered into larger
    // writes (and hashed per write) rather than one system call per piece.
    std::vector<char> pending;
    // File offset of the first pending byte; while pending holds data, pending_at plus its size
    // equals pos.
    std::uint64_t pending_at = 0;
    std::chrono::steady_clock::time_point flushed_at = std::chrono::steady_clock::now();

    // Writes the gathered bytes and then reports them, so on_write never sees bytes that failed to
    // reach the file. After a write error it does nothing more and keeps returning false.
    bool flush() {
        if (pending.empty() || !write_error.empty())
            return write_error.empty();
        if (!write_all(fd, pending.data(), pending.size(), pending_at)) {
            write_error = errno_text();
            return false;
        }
        (*on_write)(pending_at, pending.data(), pending.size());
        pending_at += pending.size();
        pending.clear();
        flushed_at = std::chrono::steady_clock::now();
        return true;
    }
};

constexpr size_t gather_bytes = 512 * 1024;
// A slow link still shows progress this often.
constexpr std::chrono::milliseconds gather_time{50};

std::uint64_t range_start(std::string_view value) {
    // "bytes <first>-<last>/<total>"
    constexpr std::string_view unit = "bytes ";
    if (value.substr(0, unit.size()) != unit)
        return UINT64_MAX;
    value.remove_prefix(unit.size());
    std::uint64_t first = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), first);
    if (ec != std::errc() || end == value.data() + value.size() || *end != '-')
        return UINT64_MAX;
    return first;
}

// Called once the status line and headers are in: decides where the body goes.
void decide(Transfer& t) {
    if (t.decided)
        return;
    t.decided = true;
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    if (code == 206) {
        // A 206 reply that begins elsewhere, or has no usable Content-Range, would put its bytes
        // at the wrong offset.
        if (range_start(t.content_range) != t.requested) {
            t.bad_range = true;
            return;
        }
        t.pos = t.requested;
        t.body_wanted = true;
    } else if (code == 200) {
        // The server sends the whole file: start the partial file over.
        if (t.requested > 0 && ::ftruncate(t.fd, 0) != 0) {
            t.write_error = errno_text();
            return;
        }
        t.pos = 0;
        t.body_wanted = true;
    }
    // Any other status: the body (an error page, a redirect) is dropped.
}

// libcurl passes one header line per call, without a terminating null. Returning anything but the
// full length would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // One request can bring several header blocks, such as an interim 1xx reply before the real
    // one. Each status line starts afresh so that the last block decides.
    if (line.substr(0, 5) == "HTTP/") {
        t.content_range.clear();
        t.decided = false;
    } else if (line == "\r\n" || line == "\n") {
        decide(t);
    } else if (ascii_lower(line.substr(0, 14)) == "content-range:") {
        std::string_view value = line.substr(14);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
            value.remove_suffix(1);
        t.content_range = std::string(value);
    }
    return size * count;
}

// Returning less than length makes libcurl stop with a write error, so the true cause is left in
// the Transfer for fetch_web to read.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t length = size * count;
    decide(t);
    if (!t.write_error.empty() || t.bad_range)
        return 0;
    // A dropped body is reported as taken, so the transfer ends normally and the status code can
    // be judged afterwards.
    if (!t.body_wanted)
        return length;
    // Checked before the bytes are gathered, so none past the limit reach the file: with a limit
    // of 1000 and pos at 900, a piece of 200 bytes is refused whole.
    if (t.pos + length > t.limit) {
        t.too_big = true;
        return 0;
    }
    if (t.pending.empty())
        t.pending_at = t.pos;
    t.pending.insert(t.pending.end(), data, data + length);
    t.pos += length;
    bool due = t.pending.size() >= gather_bytes || std::chrono::steady_clock::now() - t.flushed_at >= gather_time;
    if (due && !t.flush())
        return 0;
    return length;
}

// Network troubles that may pass are worth another try. Other results, a failed certificate check
// among them, end the download.
bool transient(CURLcode rc) {
    switch (rc) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return true;
    default:
        return false;
    }
}

// CURLU_NON_SUPPORT_SCHEME lets an address with an unknown scheme parse, so it is rejected by the
// comparison below. The scheme string is allocated by libcurl and must be freed with curl_free.
bool is_https(const char* url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return false;
    bool ok = ascii_lower(scheme) == "https";
    curl_free(scheme);
    return ok;
}

FetchOutcome fetch_web(const FetchRequest& request, int fd, const OnWrite& on_write) {
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle)
        return fail("Could not start the download");
    CURL* curl = handle.get();
    char error_text[CURL_ERROR_SIZE] = {};
    Transfer t;
    t.curl = curl;
    t.fd = fd;
    t.limit = request.limit;
    t.on_write = &on_write;
    // A flush is due once gather_bytes are held, so at most one further piece fits on top and the
    // buffer never has to grow.
    t.pending.reserve(gather_bytes + CURL_MAX_WRITE_SIZE);

    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Redirects are followed by hand so each hop's scheme is checked.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // A stalled connection (under 1 KiB/s for a minute) counts as dropped.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    // A mirror on the loopback address is reached directly, even when a proxy is set in the
    // environment.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1");
    // Large reads: the 16 KiB default costs a poll and a recv per 16 KiB.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "quorvane-model-manager/1");
    if (!request.ca_file.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());

    std::string url = request.url;
    std::string range;
    // Allows the first request and five redirects; a sixth redirect falls out of the loop.
    for (int hop = 0; hop < 6; ++hop) {
        error_text[0] = '\0';
        // The Range belongs to this hop's request, so the state is set up again each time.
        // Redirect bodies are dropped, so the size carries over unchanged from hop to hop.
        t.requested = file_size(fd);
        t.pos = t.requested;
        t.content_range.clear();
        t.decided = t.body_wanted = t.bad_range = t.too_big = false;
        range = std::to_string(t.requested) + "-";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // The first hop may be a loopback http mirror; every redirect must be https.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, hop == 0 && url.rfind("http:", 0) == 0 ? "http" : "https");
        // An empty file asks for everything without a Range header, which a null pointer removes.
        curl_easy_setopt(curl, CURLOPT_RANGE, t.requested > 0 ? range.c_str() : nullptr);

        CURLcode rc = curl_easy_perform(curl);
        // What arrived before a drop is kept for the next try.
        if (t.body_wanted && !t.bad_range && !t.too_big)
            t.flush();
        t.pending.clear();
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        std::string detail = error_text[0] ? error_text : curl_easy_strerror(rc);

        // These flags come before rc because on_body stops the transfer by returning 0, and
        // libcurl then reports just a general write error. An error from the last flush is also
        // caught here.
        if (t.too_big)
            return fail("The server sent more data than the model's size", true);
        if (!t.write_error.empty())
            return fail("Could not write the download: " + t.write_error);
        if (t.bad_range) {
            // Emptying the file makes the next try ask without a Range, so it cannot meet the same
            // mismatch again.
            if (::ftruncate(fd, 0) != 0)
                return fail("Could not write the download: " + errno_text());
            return retry("The server answered with an unexpected range; starting over");
        }
        if (rc != CURLE_OK) {
            // Only a transfer that brought bytes was interrupted; one that
            // never got going failed, with libcurl's reason.
            bool received = t.pos > t.requested;
            if (transient(rc))
                return retry((received ? "Download interrupted: " : "Download failed: ") + detail);
            return fail("Download failed: " + detail);
        }
        if (code >= 300 && code < 400) {
            char* location = nullptr;
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
            if (!location)
                return fail("The model server answered HTTP " + std::to_string(code) + " without a location");
            // libcurl has already made the address absolute, so a relative redirect is judged by
            // the scheme of the current address.
            if (!is_https(location))
                return fail("Refused a redirect to a non-https address");
            // Copied, because the string belongs to the curl handle and the next request may
            // replace it.
            url = location;
            continue;
        }
        if (code == 200 || code == 206)
            return done();
        // The server cannot serve the requested offset, so the partial file is emptied and the
        // next try asks for the whole file.
        if (code == 416) {
            if (::ftruncate(fd, 0) != 0)
                return fail("Could not write the download: " + errno_text());
            return retry("The server could not continue the partial download; starting over");
        }
        std::string status = "The model server answered HTTP " + std::to_string(code);
        // Timeouts, rate limits and server errors may pass, so 503 is retried while 404 fails at
        // once.
        if (code == 408 || code == 429 || code >= 500)
            return retry(status);
        return fail(status);
    }
    return fail("Too many redirects");
}

}  // namespace

// on_write hears nothing about bytes that were already in the partial file, so a checksum over the
// whole file must cover those separately. A first piece at position 0 after a resume means that
// the file was started over.
FetchOutcome fetch_into(const FetchRequest& request, int fd, const OnWrite& on_write) {
    if (!request.local_file.empty())
        return fetch_local(request, fd, on_write);
    return fetch_web(request, fd, on_write);
}

}  // namespace qv::models
