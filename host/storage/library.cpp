#include "host/storage/library.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <unordered_map>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "host/core/atomic_file.h"
#include "host/core/data_file.h"
#include "host/core/dir_handle.h"
#include "host/core/path_component.h"
#include "host/core/utf8.h"
#include "host/storage/storage_paths.h"
#include "host/storage/timestamp.h"
#include "host/storage/workspaces.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view transcript_file = "transcript.txt";
constexpr std::string_view not_allowed = "path not allowed";
constexpr size_t max_scan_threads = 8;
constexpr size_t items_per_thread = 256;
constexpr int background_nice = 10;

bool is_transcript_name(std::string_view name) {
    if (name == transcript_file)
        return true;
    // Translations: transcript_<language code>.txt.
    constexpr std::string_view head = "transcript_", tail = ".txt";
    return name.size() > head.size() + tail.size() && name.starts_with(head) && name.ends_with(tail);
}

// Stats name in dir following a link, as the listing always has. A link
// clears sure: what it points to can change while nothing in the item
// folder does, so no file time there can vouch for the answer.
bool stat_followed(int dir, const std::string& name, struct stat& out, bool& sure) {
    if (::fstatat(dir, name.c_str(), &out, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            sure = false;
        return false;
    }
    if (!S_ISLNK(out.st_mode))
        return true;
    sure = false;
    return ::fstatat(dir, name.c_str(), &out, 0) == 0;
}

// Fills info from the folder's metadata.json; any malformed value keeps its
// default. Clears sure when a file it looked at is a link.
void apply_metadata(TranscriptionInfo& info, const nlohmann::json& meta, int item_fd, const fs::path& folder,
                    bool& sure) {
    auto audio_filename = metadata_text(meta, "audio_filename");
    if (auto name = metadata_text(meta, "name")) {
        info.name = *name;
    } else if (audio_filename) {
        auto dot = audio_filename->rfind('.');
        info.name = dot == std::string::npos ? *audio_filename : audio_filename->substr(0, dot);
    }
    // The file name becomes a path component: only a single safe one counts.
    struct stat audio {};
    if (audio_filename && is_safe_component(*audio_filename) && stat_followed(item_fd, *audio_filename, audio, sure))
        info.audio_path = path_text(folder / *audio_filename);
    if (auto created = metadata_text(meta, "created_at"))
        if (auto date = rfc3339_date(*created))
            info.created = display_date(*date);
    // A transcription records the seconds its back end measured; older
    // writers stored the display text itself.
    if (auto duration = metadata_text(meta, "duration"))
        info.duration = *duration;
    else if (auto seconds = meta.find("duration"); seconds != meta.end() && seconds->is_number() &&
                                                   std::isfinite(seconds->get<double>()) && seconds->get<double>() >= 0)
        info.duration = display_duration(seconds->get<double>());
    auto model = metadata_text(meta, "model");
    if (model)
        info.model = *model;
    if (auto mode = metadata_text(meta, "mode"))
        info.mode = *mode;
    else if (model)
        info.mode = mode_for_model(*model);
    if (auto edited = meta.find("edited"); edited != meta.end() && edited->is_boolean())
        info.edited = edited->get<bool>();
    if (auto tags = meta.find("tags"); tags != meta.end() && tags->is_array())
        for (const auto& tag : *tags)
            if (tag.is_string())
                info.tags.push_back(tag.get<std::string>());
    info.translations = read_translations(meta);
    // Recorded as full paths: after a storage move they still name the old
    // folder, so a translation that is in the item folder is answered there.
    for (auto& translation : info.translations) {
        std::string name = last_path_component(translation.file_path);
        struct stat file {};
        if (is_transcript_name(name) && stat_followed(item_fd, name, file, sure) && S_ISREG(file.st_mode))
            translation.file_path = path_text(folder / name);
    }
}

// Helper threads for the listing's parallel reads, started once: starting
// threads for each listing costs more than checking most items does.
class ScanPool {
public:
    // Runs work on the calling thread and on up to helpers pool threads;
    // false when the pool is busy with another caller.
    bool run(size_t helpers, const std::function<void()>& work) {
        std::unique_lock run_lock(running_, std::try_to_lock);
        if (!run_lock.owns_lock())
            return false;
        {
            std::lock_guard lock(mutex_);
            try {
                while (threads_.size() < helpers)
                    threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                // Fewer helpers: the work is shared all the same.
            }
            job_ = &work;
            slots_ = helpers;
        }
        wake_.notify_all();
        work();
        std::unique_lock lock(mutex_);
        slots_ = 0;
        done_.wait(lock, [&] { return active_ == 0; });
        job_ = nullptr;
        return true;
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return slots_ > 0; });
            --slots_;
            ++active_;
            const auto* job = job_;
            lock.unlock();
            (*job)();
            lock.lock();
            if (--active_ == 0)
                done_.notify_all();
        }
    }

    std::mutex running_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
    const std::function<void()>* job_ = nullptr;
    size_t slots_ = 0;
    size_t active_ = 0;
};

ScanPool& scan_pool() {
    // Its threads wait for work until the process ends.
    static auto* pool = new ScanPool;
    return *pool;
}

// Runs fn(0..count-1) on up to max_workers threads (the caller's
// included); small counts stay on the calling thread. Background threads
// run at a lower priority, so they never compete with the window.
void parallel_for(size_t count, const std::function<void(size_t)>& fn, size_t max_workers = max_scan_threads,
                  bool background = false) {
    size_t workers = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), max_workers);
    workers = std::min(workers, count / items_per_thread + 1);
    std::atomic<size_t> next{0};
    std::function<void()> work = [&] {
        for (size_t i = next++; i < count; i = next++)
            fn(i);
    };
    if (workers <= 1) {
        work();
        return;
    }
    if (!background && scan_pool().run(workers - 1, work))
        return;
    std::vector<std::thread> threads;
    try {
        for (size_t t = 1; t < workers; ++t)
            threads.emplace_back([&] {
                if (background)
                    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), background_nice);
                work();
            });
    } catch (const std::system_error&) {
        // No threads to spare: the calling thread does the rest.
    }
    work();
    for (auto& thread : threads)
        thread.join();
}

Error refusal(std::string_view prefix, std::string_view why) { return Error{fmt::format("{}{}", prefix, why)}; }

// The signed-in user's folder for a command on file_path, or the refusal.
Result<StorageDir> user_dir_for(std::string_view user_id, std::string_view file_path, std::string_view prefix) {
    if (file_path.empty() || file_path.find('\0') != std::string_view::npos)
        return refusal(prefix, not_allowed);
    if (auto checked = check_component(user_id, "user id"); !checked.ok())
        return refusal(prefix, checked.error());
    auto user_dir = open_user_dir(user_id, false);
    if (!user_dir.ok())
        return refusal(prefix, not_allowed);
    return std::move(user_dir).value();
}

// A file inside the user folder (links inside it resolved first), opened by
// handles from the user folder so that what was checked is what is read.
Result<UniqueFd> open_user_file(std::string_view user_id, std::string_view file_path, std::string_view prefix) {
    auto user_dir = TRY(user_dir_for(user_id, file_path, prefix));
    char resolved[PATH_MAX];
    std::string wanted(file_path);
    if (!::realpath(wanted.c_str(), resolved))
        return refusal(prefix, std::strerror(errno));
    fs::path real = resolved;
    if (!::realpath(user_dir.path.c_str(), resolved) || !is_strictly_under(resolved, real))
        return refusal(prefix, not_allowed);
    auto file = open_beneath(user_dir.fd.get(), real.lexically_relative(resolved), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (!file.ok() || ::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode))
        return refusal(prefix, not_allowed);
    return std::move(file).value();
}

Result<OpenItem> find_transcription_item(std::string_view user_id, std::string_view transcription_id) {
    auto not_found = Error{fmt::format("Transcription {} not found", transcription_id)};
    TRY(check_component(user_id, "user id"));
    if (!is_item_id(transcription_id))
        return not_found;
    auto user_dir = open_user_dir(user_id, false);
    if (!user_dir.ok())
        return not_found;
    std::string id(transcription_id);
    for (const auto& entry : list_dir(user_dir->fd.get()).value_or(std::vector<DirEntry>{})) {
        if (entry.type != EntryType::Directory)
            continue;
        for (auto parent : {fs::path(entry.name) / transcriptions_folder, fs::path(entry.name)})
            if (auto found = open_item_in(*user_dir, parent, id))
                return std::move(*found);
    }
    if (auto found = open_item_in(*user_dir, ".", id))
        return std::move(*found);
    return not_found;
}

}  // namespace

Result<fs::path> user_file_path(std::string_view user_id, std::string_view file_path, std::string_view prefix) {
    TRY(open_user_file(user_id, file_path, prefix));
    char resolved[PATH_MAX];
    std::string wanted(file_path);
    if (!::realpath(wanted.c_str(), resolved))
        return refusal(prefix, std::strerror(errno));
    return fs::path(resolved);
}

Json transcription_info_json(const TranscriptionInfo& info) { return transcription_info_json(TranscriptionInfo(info)); }

Json transcription_info_json(TranscriptionInfo&& info) {
    Json tags = Json::array();
    for (auto& tag : info.tags)
        tags.push_back(std::move(tag));
    Json translations = Json::array();
    for (const auto& entry : info.translations)
        translations.push_back(translation_entry_json(entry));
    Json out = Json::object();
    out["id"] = std::move(info.id);
    out["name"] = std::move(info.name);
    out["created"] = std::move(info.created);
    out["transcriptPath"] = std::move(info.transcript_path);
    out["audioPath"] = info.audio_path ? Json(std::move(*info.audio_path)) : Json(nullptr);
    out["duration"] = std::move(info.duration);
    out["model"] = std::move(info.model);
    out["mode"] = std::move(info.mode);
    out["edited"] = info.edited;
    out["tags"] = std::move(tags);
    out["translations"] = std::move(translations);
    return out;
}

Json transcriptions_json(std::vector<TranscriptionInfo>&& list) {
    // Building ten thousand records is mostly allocation; glibc gives each
    // thread its own arena, so this spreads well.
    Json::array_t records(list.size());
    parallel_for(list.size(), [&](size_t i) { records[i] = transcription_info_json(std::move(list[i])); });
    return Json(std::move(records));
}

namespace {

// JSON string text as the JSON library writes it (UTF-8 kept as it is), for
// the listing's records; false on text that is not UTF-8.
bool append_json_string(std::string& out, std::string_view text) {
    if (!is_valid_utf8(text))
        return false;
    out += '"';
    size_t plain = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += fmt::format("\\u{:04x}", c);
        }
    }
    out.append(text, plain, text.size() - plain);
    out += '"';
    return true;
}

// One record of the listing, keys in the order transcription_info_json
// gives them, so the text is what its dump would be.
bool append_record(std::string& out, const TranscriptionInfo& info) {
    bool ok = true;
    auto field = [&](std::string_view key, std::string_view value, bool last = false) {
        out += '"';
        out += key;
        out += "\":";
        ok = append_json_string(out, value) && ok;
        if (!last)
            out += ',';
    };
    out += '{';
    field("id", info.id);
    field("name", info.name);
    field("created", info.created);
    field("transcriptPath", info.transcript_path);
    out += "\"audioPath\":";
    if (info.audio_path)
        ok = append_json_string(out, *info.audio_path) && ok;
    else
        out += "null";
    out += ',';
    field("duration", info.duration);
    field("model", info.model);
    field("mode", info.mode);
    out += info.edited ? "\"edited\":true,\"tags\":[" : "\"edited\":false,\"tags\":[";
    for (size_t i = 0; i < info.tags.size(); ++i) {
        if (i)
            out += ',';
        ok = append_json_string(out, info.tags[i]) && ok;
    }
    out += "],\"translations\":[";
    for (size_t i = 0; i < info.translations.size(); ++i) {
        const auto& entry = info.translations[i];
        out += i ? ",{" : "{";
        field("languageCode", entry.language_code);
        field("languageName", entry.language_name);
        field("filePath", entry.file_path, true);
        out += '}';
    }
    out += "]}";
    return ok;
}

}  // namespace

Result<std::string> transcriptions_json_text(std::vector<TranscriptionInfo>&& list) {
    // Written straight into the answer's text: no JSON value per record.
    std::string text;
    text.reserve(list.size() * 400 + 2);
    text += '[';
    bool ok = true;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i)
            text += ',';
        ok = append_record(text, list[i]) && ok;
    }
    text += ']';
    if (!ok)
        return Error{"JSON error: a listed record holds text that is not UTF-8"};
    return text;
}

std::string mode_for_model(std::string_view model) {
    if (model == "balanced" || model == "small")
        return "Standard";
    if (model.find("large") != std::string_view::npos || model.find("fast2") != std::string_view::npos)
        return "Precision";
    return "Rapid";
}

bool holds_transcript(int item_dir) {
    struct stat transcript {};
    return ::fstatat(item_dir, std::string(transcript_file).c_str(), &transcript, 0) == 0;
}

std::vector<TranscriptionInfo> scan_transcriptions_dir(const fs::path& folder) {
    auto dir = open_storage_dir(folder);
    if (!dir.ok())
        return {};
    return scan_transcriptions_at(dir->fd.get(), folder);
}

namespace {

// What a listing's record of one item rests on, compared exactly: an item
// folder gains a new time whenever an entry in it is added, removed or
// renamed (our own writes replace files by renaming), and a file edited in
// place gets a new size or time.
struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    nlink_t links = 0;
    off_t size = 0;
    int64_t mtime = 0;
    int64_t ctime = 0;
    bool operator==(const FileKey&) const = default;
};

int64_t nanoseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec; }

FileKey key_of(const struct stat& info) {
    return {info.st_dev, info.st_ino, info.st_mode, info.st_nlink, info.st_size, nanoseconds(info.st_mtim),
            nanoseconds(info.st_ctim)};
}

// One item folder as the listing reads it, with what the record rests on.
struct ItemRead {
    FileKey folder;
    // Zero when metadata.json is missing.
    FileKey metadata;
    // Only when the record's date is transcript.txt's time.
    std::optional<FileKey> transcript;
    // False when a link was met or a system call failed for a passing
    // reason: the keys then cannot vouch for the record.
    bool sure = true;
    // None when the folder holds no transcript.txt.
    std::optional<TranscriptionInfo> info;
};

// Reads the entry name of the folder open as dir_fd; none when it is no
// folder (now) or cannot be opened.
std::optional<ItemRead> read_item(int dir_fd, const std::string& name, const fs::path& folder) {
    ItemRead out;
    // Taken before anything is read: a change made while reading leaves
    // the folder with times the key does not have.
    struct stat item_info {};
    if (::fstatat(dir_fd, name.c_str(), &item_info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(item_info.st_mode))
        return std::nullopt;
    out.folder = key_of(item_info);
    auto item_fd = open_beneath(dir_fd, name);
    if (!item_fd.ok())
        return std::nullopt;
    static const std::string transcript_name(transcript_file);
    struct stat transcript {};
    if (!stat_followed(item_fd->get(), transcript_name, transcript, out.sure))
        return out;
    auto item = folder / name;
    TranscriptionInfo info;
    info.id = name;
    info.name = name;
    info.transcript_path = path_text(item / transcript_file);
    static const std::string metadata_name(metadata_file);
    UniqueFd meta_fd(::openat(item_fd->get(), metadata_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat meta_info {};
    if (!meta_fd.valid()) {
        if (errno != ENOENT)
            out.sure = false;
    } else if (::fstat(meta_fd.get(), &meta_info) != 0) {
        out.sure = false;
    } else {
        out.metadata = key_of(meta_info);
        if (auto text = read_regular_fd(meta_fd.get(), meta_info, record_file_limit); text.ok()) {
            auto meta = nlohmann::json::parse(*text, nullptr, false);
            if (meta.is_object())
                apply_metadata(info, meta, item_fd->get(), item, out.sure);
        } else if (S_ISREG(meta_info.st_mode) && static_cast<uint64_t>(meta_info.st_size) <= record_file_limit) {
            // A read that failed may work next time.
            out.sure = false;
        }
    }
    if (info.created.empty()) {
        info.created = display_date(utc_date(transcript.st_mtim.tv_sec));
        out.transcript = key_of(transcript);
    }
    out.info = std::move(info);
    return out;
}

// The names of the entries of the folder that may be items, in directory
// order.
std::vector<std::string> item_names(int dir_fd) {
    std::vector<std::string> names;
    for (auto& entry : list_dir(dir_fd).value_or(std::vector<DirEntry>{}))
        // Item folders are real folders (links are never followed out) named
        // by digits: a name that is not even text is no item of ours.
        if (entry.type == EntryType::Directory && is_valid_utf8(entry.name))
            names.push_back(std::move(entry.name));
    return names;
}

}  // namespace

std::vector<TranscriptionInfo> scan_transcriptions_at(int dir_fd, const fs::path& folder) {
    auto names = item_names(dir_fd);
    // Each item costs a few system calls, so large folders are read on
    // several threads; slots keep the directory order.
    std::vector<std::optional<TranscriptionInfo>> slots(names.size());
    parallel_for(names.size(), [&](size_t index) {
        if (auto read = read_item(dir_fd, names[index], folder))
            slots[index] = std::move(read->info);
    });
    std::vector<TranscriptionInfo> out;
    out.reserve(names.size());
    for (auto& slot : slots)
        if (slot)
            out.push_back(std::move(*slot));
    return out;
}

namespace {

// The folders a listing reads, in order.
Result<std::vector<fs::path>> scanned_folders(std::string_view user_id, const std::optional<std::string>& workspace_id) {
    auto config = TRY(load_workspaces_config(user_id));
    auto user_dir = TRY(user_storage_dir(user_id));
    std::vector<fs::path> scanned;
    if (workspace_id) {
        auto it = std::find_if(config.workspaces.begin(), config.workspaces.end(),
                               [&](const Workspace& w) { return w.id == *workspace_id; });
        if (it == config.workspaces.end())
            return Error{fmt::format("Workspace '{}' not found for current user", *workspace_id)};
        scanned.push_back(TRY(kind_dir_in(user_dir, it->id, transcriptions_folder)));
    } else {
        // A hand-edited id that names no folder of the user's own is passed over.
        for (const auto& workspace : config.workspaces)
            if (auto folder = kind_dir_in(user_dir, workspace.id, transcriptions_folder); folder.ok())
                scanned.push_back(*folder);
    }
    return scanned;
}

// Newest id first; equal ids keep their order. Sorting indices moves each
// record once instead of at every swap.
void sort_newest_first(std::vector<TranscriptionInfo>& list) {
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return list[a].id > list[b].id; });
    std::vector<TranscriptionInfo> sorted;
    sorted.reserve(list.size());
    for (size_t i : order)
        sorted.push_back(std::move(list[i]));
    list = std::move(sorted);
}

}  // namespace

namespace {

// A file time this close to the moment it was read (or later) may be shared
// by a change made just after the read: file times come from a coarse clock,
// and FAT keeps modification times in two-second steps. Such records are
// read again on the next listing until their times are safely old.
constexpr int64_t default_settle_margin_ns = int64_t{3} * 1000000000;
std::atomic<int64_t> settle_margin_ns{default_settle_margin_ns};
std::atomic<size_t> items_read{0};
// Records kept across all folders (about 500 bytes each); folders listed
// longest ago are dropped first.
constexpr size_t max_cached_bytes = size_t{32} << 20;
constexpr size_t background_workers = 2;

int64_t wall_clock_ns() {
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

bool settled(const FileKey& key, int64_t read_at) {
    return std::max(key.mtime, key.ctime) < read_at - settle_margin_ns;
}

struct CachedItem {
    FileKey folder;
    FileKey metadata;
    std::optional<FileKey> transcript;
    // May be answered again when its keys still match.
    bool trusted = false;
    bool listed = false;
    bool text_ok = true;
    // The record's JSON text, as the answer holds it.
    std::string record;
    uint64_t generation = 0;
};

CachedItem cached_item(ItemRead&& read, int64_t read_at) {
    ++items_read;
    CachedItem out;
    out.folder = read.folder;
    out.metadata = read.metadata;
    out.transcript = read.transcript;
    out.trusted = read.sure && settled(read.folder, read_at) && settled(read.metadata, read_at) &&
                  (!read.transcript || settled(*read.transcript, read_at));
    if (read.info) {
        out.listed = true;
        out.text_ok = append_record(out.record, *read.info);
        out.record.shrink_to_fit();
    }
    return out;
}

bool key_matches(int dir_fd, const std::string& path, const FileKey& expected) {
    struct stat info {};
    if (::fstatat(dir_fd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT && expected == FileKey{};
    return key_of(info) == expected;
}

// Whether the record still stands: a stat of the item folder and one of
// its metadata.json (two for the rare record dated by its transcript).
bool still_valid(int dir_fd, const std::string& name, const CachedItem& item) {
    if (!item.trusted || !key_matches(dir_fd, name, item.folder))
        return false;
    if (!item.listed)
        return true;
    // Through the name just checked to be the same folder: these stats only
    // compare, what the answer holds was read by handles.
    if (!key_matches(dir_fd, fmt::format("{}/{}", name, metadata_file), item.metadata))
        return false;
    return !item.transcript || key_matches(dir_fd, fmt::format("{}/{}", name, transcript_file), *item.transcript);
}

struct FolderCache {
    FileKey dir;
    // The folder's entries as last read, while its times vouch for them:
    // adding, removing or renaming an entry gives the folder new times.
    std::vector<std::string> names;
    bool names_trusted = false;
    std::unordered_map<std::string, CachedItem> items;
    size_t bytes = 0;
    uint64_t last_used = 0;
};

using ListedItem = const std::pair<const std::string, CachedItem>*;

struct ListingCache {
    std::mutex mutex;
    std::string user;
    std::map<std::string, FolderCache> folders;
    uint64_t clock = 0;
    // The last answer's order, kept while nothing in its folders changed.
    std::vector<std::string> ordered_folders;
    std::vector<ListedItem> order;
    // Whenever records are dropped: the order points at them.
    void forget_order() {
        order.clear();
        ordered_folders.clear();
    }
    // Listings waiting for the lock: a warm-up in progress gives way.
    std::atomic<int> waiting{0};
};

ListingCache& listing_cache() {
    // Left alive at exit: a warm-up thread may still hold it.
    static auto* cache = new ListingCache;
    return *cache;
}

struct RefreshOptions {
    size_t workers = max_scan_threads;
    bool background = false;
    const std::atomic<int>* give_way = nullptr;
};

// One folder of a listing while it is brought up to date.
struct FolderPass {
    UniqueFd dir;
    fs::path path;
    FolderCache* cache = nullptr;
    std::vector<std::pair<const std::string, CachedItem>*> old;
    enum State : char { pending, kept, reread };
    std::vector<State> state;
    // Records read again, each written to its text on the thread that read it.
    std::vector<std::optional<CachedItem>> fresh;
};

// Opens the folder and finds its entries (from the cache when the folder's
// times vouch for them); false when it cannot be opened. changed is set when
// the entries were read anew.
bool begin_pass(FolderPass& pass, int64_t read_at, bool& changed) {
    auto dir = open_storage_dir(pass.path);
    struct stat dir_info {};
    if (!dir.ok() || ::fstat(dir->fd.get(), &dir_info) != 0)
        return false;
    pass.dir = std::move(dir->fd);
    auto& cache = *pass.cache;
    auto key = key_of(dir_info);
    // Another folder in the same place (storage moved, folder replaced).
    if (key.ino != cache.dir.ino || key.dev != cache.dir.dev)
        cache.items.clear();
    if (!cache.names_trusted || key != cache.dir) {
        cache.names = item_names(pass.dir.get());
        cache.names_trusted = settled(key, read_at);
        changed = true;
    }
    cache.dir = key;
    const auto& names = cache.names;
    pass.old.assign(names.size(), nullptr);
    for (size_t i = 0; i < names.size(); ++i)
        if (auto it = cache.items.find(names[i]); it != cache.items.end())
            pass.old[i] = &*it;
    pass.state.assign(names.size(), FolderPass::pending);
    pass.fresh.resize(names.size());
    return true;
}

// Takes the pass's results into the cache and adds the listed items in
// directory order; changed is set when any record was read again.
void finish_pass(FolderPass& pass, uint64_t generation, bool complete,
                 std::vector<ListedItem>& listed, bool& changed) {
    auto& cache = *pass.cache;
    const auto& names = cache.names;
    for (size_t i = 0; i < names.size(); ++i) {
        if (pass.state[i] == FolderPass::pending)
            continue;
        if (pass.state[i] == FolderPass::reread)
            changed = true;
        if (pass.state[i] == FolderPass::reread && !pass.fresh[i]) {
            cache.items.erase(names[i]);
            continue;
        }
        auto* entry = pass.state[i] == FolderPass::kept
                          ? pass.old[i]
                          : &*cache.items.insert_or_assign(names[i], std::move(*pass.fresh[i])).first;
        entry->second.generation = generation;
        if (entry->second.listed)
            listed.push_back(entry);
    }
    if (!complete)
        return;
    // Entries gone from the folder since the last listing.
    bool removed =
        (changed || cache.items.size() > names.size()) &&
        std::erase_if(cache.items, [&](const auto& entry) { return entry.second.generation != generation; }) > 0;
    if (!removed && !changed)
        return;
    changed = true;
    cache.bytes = names.capacity() * sizeof(std::string);
    for (const auto& [name, item] : cache.items)
        cache.bytes += sizeof(item) + 2 * name.size() + item.record.size() + 96;
}

// Keeps the cache within its bound, dropping folders listed longest ago
// (and, for a library too large to keep, the ones just listed).
void trim_cache(ListingCache& cache) {
    auto total = [&] {
        size_t bytes = 0;
        for (const auto& [path, folder] : cache.folders)
            bytes += folder.bytes;
        return bytes;
    };
    while (!cache.folders.empty() && total() > max_cached_bytes) {
        cache.folders.erase(std::min_element(cache.folders.begin(), cache.folders.end(), [](const auto& a, const auto& b) {
            return a.second.last_used < b.second.last_used;
        }));
        cache.forget_order();
    }
}

// The folders' listing through the cache, which the caller holds locked;
// none when it gave way.
std::optional<Result<std::string>> cached_listing_text(ListingCache& cache, std::string_view user_id,
                                                       const std::vector<fs::path>& folders,
                                                       const RefreshOptions& options) {
    if (cache.user != user_id) {
        cache.folders.clear();
        cache.forget_order();
        cache.user = std::string(user_id);
    }
    int64_t read_at = wall_clock_ns();
    uint64_t generation = ++cache.clock;
    bool changed = false;
    std::vector<FolderPass> passes;
    std::vector<std::string> keys;
    for (const auto& folder : folders) {
        auto key = path_text(folder);
        FolderPass pass;
        pass.path = folder;
        pass.cache = &cache.folders[key];
        pass.cache->last_used = generation;
        if (!begin_pass(pass, read_at, changed)) {
            cache.folders.erase(key);
            changed = true;
            continue;
        }
        keys.push_back(std::move(key));
        passes.push_back(std::move(pass));
    }

    // All folders' items in one pass over the threads.
    std::vector<std::pair<size_t, size_t>> work;
    for (size_t f = 0; f < passes.size(); ++f)
        for (size_t i = 0; i < passes[f].state.size(); ++i)
            work.emplace_back(f, i);
    std::atomic<bool> stopped{false};
    parallel_for(
        work.size(),
        [&](size_t w) {
            if (options.give_way && options.give_way->load() > 0) {
                stopped = true;
                return;
            }
            auto [f, i] = work[w];
            auto& pass = passes[f];
            const auto& name = pass.cache->names[i];
            if (pass.old[i] && still_valid(pass.dir.get(), name, pass.old[i]->second)) {
                pass.state[i] = FolderPass::kept;
                return;
            }
            if (auto read = read_item(pass.dir.get(), name, pass.path))
                pass.fresh[i] = cached_item(std::move(*read), read_at);
            pass.state[i] = FolderPass::reread;
        },
        options.workers, options.background);

    std::vector<ListedItem> listed;
    listed.reserve(work.size());
    for (auto& pass : passes)
        finish_pass(pass, generation, !stopped, listed, changed);
    if (stopped) {
        cache.forget_order();
        return std::nullopt;
    }
    if (changed || keys != cache.ordered_folders || listed.size() != cache.order.size()) {
        std::stable_sort(listed.begin(), listed.end(), [](ListedItem a, ListedItem b) { return a->first > b->first; });
        cache.order = std::move(listed);
        cache.ordered_folders = std::move(keys);
    }
    const auto& order = cache.order;
    size_t size = 2;
    bool ok = true;
    for (auto item : order) {
        size += item->second.record.size() + 1;
        ok = ok && item->second.text_ok;
    }
    Result<std::string> answer = Error{"JSON error: a listed record holds text that is not UTF-8"};
    if (ok) {
        std::string text;
        text.reserve(size);
        text += '[';
        for (size_t i = 0; i < order.size(); ++i) {
            if (i)
                text += ',';
            text += order[i]->second.record;
        }
        text += ']';
        answer = std::move(text);
    }
    trim_cache(cache);
    return answer;
}

}  // namespace

Result<std::string> list_transcriptions_text(std::string_view user_id, const std::optional<std::string>& workspace_id) {
    auto folders = TRY(scanned_folders(user_id, workspace_id));
    auto& cache = listing_cache();
    ++cache.waiting;
    std::unique_lock lock(cache.mutex);
    --cache.waiting;
    return *cached_listing_text(cache, user_id, folders, {});
}

Result<std::string> list_newest_transcriptions_text(std::string_view user_id,
                                                    const std::optional<std::string>& workspace_id, size_t count) {
    // The listing's order is by id alone, so the entry names give it without
    // reading any item; items are read from the newest until count of them
    // are listed, by the same reader as the full listing.
    struct Candidate {
        const std::string* name;
        size_t folder;
    };
    std::vector<fs::path> folders;
    std::vector<UniqueFd> dirs;
    std::vector<std::vector<std::string>> names;
    for (const auto& folder : TRY(scanned_folders(user_id, workspace_id))) {
        auto dir = open_storage_dir(folder);
        if (!dir.ok())
            continue;
        names.push_back(item_names(dir->fd.get()));
        dirs.push_back(std::move(dir->fd));
        folders.push_back(folder);
    }
    std::vector<Candidate> candidates;
    for (size_t f = 0; f < names.size(); ++f)
        for (const auto& name : names[f])
            candidates.push_back({&name, f});
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return *a.name > *b.name; });
    std::vector<TranscriptionInfo> newest;
    for (const auto& candidate : candidates) {
        if (newest.size() >= count)
            break;
        auto read = read_item(dirs[candidate.folder].get(), *candidate.name, folders[candidate.folder]);
        if (read && read->info)
            newest.push_back(std::move(*read->info));
    }
    return transcriptions_json_text(std::move(newest));
}

void set_listing_settle_margin(std::chrono::nanoseconds margin) {
    settle_margin_ns = margin.count() < 0 ? default_settle_margin_ns : margin.count();
}

size_t listing_items_read() { return items_read.load(); }

void forget_listings() {
    auto& cache = listing_cache();
    ++cache.waiting;
    std::lock_guard lock(cache.mutex);
    --cache.waiting;
    cache.folders.clear();
    cache.forget_order();
    cache.user.clear();
}

void warm_listing(std::string user_id) {
    auto warm = [user = std::move(user_id)] {
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), background_nice);
        auto workspace = get_active_workspace(user);
        if (!workspace.ok())
            return;
        auto folders = scanned_folders(user, *workspace);
        auto& cache = listing_cache();
        // A listing already running fills the cache itself.
        std::unique_lock lock(cache.mutex, std::try_to_lock);
        if (!folders.ok() || !lock.owns_lock())
            return;
        (void)cached_listing_text(cache, user, *folders, {background_workers, true, &cache.waiting});
    };
    try {
        std::thread(std::move(warm)).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the first listing reads the library itself.
    }
}

Result<std::vector<TranscriptionInfo>> list_transcriptions(std::string_view user_id,
                                                           const std::optional<std::string>& workspace_id) {
    std::vector<TranscriptionInfo> out;
    for (const auto& folder : TRY(scanned_folders(user_id, workspace_id))) {
        auto found = scan_transcriptions_dir(folder);
        std::move(found.begin(), found.end(), std::back_inserter(out));
    }
    sort_newest_first(out);
    return out;
}

Result<fs::path> find_transcription_dir(std::string_view user_id, std::string_view transcription_id) {
    return TRY(find_transcription_item(user_id, transcription_id)).path;
}

Status update_transcript_metadata(std::string_view user_id, std::string_view transcription_id,
                                  const nlohmann::json& updates) {
    auto item = TRY(find_transcription_item(user_id, transcription_id));
    return update_metadata_at(item.folder.get(), [&](nlohmann::json& doc) -> Status {
        if (!updates.is_object())
            return {};
        bool any = false;
        for (auto key : {"edited", "tags", "name"}) {
            auto it = updates.find(key);
            if (it == updates.end())
                continue;
            if (!any)
                TRY(require_metadata_object(doc));
            any = true;
            doc[key] = *it;
        }
        return {};
    });
}

Status delete_transcription(std::string_view user_id, std::string_view transcription_id) {
    auto item = TRY(find_transcription_item(user_id, transcription_id));
    // Removed through the handle of the folder it was found in, so a link
    // swapped in on the way since is never followed.
    TRY_PREFIX("Failed to delete transcription: ", remove_tree_at(item.parent.get(), item.name));
    return {};
}

Result<std::string> read_transcript_file(std::string_view user_id, std::string_view file_path) {
    constexpr std::string_view prefix = "Failed to read transcript file: ";
    auto file = TRY(open_user_file(user_id, file_path, prefix));
    auto bytes = TRY_PREFIX(prefix, read_regular_fd(file.get(), document_file_limit));
    if (!is_valid_utf8(bytes))
        return Error{std::string(prefix) + "stream did not contain valid UTF-8"};
    return bytes;
}

Status write_transcript_file(std::string_view user_id, std::string_view file_path, std::string_view content) {
    constexpr std::string_view prefix = "Failed to write transcript: ";
    auto user_dir = TRY(user_dir_for(user_id, file_path, prefix));
    // Only a transcript or one of its translations, in an item folder of a
    // workspace's Transcriptions folder: <workspace>/Transcriptions/<id>/<file>.
    auto file = TRY_PREFIX(prefix, open_item_file(user_dir, file_path, transcriptions_folder, is_transcript_name));
    TRY_PREFIX(prefix, write_file_atomic_at(file.folder.get(), file.name, content, 0600));
    return {};
}

Status save_binary_file(SessionGrants& grants, std::string_view file_path, std::string_view bytes) {
    constexpr std::string_view prefix = "Failed to write file: ";
    auto granted = TRY_PREFIX(prefix, grants.save_targets.with(
                                          [&](std::set<std::string>& targets) { return targets.count(std::string(file_path)) > 0; }));
    if (!granted || file_path.find('\0') != std::string_view::npos)
        return Error{std::string(prefix) + std::string(not_allowed)};
    fs::path target{std::string(file_path)};
    std::lock_guard lock(file_lock(target));
    TRY_PREFIX(prefix, write_file_atomic(target, bytes));
    return {};
}

}  // namespace qv
