#include "host/storage/library.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <system_error>
#include <thread>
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

bool is_transcript_name(std::string_view name) {
    if (name == transcript_file)
        return true;
    // Translations: transcript_<language code>.txt.
    constexpr std::string_view head = "transcript_", tail = ".txt";
    return name.size() > head.size() + tail.size() && name.starts_with(head) && name.ends_with(tail);
}

// Fills info from the folder's metadata.json; any malformed value keeps its
// default.
void apply_metadata(TranscriptionInfo& info, const nlohmann::json& meta, int item_fd, const fs::path& folder) {
    auto audio_filename = metadata_text(meta, "audio_filename");
    if (auto name = metadata_text(meta, "name")) {
        info.name = *name;
    } else if (audio_filename) {
        auto dot = audio_filename->rfind('.');
        info.name = dot == std::string::npos ? *audio_filename : audio_filename->substr(0, dot);
    }
    // The file name becomes a path component: only a single safe one counts.
    struct stat audio {};
    if (audio_filename && is_safe_component(*audio_filename) &&
        ::fstatat(item_fd, audio_filename->c_str(), &audio, 0) == 0)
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
        if (is_transcript_name(name) && ::fstatat(item_fd, name.c_str(), &file, 0) == 0 && S_ISREG(file.st_mode))
            translation.file_path = path_text(folder / name);
    }
}

// Runs fn(0..count-1) on up to max_scan_threads threads (the caller's
// included); small counts stay on the calling thread.
void parallel_for(size_t count, const std::function<void(size_t)>& fn) {
    size_t workers = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), max_scan_threads);
    workers = std::min(workers, count / items_per_thread + 1);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < count; i = next++)
            fn(i);
    };
    std::vector<std::thread> threads;
    try {
        for (size_t t = 1; t < workers; ++t)
            threads.emplace_back(work);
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

Result<std::string> transcriptions_json_text(std::vector<TranscriptionInfo>&& list) {
    std::vector<std::string> records(list.size());
    std::atomic<bool> failed{false};
    std::string failure;
    std::mutex failure_mutex;
    parallel_for(list.size(), [&](size_t i) {
        try {
            records[i] = transcription_info_json(std::move(list[i])).dump();
        } catch (const std::exception& e) {
            std::lock_guard lock(failure_mutex);
            failed = true;
            failure = e.what();
        }
    });
    if (failed)
        return Error{"JSON error: " + failure};
    size_t size = 2;
    for (const auto& record : records)
        size += record.size() + 1;
    std::string text;
    text.reserve(size);
    text += '[';
    for (size_t i = 0; i < records.size(); ++i) {
        if (i)
            text += ',';
        text += records[i];
    }
    text += ']';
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

std::vector<TranscriptionInfo> scan_transcriptions_at(int dir_fd, const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& entry : list_dir(dir_fd).value_or(std::vector<DirEntry>{}))
        // Item folders are real folders (links are never followed out) named
        // by digits: a name that is not even text is no item of ours.
        if (entry.type == EntryType::Directory && is_valid_utf8(entry.name))
            names.push_back(std::move(entry.name));

    // Each item costs a few system calls, so large folders are read on
    // several threads; slots keep the directory order.
    std::vector<std::optional<TranscriptionInfo>> slots(names.size());
    auto read_item = [&](size_t index) {
        const auto& name = names[index];
        auto item_fd = open_beneath(dir_fd, name);
        if (!item_fd.ok())
            return;
        struct stat transcript {};
        if (::fstatat(item_fd->get(), std::string(transcript_file).c_str(), &transcript, 0) != 0)
            return;
        auto item = folder / name;
        TranscriptionInfo info;
        info.id = name;
        info.name = name;
        info.transcript_path = path_text(item / transcript_file);
        if (auto text = read_data_file_at(item_fd->get(), metadata_file, record_file_limit); text.ok()) {
            auto meta = nlohmann::json::parse(*text, nullptr, false);
            if (meta.is_object())
                apply_metadata(info, meta, item_fd->get(), item);
        }
        if (info.created.empty())
            info.created = display_date(utc_date(transcript.st_mtim.tv_sec));
        slots[index] = std::move(info);
    };
    parallel_for(names.size(), read_item);

    std::vector<TranscriptionInfo> out;
    out.reserve(names.size());
    for (auto& slot : slots)
        if (slot)
            out.push_back(std::move(*slot));
    return out;
}

Result<std::vector<TranscriptionInfo>> list_transcriptions(std::string_view user_id,
                                                           const std::optional<std::string>& workspace_id) {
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
    std::vector<TranscriptionInfo> out;
    for (const auto& folder : scanned) {
        auto found = scan_transcriptions_dir(folder);
        std::move(found.begin(), found.end(), std::back_inserter(out));
    }
    // Sorting indices moves each record once instead of at every swap.
    std::vector<size_t> order(out.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return out[a].id > out[b].id; });
    std::vector<TranscriptionInfo> sorted;
    sorted.reserve(out.size());
    for (size_t i : order)
        sorted.push_back(std::move(out[i]));
    return sorted;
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
