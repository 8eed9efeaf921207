/*
 * Lists and installs apertium language pairs and translates files with them. Both kinds of
 * translation go through translate_document, which checks the pair and the tool, reads the input,
 * hands the text to a callback that cuts, translates and joins it, and writes the result last.
 * Failures come back as error values through TRY, so a failing step ends the run before the output
 * is touched. Progress goes to the caller's markers.
 */
#include "programs/translate/translate.h"

#include <algorithm>
#include <functional>

#include "host/core/atomic_file.h"
#include "host/core/utf8.h"
#include "programs/common/child.h"
#include "programs/translate/apertium.h"
#include "programs/translate/document.h"
#include "programs/translate/install.h"

namespace qv::translation {

namespace fs = std::filesystem;

namespace {

// Progress while apertium works runs from here to 95 %.
constexpr unsigned translating_from = 5;
constexpr unsigned translating_span = 90;

// ordered_json keeps keys in insertion order, so the order of these assignments is the order in
// the printed list.
nlohmann::ordered_json pair_json(const Language& from, const Language& to) {
    nlohmann::ordered_json pair = nlohmann::ordered_json::object();
    pair["from_code"] = from.code;
    pair["from_name"] = from.name;
    pair["to_code"] = to.code;
    pair["to_name"] = to.name;
    return pair;
}

Result<std::string> read_text(const fs::path& in) {
    auto bytes = read_file(in);
    if (!bytes.ok())
        return Error{"Cannot read " + in.string() + ": " + bytes.error()};
    // Checked before any cutting, so bad bytes end the run here with the file named in the error.
    if (!is_valid_utf8(*bytes))
        return Error{in.string() + " is not UTF-8 text"};
    return std::move(bytes).value();
}

// Reads, cuts, translates and writes one document.
Status translate_document(const fs::path& data_dir, const fs::path& in, const fs::path& out, std::string_view from,
                          std::string_view to, programs::Markers& markers,
                          const std::function<Result<std::string>(const std::string& text, const ApertiumRun& run,
                                                                  const std::function<void(size_t, size_t)>&)>& work) {
    // The pair comes first: an unknown code or a missing pair fails before PATH is searched or the
    // input is opened.
    auto pair = TRY(require_pair(data_dir, from, to));
    auto apertium = programs::find_on_path("apertium");
    if (!apertium)
        return Error{"apertium is not installed (Debian package apertium)"};
    markers.progress(0, "Reading " + in.filename().string());
    auto text = TRY(read_text(in));
    // The mode name, such as eng-spa, comes from the installed pair that was found, not from the
    // codes the caller typed.
    ApertiumRun run{*apertium, data_dir, pair.mode};
    auto translated = TRY(work(text, run, [&](size_t done, size_t total) {
        // One line per percent, however many pieces there are.
        auto percent = translating_from + static_cast<unsigned>(translating_span * done / total);
        // With 200 pieces, done = 3 gives 5 + 270 / 200 = 6 and done = 4 gives 5 + 360 / 200 = 6
        // again, so the second is dropped. The division rounds down, and total must not be zero
        // here.
        if (percent > markers.last_percent())
            markers.progress(percent, "Translated " + std::to_string(done) + " of " + std::to_string(total) +
                                          " pieces");
    }));
    // Reached only with a complete translation, so an earlier file at out survives every failure
    // above.
    if (auto written = write_file_atomic(out, translated); !written.ok())
        return Error{"Cannot write " + out.string() + ": " + written.error()};
    // Pieces alone stop at 95, so 100 is reported only once the output has been written.
    markers.progress(100, "Translation complete");
    return {};
}

// Turns a report of (done, total) into one that takes done alone. The result holds report by
// reference and must not outlive it; total is copied.
std::function<void(size_t)> piece_progress(const std::function<void(size_t, size_t)>& report, size_t total) {
    return [&report, total](size_t done) { report(done, total); };
}

}  // namespace

nlohmann::ordered_json list_pairs(const fs::path& data_dir) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& pair : installed_pairs(data_dir))
        list.push_back(pair_json(*pair.from, *pair.to));
    return list;
}

nlohmann::ordered_json list_available(const fs::path& data_dir) {
    auto installed = installed_pairs(data_dir);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& package : pair_packages()) {
        // Neither pointer is checked for null below, so both codes of a package row must be in the
        // language table. The LanguageTable tests hold the table to that.
        const Language* from = language_by_code(package.from);
        const Language* to = language_by_code(package.to);
        auto entry = pair_json(*from, *to);
        // Comparing addresses is enough, because looking up a language gives its one table entry,
        // whichever code found it.
        entry["installed"] = std::any_of(installed.begin(), installed.end(),
                                         [&](const InstalledPair& pair) { return pair.from == from && pair.to == to; });
        list.push_back(std::move(entry));
    }
    return list;
}

// If both codes are unknown the error names from, because source is the one tested.
Result<InstalledPair> require_pair(const fs::path& data_dir, std::string_view from, std::string_view to) {
    const Language* source = language_by_code(from);
    const Language* target = language_by_code(to);
    if (!source || !target)
        return Error{"Unknown language code: " + std::string(source ? to : from)};
    auto pair = find_installed_pair(data_dir, from, to);
    if (!pair)
        return Error{"The " + std::string(source->name) + " to " + std::string(target->name) +
                     " language pair is not installed"};
    return *pair;
}

// Succeeds only when the direction can be found in data_dir at the end. The codes and the package
// table are checked first, so the package name handed to the installer comes from the table and
// never from the arguments.
Status install_pair(const fs::path& data_dir, std::string_view from, std::string_view to,
                    programs::Markers& markers) {
    const Language* source = language_by_code(from);
    const Language* target = language_by_code(to);
    if (!source || !target)
        return Error{"Unknown language code: " + std::string(source ? to : from)};
    const PairPackage* package = package_for(from, to);
    if (!package)
        return Error{"No translation package offers " + std::string(source->name) + " to " +
                     std::string(target->name)};
    // A repeated install ends here as a success, without starting the package manager.
    if (find_installed_pair(data_dir, from, to)) {
        markers.progress(100, std::string(package->package) + " is already installed");
        return {};
    }
    markers.progress(0, "Installing " + std::string(package->package));
    TRY(install_package(package->package, [&](unsigned percent, std::string_view status) {
        markers.progress(percent, status);
    }));
    // A successful package run is not proof enough: the folder is searched again, since the
    // package manager can report success while no mode for this direction appeared in data_dir.
    if (!find_installed_pair(data_dir, from, to))
        return Error{std::string(package->package) + " is installed but provides no " + std::string(source->name) +
                     " to " + std::string(target->name) + " translation"};
    markers.progress(100, std::string(package->package) + " installed");
    return {};
}

Status translate_transcript_file(const fs::path& data_dir, const fs::path& in, const fs::path& out,
                                 std::string_view from, std::string_view to, programs::Markers& markers) {
    return translate_document(data_dir, in, out, from, to, markers,
                              [&](const std::string& text, const ApertiumRun& run,
                                  const std::function<void(size_t, size_t)>& report) -> Result<std::string> {
                                  // The target code is needed for cutting too, because the
                                  // transcript's Language header is rewritten to it.
                                  CutDocument doc = cut_transcript(text, to);
                                  auto translated = TRY(translate_pieces(
                                      run, doc.pieces(), piece_progress(report, doc.pieces().size())));
                                  return doc.join(translated);
                              });
}

Status translate_segment_file(const fs::path& data_dir, const fs::path& in, const fs::path& out,
                              std::string_view from, std::string_view to, programs::Markers& markers) {
    return translate_document(data_dir, in, out, from, to, markers,
                              [&](const std::string& text, const ApertiumRun& run,
                                  const std::function<void(size_t, size_t)>& report) -> Result<std::string> {
                                  // Unlike a transcript, a segment file can be refused: text that
                                  // is not a valid segment list fails here, before apertium is
                                  // started.
                                  auto doc = TRY(SegmentDocument::parse(text));
                                  auto pieces = doc.pieces();
                                  auto translated =
                                      TRY(translate_pieces(run, pieces, piece_progress(report, pieces.size())));
                                  return doc.join(translated);
                              });
}

}  // namespace qv::translation
