/*
 * Checks, lists, downloads and deletes model files on disk and answers each request with a JSON
 * object. A download takes a per-model lock, collects bytes in a partial file that outlives a lost
 * connection or an ended run, hashes them as they arrive, and renames the file into place once its
 * size and pinned hashes match. Paths are derived from a catalogue entry by a few shared helpers,
 * so checking, installing and deleting agree on where a model lies. Checking and listing judge by
 * size alone; hashes are computed only while downloading.
 */
#include "programs/model_manager/model_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "host/core/digest.h"
#include "host/core/path_component.h"
#include "host/core/utf8.h"
#include "programs/model_manager/fetch.h"
#include "programs/model_manager/model_source.h"

namespace qv::models {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view unknown_model = "Unknown model";
constexpr double mib = 1024.0 * 1024.0;

std::string errno_text() { return std::strerror(errno); }

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

// A folder or file named in an error by its last two parts ("models/base"):
// the text reaches the window, which shows no full paths.
std::string shown_name(const fs::path& path) {
    fs::path tail = path.parent_path().filename() / path.filename();
    return utf8_lossy(tail.string());
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Owns one descriptor. A move leaves -1 behind, so each descriptor is closed once; for a lock file
// that close is also what releases the lock.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Only catalogue entries reach the file system, and their names are checked
// once more in case an entry came from a test catalogue.
const CatalogueEntry* lookup(const Settings& settings, std::string_view id) {
    // An entry with an unusable name gives the same null as an unknown id, so callers need one
    // test and report both alike.
    const CatalogueEntry* entry = find_model(settings.catalogue, id);
    if (!entry || !is_safe_component(entry->id) || !is_safe_component(entry->file_name))
        return nullptr;
    return entry;
}

fs::path gguf_folder(const Settings& settings) {
    // Settings filled in by hand may leave gguf_dir empty; the fallback is the same default that
    // settings_from_environment uses.
    return settings.gguf_dir.empty() ? settings.models_dir / "gguf" : settings.gguf_dir;
}

// The folder a model installs under; its partial file and lock lie there
// too, so the final rename never crosses file systems.
fs::path install_root(const Settings& settings, const CatalogueEntry& entry) {
    return entry.folder == ModelFolder::Gguf ? gguf_folder(settings) : settings.models_dir;
}

// The folder that holds the model's file: its own for a speech model, the
// shared GGUF folder otherwise.
fs::path model_folder(const Settings& settings, const CatalogueEntry& entry) {
    return entry.folder == ModelFolder::Gguf ? gguf_folder(settings) : settings.models_dir / entry.id;
}

fs::path installed_path(const Settings& settings, const CatalogueEntry& entry) {
    return model_folder(settings, entry) / entry.file_name;
}

// Shared by the models under one root, so the files in it carry the model id, as in "base.part"
// and "base.lock".
fs::path partial_folder(const Settings& settings, const CatalogueEntry& entry) {
    return install_root(settings, entry) / ".partial";
}

enum class Installed { Absent, Ok, Damaged };

// A cheap test that reads no content: a file with the right size but wrong bytes still counts as
// Ok. A link to a regular file is followed and accepted, while a folder in the file's place is
// Damaged.
Installed installed_state(const Settings& settings, const CatalogueEntry& entry) {
    std::error_code ec;
    auto status = fs::status(installed_path(settings, entry), ec);
    if (ec || !fs::exists(status))
        return Installed::Absent;
    if (!fs::is_regular_file(status))
        return Installed::Damaged;
    auto size = fs::file_size(installed_path(settings, entry), ec);
    if (ec)
        return Installed::Damaged;
    // A catalogue size of 0 gives nothing to compare with, so any file that is not empty passes.
    bool size_ok = entry.size_bytes > 0 ? size == entry.size_bytes : size > 0;
    return size_ok ? Installed::Ok : Installed::Damaged;
}

// The partial folder holds half-written files that are later installed, so
// it must be ours and nobody else's.
Result<fs::path> private_partial_folder(const Settings& settings, const CatalogueEntry& entry) {
    std::error_code ec;
    fs::path root = install_root(settings, entry);
    fs::create_directories(root, ec);
    if (ec)
        return Error{"Could not create the models folder " + shown_name(root) + ": " + ec.message()};
    fs::path folder = partial_folder(settings, entry);
    // mkdir sets the mode as the folder is created, leaving no moment with wider rights. EEXIST is
    // accepted because the steps below examine whatever is already there.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Error{"Could not create " + shown_name(folder) + ": " + errno_text()};
    struct stat st {};
    // lstat does not follow links, so a symlink named ".partial" shows up as a link and fails the
    // folder test below instead of leading the download elsewhere.
    if (::lstat(folder.c_str(), &st) != 0)
        return Error{"Could not read " + shown_name(folder) + ": " + errno_text()};
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return Error{"Refusing to use " + shown_name(folder) + ": not a folder owned by this user"};
    // A folder of ours with a wider mode, such as 0755, is narrowed and then used.
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return Error{"Could not protect " + shown_name(folder) + ": " + errno_text()};
    return folder;
}

// One download or delete of a model at a time, across processes.
Result<Fd> lock_model(const fs::path& partials, const CatalogueEntry& entry) {
    fs::path path = partials / (entry.id + ".lock");
    // The lock file is left in place after use. If it were unlinked while one process held it,
    // another could create and lock a new file of the same name, and both would believe they were
    // alone.
    Fd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.fd < 0)
        return Error{"Could not open " + shown_name(path) + ": " + errno_text()};
    // LOCK_NB makes a second caller fail at once instead of waiting for a long download.
    // delete_model takes the same lock, so it gets this message too.
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Error{"This model is being downloaded right now"};
        return Error{"Could not lock " + shown_name(path) + ": " + errno_text()};
    }
    // The lock lasts as long as this descriptor stays open, so the caller has to keep the returned
    // Fd until its work on the model is finished.
    return lock;
}

// The pinned hashes of the partial file, taken from the bytes as they are
// written, so a finished download is never read back. Only bytes that were
// on disk before this run (a resumed download) are read, once.
class PartialDigest {
public:
    explicit PartialDigest(const CatalogueEntry& entry) : digest_(kinds(entry)), entry_(entry) {}

    // data was just written at offset pos of the file open as fd.
    void written(int fd, std::uint64_t pos, const char* data, size_t size) {
        if (pos < hashed_)
            restart();  // the file was started over
        // The digest needs the bytes in file order. When a resumed download writes its first block
        // at 600 and nothing has been hashed, bytes 0 to 599 are read back before the block is
        // added. On a later try in the same run pos equals hashed_, and nothing is read again.
        if (pos > hashed_)
            catch_up(fd, pos);
        digest_.update(data, size);
        hashed_ += size;
    }

    struct Hashes {
        std::string sha1;
        std::string sha256;
    };
    // The hashes of the file's first size bytes.
    Result<Hashes> finish(int fd, std::uint64_t size) {
        // A digest cannot give bytes back, so having hashed too many means starting over from the
        // beginning of the file.
        if (hashed_ > size)
            restart();
        // Reads whatever never passed through written(). For a file that was already complete on
        // disk, that is all of it.
        if (hashed_ < size)
            catch_up(fd, size);
        std::vector<std::string> hex = digest_.finish_hex();
        hashed_ = 0;
        // Read errors from any earlier catch_up surface here, because written() has no way to
        // return them.
        if (!read_error_.empty())
            return Error{"Could not read the download: " + read_error_};
        Hashes out;
        // hex holds only the pinned kinds, in the order kinds() lists them. With both pinned,
        // SHA-256 is hex[1]; with SHA-256 alone, it is hex[0].
        size_t next = 0;
        if (!entry_.sha1.empty())
            out.sha1 = hex[next++];
        if (!entry_.sha256.empty())
            out.sha256 = hex[next++];
        return out;
    }

private:
    // The order here has to match the order in which finish() takes the results out.
    static std::vector<DigestKind> kinds(const CatalogueEntry& entry) {
        std::vector<DigestKind> out;
        if (!entry.sha1.empty())
            out.push_back(DigestKind::Sha1);
        if (!entry.sha256.empty())
            out.push_back(DigestKind::Sha256);
        return out;
    }
    void restart() {
        digest_.reset();
        hashed_ = 0;
        read_error_.clear();
    }
    void catch_up(int fd, std::uint64_t until) {
        std::vector<char> buffer(1 << 20);
        while (hashed_ < until && read_error_.empty()) {
            // A gap of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB; the last read stops at until,
            // so bytes beyond it never enter the digest.
            size_t want = static_cast<size_t>(std::min<std::uint64_t>(buffer.size(), until - hashed_));
            // pread takes its own offset and leaves the descriptor's position alone, so reading
            // back does not disturb writes through the same descriptor.
            ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(hashed_));
            if (n < 0 && errno == EINTR)
                continue;
            // A result of 0 means end of file. Without treating it as an error, the loop would
            // never end on a file shorter than until.
            if (n <= 0) {
                read_error_ = n < 0 ? errno_text() : "the file is shorter than expected";
                return;
            }
            digest_.update(buffer.data(), static_cast<size_t>(n));
            hashed_ += static_cast<std::uint64_t>(n);
        }
    }

    BackgroundDigest digest_;
    const CatalogueEntry& entry_;
    // While read_error_ is empty, the digest has taken in exactly the first hashed_ bytes of the
    // file. Once a read has failed the count no longer means that, and finish() returns the error
    // instead of hashes unless a restart cleared it.
    std::uint64_t hashed_ = 0;
    std::string read_error_;
};

// The first pinned hash the file does not match ("SHA-1", "SHA-256"), or
// empty when every pinned hash matches.
std::string mismatched_hash(const CatalogueEntry& entry, const PartialDigest::Hashes& hashes) {
    // An entry without hashes would pass both tests, which is why run_download turns away unpinned
    // entries first. The comparison is plain text, so a pinned hash has to use the same letter
    // case as finish_hex().
    if (!entry.sha1.empty() && hashes.sha1 != entry.sha1)
        return "SHA-1";
    if (!entry.sha256.empty() && hashes.sha256 != entry.sha256)
        return "SHA-256";
    return {};
}

// Asks the open descriptor, not the path, so the answer still holds after the partial file has
// been unlinked. A failing fstat counts as 0 bytes.
std::uint64_t file_size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The progress file is replaced whole (a reader never sees half of it) but
// never synced to disk: it is read within the second and deleted after the
// download, and an fsync per step costs more than the step itself.
Status replace_progress_file(const fs::path& path, std::string_view content) {
    // The temporary file lies beside the target, because rename can replace a file in one step
    // only within one file system. mkstemp overwrites the X characters in place, so the name has
    // to be a writable string.
    std::string temp = path.string() + ".XXXXXX";
    Fd fd(::mkstemp(temp.data()));
    if (fd.fd < 0)
        return Error{errno_text()};
    bool ok = ::fchmod(fd.fd, 0600) == 0;
    // write may take fewer bytes than asked, so each round goes on from done. An interrupted call
    // is repeated; any other result of 0 or less ends the loop as a failure.
    for (size_t done = 0; ok && done < content.size();) {
        ssize_t n = ::write(fd.fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        // The cause is saved before unlink, which may change errno.
        std::string cause = errno_text();
        ::unlink(temp.c_str());
        return Error{cause};
    }
    return {};
}

// Divides by 1024 * 1024, so 1572864 bytes give "1.5".
std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / mib); }

// Writes the progress file: one JSON object, replaced whole for each step,
// with a timestamp (Unix milliseconds) that grows with every write.
class ProgressReporter {
public:
    ProgressReporter(fs::path file, const ProgressObserver& observer, const CatalogueEntry& entry,
                     std::chrono::milliseconds interval)
        : file_(std::move(file)), observer_(observer), entry_(entry), interval_(interval) {}

    void report(std::string_view status, std::uint64_t done, std::string message, bool force = true) {
        // Rounds down to a tenth of a percent, so 100 appears only when every byte is there:
        // 999999 of 1000000 bytes gives 99.9. An entry without a size stays at 0.
        double progress = entry_.size_bytes > 0
                              ? std::floor(1000.0 * static_cast<double>(done) / static_cast<double>(entry_.size_bytes)) / 10.0
                              : 0.0;
        // The steady clock measures the gap between writes because the wall clock can be set back.
        // An unforced step with an unchanged status goes through only if the interval has passed
        // and the rounded percentage has changed.
        auto now = std::chrono::steady_clock::now();
        // Byte-level steps are thinned out; status changes always go through.
        if (!force && status == last_status_ && (now - last_write_ < interval_ || progress == last_progress_))
            return;
        auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
        // The wall clock may stand still or step back between two writes. If the last stamp was
        // 5000 and the clock now says 4990, this one becomes 5001.
        timestamp_ = std::max<long long>(wall, timestamp_ + 1);
        nlohmann::json object = {
            {"timestamp", timestamp_},
            {"model_id", entry_.id},
            {"status", std::string(status)},
            {"progress", progress},
            {"message", std::move(message)},
            {"downloaded_bytes", done},
            {"total_bytes", entry_.size_bytes},
        };
        // Recorded before the file is written, so a path that keeps failing is still tried no more
        // often than the interval allows.
        last_status_ = std::string(status);
        last_progress_ = progress;
        last_write_ = now;
        // The observer is served before the file and also when no file was asked for.
        if (observer_)
            observer_(object);
        if (file_.empty())
            return;
        // The replace handler swaps invalid UTF-8 for a substitute character; the default handler
        // would throw and end the download over a message text.
        auto written = replace_progress_file(file_, object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        if (!written.ok() && !warned_) {
            // Progress is a courtesy: a bad progress path never fails the download.
            std::fprintf(stderr, "model_manager: cannot write the progress file: %s\n", written.error().c_str());
            warned_ = true;
        }
    }

    void downloading(std::uint64_t done, bool force = false) {
        report("downloading", done,
               fmt::format("Downloading {}: {} of {} MB", entry_.display_name, megabytes(done),
                           megabytes(entry_.size_bytes)),
               force);
    }

private:
    fs::path file_;
    // Observer and entry are held by reference, so both have to outlive the reporter.
    const ProgressObserver& observer_;
    const CatalogueEntry& entry_;
    std::chrono::milliseconds interval_;
    long long timestamp_ = 0;
    std::string last_status_;
    double last_progress_ = -1;
    std::chrono::steady_clock::time_point last_write_{};
    bool warned_ = false;
};

// entry is null when the id was unknown; the answer then has no display_name.
Json download_failure(const CatalogueEntry* entry, std::string error) {
    Json out;
    out["success"] = false;
    if (entry)
        out["display_name"] = entry->display_name;
    out["error"] = std::move(error);
    return out;
}

Json download_success(const Settings& settings, const CatalogueEntry& entry) {
    Json out;
    out["success"] = true;
    out["model_path"] = path_text(installed_path(settings, entry));
    out["display_name"] = entry.display_name;
    return out;
}

// A file's name is stored in its folder, so syncing the file alone does not make a rename survive
// a power loss. install() syncs the model's folder for the new file and the root for a newly made
// folder, and carries on if either sync fails.
Status fsync_folder(const fs::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0 || ::fsync(dir.fd) != 0)
        return Error{errno_text()};
    return {};
}

// Moves the verified partial file into MODELS_DIR/<id>/ with one rename;
// both lie under MODELS_DIR, so the rename stays on one file system.
Status install(const Settings& settings, const CatalogueEntry& entry, int fd, const fs::path& partial) {
    // The content has to reach the disk before the final name does; after a crash, a damaged file
    // of the right size would otherwise pass installed_state. The partial file was created with
    // 0600, and 0644 lets other users read the installed model.
    if (::fsync(fd) != 0 || ::fchmod(fd, 0644) != 0)
        return Error{"Could not finish the download: " + errno_text()};
    fs::path folder = model_folder(settings, entry);
    // One level is enough, since private_partial_folder has already created the root. An existing
    // folder is normal for a reinstall and for the shared GGUF folder.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        return Error{"Could not create " + shown_name(folder) + ": " + errno_text()};
    fs::path target = installed_path(settings, entry);
    std::error_code ec;
    // rename cannot put a file in place of a folder, so a folder with that name is removed first.
    // symlink_status keeps a link to a folder out of this branch; the rename then replaces the
    // link and leaves its target alone.
    if (fs::is_directory(fs::symlink_status(target, ec)))
        fs::remove_all(target, ec);
    if (::rename(partial.c_str(), target.c_str()) != 0)
        return Error{"Could not install the model: " + errno_text()};
    (void)fsync_folder(folder);
    (void)fsync_folder(install_root(settings, entry));
    return {};
}

// Keeps an already installed model when it still verifies.
bool installed_verifies(const Settings& settings, const CatalogueEntry& entry, ProgressReporter& progress) {
    // The size test comes first, so a missing or cut-off file is ruled out without reading it.
    if (installed_state(settings, entry) != Installed::Ok)
        return false;
    Fd file(::open(installed_path(settings, entry).c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0)
        return false;
    progress.report("verifying", entry.size_bytes, "Verifying the installed model...");
    // A fresh digest has seen nothing, so finish() reads the whole installed file.
    auto hashes = PartialDigest(entry).finish(file.fd, entry.size_bytes);
    return hashes.ok() && mismatched_hash(entry, *hashes).empty();
}

Json run_download(const Settings& settings, const CatalogueEntry& entry, ProgressReporter& progress) {
    // The entry and the source are checked before anything is created on disk.
    if (!is_pinned(entry))
        return download_failure(&entry, entry.display_name +
                                            " cannot be downloaded yet: no checksum is pinned for it in this version");
    auto source = parse_model_source(settings.source);
    if (!source.ok())
        return download_failure(&entry, source.error());
    auto partials = private_partial_folder(settings, entry);
    if (!partials.ok())
        return download_failure(&entry, partials.error());
    // Held until this function returns, so verifying, fetching and installing are one unit as far
    // as other downloads and deletes of this model are concerned.
    auto lock = lock_model(*partials, entry);
    if (!lock.ok())
        return download_failure(&entry, lock.error());

    if (installed_verifies(settings, entry, progress)) {
        progress.report("complete", entry.size_bytes, "Model ready");
        return download_success(settings, entry);
    }

    fs::path partial = *partials / (entry.id + ".part");
    // Opened without O_TRUNC, so bytes left by an earlier run stay and the download goes on from
    // them.
    Fd file(::open(partial.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0)
        return download_failure(&entry, "Could not open " + shown_name(partial) + ": " + errno_text());
    // Only the name goes; the descriptor stays usable, so the file's size can still be read for
    // the error report.
    auto discard = [&] { ::unlink(partial.c_str()); };

    FetchRequest request;
    request.limit = entry.size_bytes;
    request.ca_file = settings.ca_file;
    if (source->kind == ModelSource::Kind::Folder)
        request.local_file = source->folder / entry.file_name;
    else
        request.url = model_url(*source, entry);

    // Lives outside the loop so that the hashes carry over from one try to the next.
    PartialDigest digest(entry);
    // The last try's failure and whether bytes had arrived in it: a try that
    // never connected did not lose a connection, and says why it failed.
    std::string last_error;
    bool last_received = false;
    for (int attempt = 1;; ++attempt) {
        std::uint64_t have = file_size(file.fd);
        // A file longer than expected cannot be the start of the right one, so it is emptied. If
        // its bytes were hashed in this run, the digest notices the lower write position and
        // restarts.
        if (have > entry.size_bytes) {
            if (::ftruncate(file.fd, 0) != 0)
                return download_failure(&entry, "Could not write the download: " + errno_text());
            have = 0;
        }
        // The whole file may already be here, for instance when an earlier run ended while
        // verifying. The network is skipped and the size and hash checks below decide.
        if (have == entry.size_bytes)
            break;
        std::string status = attempt == 1 ? (have > 0 ? "Resuming the download..." : "Connecting to the model server...")
                             : last_received ? "Connection lost; resuming the download..."
                                             : last_error + "; trying again...";
        progress.report("downloading", have, status);
        bool received = false;
        auto outcome = fetch_into(request, file.fd, [&](std::uint64_t pos, const char* data, size_t size) {
            received = true;
            digest.written(file.fd, pos, data, size);
            // pos + size counts from the start of the file, so a resumed download shows its full
            // progress and not just this run's share.
            progress.downloading(pos + size);
        });
        last_error = outcome.error;
        last_received = received;
        // Done only ends the loop; the size and the hashes are still checked below before anything
        // is installed.
        if (outcome.kind == FetchOutcome::Kind::Done)
            break;
        std::fprintf(stderr, "model_manager: %s (try %d of %d)\n", outcome.error.c_str(), attempt, settings.attempts);
        // The wait grows with each try: with a retry_delay of 2 seconds it is 2, then 4, then 6.
        // The last permitted try falls through to the failure below without waiting.
        if (outcome.kind == FetchOutcome::Kind::Retry && attempt < settings.attempts) {
            std::this_thread::sleep_for(settings.retry_delay * attempt);
            continue;
        }
        // A partial file with bytes in it is kept for a later run to resume, unless the fetch
        // asked for it to be discarded.
        if (outcome.discard || file_size(file.fd) == 0)
            discard();
        progress.report("error", file_size(file.fd), outcome.error);
        return download_failure(&entry, outcome.error);
    }
    // The last blocks may have been thinned out, so this step is forced to show the final count.
    progress.downloading(file_size(file.fd), true);

    progress.report("verifying", entry.size_bytes, "Verifying the download...");
    std::uint64_t size = file_size(file.fd);
    if (size != entry.size_bytes) {
        discard();
        std::string text = fmt::format("The downloaded file has the wrong size ({} bytes, expected {}); it was discarded",
                                       size, entry.size_bytes);
        progress.report("error", 0, text);
        return download_failure(&entry, text);
    }
    auto hashes = digest.finish(file.fd, size);
    // A failed read leaves the partial file for the next run; a mismatch discards it.
    if (!hashes.ok())
        return download_failure(&entry, hashes.error());
    if (std::string which = mismatched_hash(entry, *hashes); !which.empty()) {
        // The file has the full expected size here. If it stayed, the next run would skip fetching
        // and fail on the same bytes again.
        discard();
        std::string text = "The downloaded file failed verification (" + which + " mismatch); it was discarded";
        progress.report("error", 0, text);
        return download_failure(&entry, text);
    }
    auto installed = install(settings, entry, file.fd, partial);
    if (!installed.ok())
        return download_failure(&entry, installed.error());
    progress.report("complete", entry.size_bytes, "Model installed");
    return download_success(settings, entry);
}

}  // namespace

// The first usable variable decides the models folder: MODELS_DIR, APP_DATA_DIR, XDG_DATA_HOME,
// then HOME, with a folder under the working directory as the last resort. A relative
// XDG_DATA_HOME is passed over and HOME is tried instead.
Settings settings_from_environment() {
    Settings settings;
    std::string models = env("MODELS_DIR");
    if (!models.empty()) {
        settings.models_dir = models;
    } else if (std::string app = env("APP_DATA_DIR"); !app.empty()) {
        settings.models_dir = fs::path(app) / "models";
    } else if (std::string data = env("XDG_DATA_HOME"); !data.empty() && data.front() == '/') {
        settings.models_dir = fs::path(data) / "Brevin" / "models";
    } else if (std::string home = env("HOME"); !home.empty()) {
        settings.models_dir = fs::path(home) / ".local" / "share" / "Brevin" / "models";
    } else {
        settings.models_dir = fs::path(".brevin") / "models";
    }
    std::error_code ec;
    // Resolved once here, so a later change of working directory does not move the store. If that
    // fails, the path stays as given.
    auto absolute = fs::absolute(settings.models_dir, ec);
    if (!ec)
        settings.models_dir = absolute.lexically_normal();
    std::string gguf = env("MODELS_GGUF_DIR");
    // Comes after models_dir is resolved, so the default inherits its absolute path. A relative
    // MODELS_GGUF_DIR is resolved against the working directory, not against models_dir.
    settings.gguf_dir = gguf.empty() ? settings.models_dir / "gguf" : fs::path(gguf);
    if (auto absolute_gguf = fs::absolute(settings.gguf_dir, ec); !ec)
        settings.gguf_dir = absolute_gguf.lexically_normal();
    settings.source = env("QUORVANE_MODEL_SOURCE");
    return settings;
}

Json check_model(const Settings& settings, std::string_view id) {
    Json out;
    const CatalogueEntry* entry = lookup(settings, id);
    if (!entry) {
        out["downloaded"] = false;
        // The id comes from the caller and may hold any bytes, so it is made valid UTF-8 before it
        // goes into the JSON.
        out["display_name"] = utf8_lossy(id);
        out["size_mb"] = 0;
        out["error"] = unknown_model;
        out["source_is_local"] = is_local_source(settings.source);
        return out;
    }
    // model_path is present only for an Ok file and error only for a Damaged one; an absent model
    // has neither, which is how a caller tells the last two apart.
    Installed state = installed_state(settings, *entry);
    out["downloaded"] = state == Installed::Ok;
    if (state == Installed::Ok)
        out["model_path"] = path_text(installed_path(settings, *entry));
    out["display_name"] = entry->display_name;
    out["size_mb"] = entry->size_mb;
    if (state == Installed::Damaged)
        out["error"] = "The model file on disk is incomplete or damaged; download it again";
    // Lets the download dialog skip its connectivity check for a mirror or
    // folder on this machine.
    out["source_is_local"] = is_local_source(settings.source);
    return out;
}

Json list_models(const Settings& settings) {
    Json models = Json::array();
    for (const auto& entry : settings.catalogue) {
        // Entries that lookup() refuses are left out, since checking, downloading and deleting
        // would all call them unknown.
        if (!lookup(settings, entry.id))
            continue;
        // A damaged file is listed as not downloaded, the same as a missing one; check_model tells
        // them apart.
        bool downloaded = installed_state(settings, entry) == Installed::Ok;
        Json info;
        info["id"] = entry.id;
        info["display_name"] = entry.display_name;
        info["size_mb"] = entry.size_mb;
        info["downloaded"] = downloaded;
        if (downloaded)
            info["model_path"] = path_text(installed_path(settings, entry));
        models.push_back(std::move(info));
    }
    Json out;
    out["models"] = std::move(models);
    return out;
}

Json delete_model(const Settings& settings, std::string_view id) {
    Json out;
    auto failure = [&](std::string text) {
        out["success"] = false;
        out["error"] = std::move(text);
        return out;
    };
    const CatalogueEntry* entry = lookup(settings, id);
    if (!entry)
        return failure(std::string(unknown_model));

    std::error_code ec;
    fs::path partials = partial_folder(settings, *entry);
    // Empty when there is no partial folder and so nothing to lock. Declared out here so that the
    // lock, once taken, lasts until the model itself has been removed.
    std::optional<Fd> lock;
    // A link named ".partial" is not counted as a folder and is left alone; a download would
    // refuse it as well.
    if (fs::is_directory(fs::symlink_status(partials, ec))) {
        auto held = lock_model(partials, *entry);
        if (!held.ok())
            return failure(held.error());
        lock.emplace(std::move(*held));
        // Bytes kept for resuming go too, so the next download starts from nothing.
        fs::remove(partials / (entry->id + ".part"), ec);
    }

    // A speech model goes with its own folder; a GGUF model shares its folder
    // and only its file goes.
    fs::path root = install_root(settings, *entry);
    fs::path doomed =
        entry->folder == ModelFolder::Gguf ? installed_path(settings, *entry) : model_folder(settings, *entry);
    // remove_all takes whole trees, so the path must lie below the root and never be the root
    // itself, which holds the other models.
    if (!is_strictly_under(root, doomed))
        return failure("Refusing to delete " + shown_name(doomed));
    // Looks at the entry itself, so a link whose target is gone still counts as present and is
    // removed. Deleting a model that is not there succeeds, which makes a repeated delete
    // harmless.
    auto status = fs::symlink_status(doomed, ec);
    if (ec || !fs::exists(status)) {
        out["success"] = true;
        out["message"] = entry->display_name + " was not on disk";
        return out;
    }
    // remove_all never follows a symlink: a linked folder loses the link only.
    fs::remove_all(doomed, ec);
    if (ec)
        return failure("Could not delete " + shown_name(doomed) + ": " + ec.message());
    out["success"] = true;
    out["message"] = entry->display_name + " deleted";
    return out;
}

Json download_model(const Settings& settings, std::string_view id, const fs::path& progress_file,
                    const ProgressObserver& observer) {
    const CatalogueEntry* entry = lookup(settings, id);
    // An unknown id is answered before a reporter exists, so neither the progress file nor the
    // observer hears of it.
    if (!entry)
        return download_failure(nullptr, std::string(unknown_model));
    ProgressReporter progress(progress_file, observer, *entry, settings.progress_interval);
    return run_download(settings, *entry, progress);
}

}  // namespace qv::models
