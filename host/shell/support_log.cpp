/*
 * Appends support events as one-line JSON to a log in a per-user folder and rotates numbered
 * copies by size. resolve_support_log_dir picks the folder. Each write then goes through
 * write_support_log_entry, which takes the logger's lock, builds the sanitized line and hands it
 * to write_locked to create folders, rotate and append. The lock must cover all of that, since the
 * size check, the renames and the open are separate steps. Callers inside the host use
 * write_support_log, which turns failures into diagnostics, while the log_support_event command
 * returns them to its caller.
 */
#include "host/shell/support_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <pwd.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "host/core/rfc3339.h"
#include "host/core/utf8.h"
#include "host/shell/diagnostics.h"
#include "host/shell/support_sanitize.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Owns one descriptor, with -1 meaning none. A copy would close the same number twice, so pass it
// by reference if it ever leaves a function.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Makes the name usable as a single path component: "My App/2.0" becomes "My_App20". Dropping
// slashes and dots means the result can't climb out of the parent folder.
std::string clean_app_name(std::string_view name) {
    std::string out;
    const auto* s = reinterpret_cast<const uint8_t*>(name.data());
    auto length = static_cast<int32_t>(name.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // Advances i past the sequence and sets c negative for malformed UTF-8, which both
        // branches below then drop.
        U8_NEXT(s, i, length, c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            out += static_cast<char>(c);
        else if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
            out += '_';
    }
    return out.empty() ? std::string("Quorvane") : out;
}

// An environment variable naming an absolute folder.
std::optional<fs::path> absolute_env(const char* name) {
    // Unset, empty, non-UTF-8 and relative values all count as absent, so the caller moves on to
    // its next choice.
    const char* value = std::getenv(name);
    if (!value || !*value || !is_valid_utf8(value))
        return std::nullopt;
    fs::path path(value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

// Fallback for when HOME is unusable. The entry's strings point into buffer, so the path is copied
// out before returning. A user without an entry gives a zero return with found left null, hence
// the separate check.
std::optional<fs::path> passwd_home() {
    std::vector<char> buffer(16384);
    struct passwd entry{};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return std::nullopt;
    return fs::path(found->pw_dir);
}

// The session's runtime folder counts only when it is really the user's own.
std::optional<fs::path> private_runtime_dir() {
    auto dir = absolute_env("XDG_RUNTIME_DIR");
    // lstat refuses a symbolic link standing in for the folder. The mask 077 rejects any group or
    // other permission: 0700 passes, 0750 leaves 050 and fails.
    struct stat st{};
    if (!dir || ::lstat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        return std::nullopt;
    return dir;
}

// mkdir -p where every folder made here is private to the user.
Status create_private_dirs(const fs::path& dir) {
    fs::path prefix;
    for (const auto& part : dir) {
        prefix /= part;
        if (prefix == prefix.root_path())
            continue;
        // EEXIST is accepted for each level, and the mode of a folder that was already there is
        // left alone.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return Error{errno_text(errno)};
    }
    // EEXIST is also what mkdir gives for a plain file, so the final path is checked here. stat
    // follows links, so a link to a folder is accepted.
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0)
        return Error{errno_text(errno)};
    if (!S_ISDIR(st.st_mode))
        return Error{errno_text(ENOTDIR)};
    return {};
}

// lstat also counts a dangling symbolic link as present, so rotation moves or removes it like a
// file.
bool entry_exists(const fs::path& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

Status rename_entry(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Error{errno_text(errno)};
    return {};
}

fs::path copy_path(const fs::path& active, unsigned n) { return fs::path(active.string() + "." + std::to_string(n)); }

// max_files includes the active file. With 3, copy .2 is deleted, .1 becomes .2 and the active
// file becomes .1, leaving the active name free for the next open. The first failure stops the
// sequence.
Status rotate(const fs::path& active, unsigned max_files) {
    // With 0 or 1 there is no room for copies, so the active file is simply deleted; one already
    // gone is fine.
    if (max_files <= 1) {
        if (::unlink(active.c_str()) != 0 && errno != ENOENT)
            return Error{"Failed to truncate support log file: " + errno_text(errno)};
        return {};
    }
    auto oldest = copy_path(active, max_files - 1);
    if (entry_exists(oldest) && ::unlink(oldest.c_str()) != 0)
        return Error{fmt::format("Failed to remove oldest rotated support log file {}: {}", oldest.string(),
                                 errno_text(errno))};
    // Goes from the highest number down, so each target has been vacated before a rename lands on
    // it; the other way round, .1 would overwrite .2. With max_files 2 the loop body doesn't run.
    // Gaps in the numbering are skipped.
    for (unsigned n = max_files - 1; n >= 2; --n) {
        auto from = copy_path(active, n - 1);
        if (!entry_exists(from))
            continue;
        auto to = copy_path(active, n);
        if (auto moved = rename_entry(from, to); !moved.ok())
            return Error{
                fmt::format("Failed to rotate support log file {} to {}: {}", from.string(), to.string(), moved.error())};
    }
    if (entry_exists(active)) {
        auto to = copy_path(active, 1);
        if (auto moved = rename_entry(active, to); !moved.ok())
            return Error{fmt::format("Failed to rotate active support log file {} to {}: {}", active.string(),
                                     to.string(), moved.error())};
    }
    return {};
}

// Indent -1 keeps the entry on one line, with newlines inside strings escaped. The replace handler
// substitutes invalid UTF-8 instead of throwing.
std::string compact(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::string> entry_line(std::chrono::system_clock::time_point now, SupportLogLevel level, std::string_view event, std::string_view message,
                               const std::optional<std::string>& code,
                               const std::optional<nlohmann::json>& context) {
    // The ordered type writes keys in the order they are assigned below.
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["timestamp"] = format_rfc3339_utc(now);
    entry["level"] = support_log_level_name(level);
    entry["event"] = sanitize_support_event(event);
    entry["message"] = sanitize_support_message(message);
    if (code)
        if (auto cleaned = sanitize_support_code(*code))
            entry["code"] = *cleaned;
    std::string line = compact(entry);
    if (context) {
        if (auto cleaned = sanitize_support_context(*context, 0)) {
            // Context objects keep their ascending key order.
            line.pop_back();
            line += ",\"context\":";
            line += cleaned->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            line += '}';
        }
    }
    line += '\n';
    return line;
}

// The caller must hold the logger's write lock. Folders are created on each write, so logging
// resumes if they were deleted while the program runs.
Status write_locked(SupportLogger& logger, const std::string& line) {
    if (auto made = create_private_dirs(logger.dir()); !made.ok())
        return Error{"Failed to create support log directory: " + made.error()};
    const fs::path active = logger.dir() / logger.file_name;
    struct stat st{};
    if (::lstat(active.c_str(), &st) == 0) {
        // The sum saturates instead of wrapping. The limit is at least 1024 bytes: with max_bytes
        // 500, a 1000-byte file takes a 24-byte line, but a 25-byte line rotates first. A line is
        // not split, so one longer than the limit still goes whole into the new file.
        auto size = static_cast<uint64_t>(st.st_size);
        uint64_t total = size > std::numeric_limits<uint64_t>::max() - line.size()
                             ? std::numeric_limits<uint64_t>::max()
                             : size + line.size();
        if (total > std::max<uint64_t>(logger.max_bytes, 1024))
            TRY(rotate(active, logger.max_files));
    }
    // No symbolic links, and no blocking on a FIFO put in the file's place.
    Fd file;
    file.fd = ::open(active.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (file.fd < 0)
        return Error{"Failed to open support log file: " + errno_text(errno)};
    // A FIFO with a reader, or a device, can still open. Checking the descriptor instead of the
    // path means the file tested is the one written to.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Error{"Failed to open support log file: not a regular file"};
    const char* data = line.data();
    size_t left = line.size();
    // write may take only part of the data, so the loop continues from where it stopped.
    while (left > 0) {
        ssize_t n = ::write(file.fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error{"Failed to write support log entry: " + errno_text(errno)};
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    // Closed by hand because some file systems report a failed write only at close. fd is set to
    // -1 on both outcomes, or the destructor would close a number another thread may have been
    // given since.
    if (::close(file.fd) != 0) {
        file.fd = -1;
        return Error{"Failed to write support log entry: " + errno_text(errno)};
    }
    file.fd = -1;
    return {};
}

struct SupportLogPayload {
    std::string level;
    std::string event;
    std::string message;
    std::optional<std::string> code;
    std::optional<nlohmann::json> context;
};

Result<std::string> payload_text(const Json& payload, std::string_view key) {
    auto it = payload.find(key);
    if (it == payload.end())
        return Error{fmt::format("missing field `{}`", key)};
    return decode_json_value<std::string>(*it);
}

// Fields are read in a fixed order and the first failure is returned. Unknown keys are ignored,
// and a null code or context counts as absent.
Result<SupportLogPayload> read_payload(const Json& value) {
    if (!value.is_object())
        return Error{"invalid type: expected struct SupportLogCommandPayload"};
    SupportLogPayload payload;
    payload.level = TRY(payload_text(value, "level"));
    payload.event = TRY(payload_text(value, "event"));
    payload.message = TRY(payload_text(value, "message"));
    if (auto it = value.find("code"); it != value.end() && !it->is_null())
        payload.code = TRY(decode_json_value<std::string>(*it));
    if (auto it = value.find("context"); it != value.end() && !it->is_null())
        payload.context = nlohmann::json(*it);
    return payload;
}

}  // namespace

// Tries the choices from most to least lasting. With HOME=/home/u, no XDG_STATE_HOME and the name
// "My App", the result is /home/u/.local/state/My_App/logs.
std::shared_ptr<SupportLogger> resolve_support_log_dir(std::string_view app_name) {
    const std::string name = clean_app_name(app_name);
    if (auto state = absolute_env("XDG_STATE_HOME"))
        return std::make_shared<SupportLogger>(*state / name / "logs");
    auto home = absolute_env("HOME");
    if (!home)
        home = passwd_home();
    if (home)
        return std::make_shared<SupportLogger>(*home / ".local" / "state" / name / "logs");
    if (auto runtime = private_runtime_dir())
        return std::make_shared<SupportLogger>(*runtime / name / "logs");
    // Never a fixed name in a shared temp folder: another user could own it.
    std::error_code ec;
    auto temp = fs::temp_directory_path(ec);
    if (ec)
        temp = "/tmp";
    // mkdtemp creates a new folder with a random name and mode 0700, so logs kept here don't
    // continue from one run to the next.
    std::string pattern = (temp / (name + "-logs-XXXXXX")).string();
    if (::mkdtemp(pattern.data()))
        return std::make_shared<SupportLogger>(fs::path(pattern));
    // Last resort, relative to the working folder. The name is already plain ASCII, so ASCII
    // lowering covers it.
    return std::make_shared<SupportLogger>(fs::path(".") / ("." + ascii_lower(name)) / "logs");
}

Status write_support_log_entry(SupportLogger& logger, SupportLogLevel level, std::string_view event,
                               std::string_view message, std::optional<std::string> code,
                               std::optional<nlohmann::json> context) {
    // Taken before the clock is read, so entries from different threads reach the file in the
    // order their times were taken.
    std::lock_guard lock(logger.write_lock());
    try {
        auto line = TRY_PREFIX("Failed to serialize support log entry: ",
                               entry_line(logger.clock ? logger.clock() : std::chrono::system_clock::now(), level,
                                          event, message, code, context));
        return write_locked(logger, line);
    } catch (const std::exception& e) {
        return Error{std::string("Failed to write support log entry: ") + e.what()};
    }
}

void write_support_log(SupportLoggerState& state, SupportLogLevel level, std::string_view event,
                       std::string_view message, std::optional<std::string> code,
                       std::optional<nlohmann::json> context) {
    try {
        // A missing logger becomes a failed Status, so it is reported through the same diagnostic
        // as a failed write.
        Status status = state.logger ? write_support_log_entry(*state.logger, level, event, message, std::move(code),
                                                               std::move(context))
                                     : Status(Error{"no support logger"});
        if (!status.ok())
            diagnostic(DiagLevel::Warn, "Support logger write failed: " + status.error());
    } catch (...) {
        // Nothing from the support log may reach the operation that wrote it.
    }
}

std::string_view support_log_level_name(SupportLogLevel level) {
    switch (level) {
    case SupportLogLevel::Info:
        return "INFO";
    case SupportLogLevel::Warning:
        return "WARNING";
    case SupportLogLevel::Error:
        return "ERROR";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "INFO";
}

std::optional<SupportLogLevel> parse_support_log_level(std::string_view text) {
    // Surrounding white space and ASCII case don't matter: " warn\n" becomes "WARN" and gives
    // Warning. Other text gives nullopt, leaving the choice of error to the caller.
    std::string upper(trim_unicode_whitespace(utf8_lossy(text)));
    for (auto& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    if (upper == "INFO")
        return SupportLogLevel::Info;
    if (upper == "WARN" || upper == "WARNING")
        return SupportLogLevel::Warning;
    if (upper == "ERR" || upper == "ERROR")
        return SupportLogLevel::Error;
    return std::nullopt;
}

void register_support_commands(CommandTable& table) {
    table.add("log_support_event", [](CommandCall& call) -> Result<Json> {
        auto payload = TRY(call.args.required_with<SupportLogPayload>("payload", read_payload));
        // The level is checked before the logger, so a bad level is reported as such even when no
        // logger exists.
        auto level = parse_support_log_level(payload.level);
        if (!level)
            return Error{"Invalid support log level"};
        if (!call.state.support.logger)
            return Error{"Failed to write support log event: no support logger"};
        auto written = write_support_log_entry(*call.state.support.logger, *level, payload.event, payload.message,
                                               payload.code, payload.context);
        if (!written.ok())
            return Error{"Failed to write support log event: " + written.error()};
        // Success carries no data, so the caller receives JSON null.
        return Json(nullptr);
    });
}

}  // namespace qv
