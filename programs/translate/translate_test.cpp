/*
 * Tests the translation code at two levels. The first tests call the language tables, the document
 * cutters, the apertium stream helpers and the pkcon line reader directly. The TranslateProgram
 * tests start the built program as a child process, with a temporary folder for files and shell
 * scripts that take the place of apertium and pkcon through PATH. Tests that need real English to
 * Spanish output skip themselves when that mode is not installed.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/core/subprocess.h"
#include "programs/testing/fixtures.h"
#include "programs/translate/apertium.h"
#include "programs/translate/document.h"
#include "programs/translate/install.h"
#include "programs/translate/languages.h"

namespace {

namespace fs = std::filesystem;
namespace tr = qv::translation;
using qv::testing::slurp;
using qv::testing::TempDir;
using ::testing::HasSubstr;

// Creates missing parent folders and replaces earlier content. Binary mode keeps line ends such as
// \r\n as written.
void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed when this statement ends, before a
    // child process could open the file.
    std::ofstream(path, std::ios::binary) << text;
}

// Writes a shell script that can be started by name through PATH; without the execute permission
// the program could not run it.
void write_script(const fs::path& path, std::string_view body) {
    write_text(path, "#!/bin/sh\n" + std::string(body));
    fs::permissions(path, fs::perms::owner_all);
}

// Each piece upper-cased, standing in for a translation.
std::vector<std::string> shouted(const std::vector<std::string>& pieces) {
    std::vector<std::string> out;
    for (auto piece : pieces) {
        // The parameter is unsigned char because toupper is undefined for negative values, which
        // plain char can hold for bytes above 0x7f.
        std::transform(piece.begin(), piece.end(), piece.begin(), [](unsigned char c) { return std::toupper(c); });
        out.push_back(piece);
    }
    return out;
}

// ----- the tables -----

TEST(LanguageTable, EveryPackageDirectionNamesKnownDistinctLanguagesOnce) {
    // Directions already met, as (from, to) pairs. A repeated one makes insert report false, which
    // fails the test below.
    std::set<std::pair<std::string_view, std::string_view>> seen;
    for (const auto& pair : tr::pair_packages()) {
        EXPECT_TRUE(pair.package.starts_with("apertium-")) << pair.package;
        // ASSERT rather than EXPECT: list_available dereferences these lookups, so a code missing
        // from the table must stop the test.
        ASSERT_NE(tr::language_by_code(pair.from), nullptr) << pair.from;
        ASSERT_NE(tr::language_by_code(pair.to), nullptr) << pair.to;
        EXPECT_NE(pair.from, pair.to);
        EXPECT_TRUE(seen.insert({pair.from, pair.to}).second) << pair.from << "-" << pair.to;
    }
    ASSERT_NE(tr::package_for("en", "es"), nullptr);
    EXPECT_EQ(tr::package_for("en", "es")->package, "apertium-eng-spa");
}

// The lookup is exact: no case folding, trimming or prefix matching. Even eng is refused here,
// because three-letter codes belong to the separate apertium lookup.
TEST(LanguageTable, OnlyKnownCodesAreLanguages) {
    for (const char* code : {"", "EN", "en ", "../es", "es/", "e", "english", "en-US", "eng"})
        EXPECT_EQ(tr::language_by_code(code), nullptr) << code;
    // Both spellings must lead to the same table entry, not just to equal ones, because other code
    // compares these pointers.
    EXPECT_EQ(tr::language_by_apertium_code("eng"), tr::language_by_code("en"));
    EXPECT_EQ(tr::language_by_apertium_code("en"), tr::language_by_code("en"));
    EXPECT_EQ(tr::language_by_apertium_code("hbs")->code, "sh");
}

// Of the eight mode files four count. The tagger mode, the unknown xxx and the pair of English
// with itself are left out, and spa-eng_US gives way to the plain spa-eng.
TEST(InstalledPairs, ComeFromModeFilesPlainBeforeVariantUnknownLeftOut) {
    TempDir data;
    for (const char* mode : {"eng-spa", "spa-eng_US", "spa-eng", "eng-spa-tagger", "xxx-eng", "en-gl",
                             "por-cat_valencia", "eng-eng"})
        write_text(data / "modes" / (std::string(mode) + ".mode"), "cat\n");
    // A file without the .mode ending must be passed over.
    write_text(data / "modes" / "README", "");

    std::vector<std::string> got;
    for (const auto& pair : tr::installed_pairs(data.path()))
        got.push_back(std::string(pair.from->code) + ">" + std::string(pair.to->code) + "=" + pair.mode);
    // ElementsAre also checks the order. por-cat_valencia is accepted because no plain por-cat
    // exists to be preferred.
    EXPECT_THAT(got, ::testing::ElementsAre("en>es=eng-spa", "en>gl=en-gl", "es>en=spa-eng", "pt>ca=por-cat_valencia"));

    // A folder that does not exist means no pairs, not an error.
    EXPECT_TRUE(tr::installed_pairs(data / "missing").empty());
}

// ----- cutting documents -----

TEST(CutTranscript, TranslatesOnlyTheTextAndKeepsEverythingElseByteForByte) {
    const std::string header =
        "Audio File: talk.wav\nLanguage: en\nDuration: 00:01:00\nSegments: 3\n"
        "Speaker Detection: Enabled (2 speakers)\n" +
        std::string(60, '=') + "\n\n";
    // Each case gives the source, the pieces expected from it and the text after joining. Spaces
    // around a piece stay outside it, so they survive any translation. A mark needs two-digit
    // seconds: [0:09] cuts the text while [1:2] remains part of it. In the language line only the
    // part before the hyphen changes, so fr-CA becomes es-CA.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> pieces;
        std::string joined;  // with every piece upper-cased
    } cases[] = {
        {"header and speakers", header + "SPEAKER_1 [00:00:01]: The cat is black.\n\nSPEAKER_2 [00:00:05]: Yes.\n",
         {"The cat is black.", "Yes."},
         "Audio File: talk.wav\nLanguage: es\nDuration: 00:01:00\nSegments: 3\n"
         "Speaker Detection: Enabled (2 speakers)\n" +
             std::string(60, '=') + "\n\nSPEAKER_1 [00:00:01]: THE CAT IS BLACK.\n\nSPEAKER_2 [00:00:05]: YES.\n"},
        {"inline marks and round stamps", "Alice (1:02:03) :  one [05:30] two (1:02:04) three\n",
         {"one", "two", "three"}, "Alice (1:02:03) :  ONE [05:30] TWO (1:02:04) THREE\n"},
        {"continuation line", "[00:00:01]: first\n  and more [0:09]\n", {"first", "and more"},
         "[00:00:01]: FIRST\n  AND MORE [0:09]\n"},
        {"text before the first segment stays", "stray words\n[00:00:01]: hi\r\n", {"hi"},
         "stray words\n[00:00:01]: HI\r\n"},
        {"a stamp with no colon is text", "[00:00:01]: a [00:00:02] b\nnot [1:2] a mark\n",
         {"a", "b", "not [1:2] a mark"}, "[00:00:01]: A [00:00:02] B\nNOT [1:2] A MARK\n"},
        {"only the first language line at the line start", " Language: xx\nLanguage:fr-CA\nLanguage: de\n", {},
         " Language: xx\nLanguage:es-CA\nLanguage: de\n"},
        {"header-like text is never translated", "[00:00:01]: hi\nDuration: 5\n=== x\n", {"hi"},
         "[00:00:01]: HI\nDuration: 5\n=== x\n"},
    };
    for (const auto& c : cases) {
        auto doc = tr::cut_transcript(c.text, "es");
        EXPECT_EQ(doc.pieces(), c.pieces) << c.name;
        // Joining needs one translated piece for each cut piece, in the same order, which shouted
        // keeps.
        EXPECT_EQ(doc.join(shouted(doc.pieces())), c.joined) << c.name;
        // The document has already been joined once here, so equality with a fresh cut shows that
        // join leaves nothing behind for the next call.
        EXPECT_EQ(doc.join(doc.pieces()), tr::cut_transcript(c.text, "es").join(doc.pieces())) << c.name;
    }
}

// Three segments give two pieces, because a text of blanks alone is not sent for translation.
// Spaces around " Two\nlines " are held back and put round the result, and the unknown key extra
// does not reach the output.
TEST(SegmentDocument, KeepsIdsAndTimesAndTranslatesEachText) {
    auto doc = tr::SegmentDocument::parse(
        R"([{"id":"a-1","start_time":0,"end_time":1.5,"text":"Hello"},)"
        R"({"id":"2","start_time":2.25,"end_time":3.0,"text":" Two\nlines ","extra":1},)"
        R"({"id":"3","start_time":4,"end_time":5,"text":"  "}])");
    ASSERT_TRUE(doc.ok()) << doc.error();
    EXPECT_EQ(doc->pieces(), (std::vector<std::string>{"Hello", "Two\nlines"}));
    auto joined = doc->join(shouted(doc->pieces()));
    ASSERT_TRUE(joined.ok());
    // Parsing into ordered_json and dumping again drops layout differences but keeps key order and
    // number forms, so 0 and 3.0 must come out as they went in.
    auto out = nlohmann::ordered_json::parse(*joined);
    EXPECT_EQ(out.dump(), R"([{"id":"a-1","start_time":0,"end_time":1.5,"text":"HELLO"},)"
                          R"({"id":"2","start_time":2.25,"end_time":3.0,"text":" TWO\nLINES "},)"
                          R"({"id":"3","start_time":4,"end_time":5,"text":"  "}])");
}

// In turn: empty input, an object instead of a list, an element that is no object, a numeric id, a
// time given as a string, a missing text, and stray characters after a valid list.
TEST(SegmentDocument, RefusesWhatIsNotASegmentList) {
    for (const char* text : {"", "{}", "[1]", R"([{"id":1,"start_time":0,"end_time":1,"text":"x"}])",
                             R"([{"id":"1","start_time":"0","end_time":1,"text":"x"}])",
                             R"([{"id":"1","start_time":0,"end_time":1}])", "[] x"})
        EXPECT_FALSE(tr::SegmentDocument::parse(text).ok()) << text;
}

// ----- apertium's stream -----

TEST(ApertiumStream, EscapesWhatTheStreamReservesAndUnformatsBack) {
    // Each stream form ends in an empty blank, []. Reserved characters get a backslash, while line
    // breaks, tabs and the tilde travel inside brackets, where apertium passes them through. A
    // control character such as the bell becomes a space.
    struct Case {
        const char* piece;
        const char* stream;
    } cases[] = {
        {"The cat.", "The cat.[]"},
        {"a/b <i> [x] ^y$ @z {w} \\", "a\\/b \\<i\\> \\[x\\] \\^y\\$ \\@z \\{w\\} \\\\[]"},
        {"two\nlines\there", "two[\n]lines[\t]here[]"},
        {"tilde ~ ok", "tilde [~] ok[]"},
        {"bell\x07ring", "bell ring[]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tr::stream_escape(c.piece), c.stream) << c.piece;
        std::string back = tr::stream_unformat(tr::stream_escape(c.piece));
        // The bell was replaced by a space and cannot be restored, so that case has no round trip
        // to check.
        if (std::string_view(c.piece).find('\x07') == std::string_view::npos) {
            EXPECT_EQ(back, c.piece) << c.piece;
        }
    }
    // The empty blank vanishes, the bracketed line break comes back as itself, and the escaped ]
    // inside a blank does not end it.
    EXPECT_EQ(tr::stream_unformat("El gato[][\n]negro\\@[x\\]y]"), "El gato\nnegro@x]y");
}

// Pieces are separated by NUL bytes, so each string is built with an explicit length; without it
// the literal would end at its first NUL. Empty or blank leftovers after the expected pieces are
// accepted, as in the first string.
TEST(ApertiumStream, FlushedOutputMustLineUpWithTheInput) {
    auto ok = tr::split_flushed_output(std::string("uno\0dos\0\0\0 \n\0", 13), 2);
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(*ok, (std::vector<std::string>{"uno", "dos"}));
    // One piece where two are due must fail, and the message carries both counts.
    EXPECT_THAT(tr::split_flushed_output(std::string("uno\0", 4), 2).error(), HasSubstr("1 of 2"));
    // A third piece with text in it is refused as well, since it could no longer be told which
    // translation belongs to which input.
    EXPECT_FALSE(tr::split_flushed_output(std::string("uno\0dos\0tres\0", 13), 2).ok());
}

// The marks *, # and @ before a word are removed when the source has none of them. In the second
// case the source itself contains * and #, so even the *x in the output stays.
TEST(ApertiumStream, UnknownWordMarksAreDroppedUnlessTheSourceHasThem) {
    EXPECT_EQ(tr::drop_unknown_marks("blorpt glimmers", "El *blorpt #glimmer @su"), "El blorpt glimmer su");
    EXPECT_EQ(tr::drop_unknown_marks("5 * 3 #1", "5 * 3 #1 *x"), "5 * 3 #1 *x");
}

// Key and value are split by a colon and a tab. A percentage outside 0 to 100, one that is no
// number, or a line without the colon yields neither field.
TEST(Pkcon, ReadsItsProgressLines) {
    EXPECT_EQ(tr::read_pkcon_line("Percentage:\t40").percent, 40u);
    EXPECT_EQ(tr::read_pkcon_line("Status:\tDownloading packages").status, "Downloading packages");
    for (const char* line : {"Percentage:\t101", "Percentage:\t-1", "Percentage:\tx", "Percentage\t4", "Results:"}) {
        auto read = tr::read_pkcon_line(line);
        EXPECT_FALSE(read.percent || read.status) << line;
    }
    // With -y pkcon does not stop to ask for confirmation, which nobody could answer here.
    EXPECT_EQ(tr::pkcon_arguments("apertium-eng-spa"), (std::vector<std::string>{"install", "-y", "apertium-eng-spa"}));
}

// ----- the program -----

struct ProgramRun {
    // How the child ended and everything it wrote; err holds both the progress lines and the error
    // line.
    qv::ExitStatus status;
    std::string out, err;
};

// Runs the built program and collects its output. Every test gets a fresh temporary folder, and
// the scripts it puts into bin are found only when the test sets PATH to include that folder.
class TranslateProgram : public ::testing::Test {
protected:
    ProgramRun run(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
        qv::ProcessSpec spec;
        spec.program = QV_TRANSLATE;
        spec.args = args;
        // Starts from the test's own environment and lets extra override single variables, so a
        // test names only what it changes.
        auto env = qv::current_environment();
        for (auto& [key, value] : extra)
            env[key] = value;
        spec.environment = env;
        auto captured = qv::run_captured(spec);
        // A child that could not be started fails the test here, yet an empty result is returned
        // so that the caller can go on.
        EXPECT_TRUE(captured.ok()) << captured.error();
        return captured.ok() ? ProgramRun{captured->status, captured->out, captured->err} : ProgramRun{};
    }

    // A PATH whose apertium counts its runs, then hands over to the real one.
    std::string counting_path() {
        // Each run appends one line to runs. The real tool is called by its full path, because a
        // search through PATH would find this script again, and exec passes its exit status on
        // unchanged.
        write_script(bin / "apertium", "echo run >> \"" + (tmp / "runs").string() + "\"\nexec /usr/bin/apertium \"$@\"\n");
        return bin.string() + ":" + qv::current_environment()["PATH"];
    }

    // The stand-ins first, then the system's tools (and its real pkcon, if any).
    std::string with_system_path() { return bin.string() + ":/usr/bin:/bin"; }

    // Must be declared before bin: members are initialized in declaration order and bin's path is
    // built from tmp.
    TempDir tmp;
    fs::path bin = tmp / "bin";
};

TEST_F(TranslateProgram, TranslatesATranscriptWithOneApertiumRunKeepingItsLayout) {
    if (!fs::exists("/usr/share/apertium/modes/eng-spa.mode"))
        GTEST_SKIP() << "apertium-eng-spa is installed by scripts/setup.sh";
    const std::string rule = std::string(60, '=');
    write_text(tmp / "transcript.txt",
               "Audio File: cat.wav\nLanguage: en\nDuration: 00:00:09\nSegments: 2\n"
               "Speaker Detection: Enabled (2 speakers)\n" + rule + "\n\n"
               "SPEAKER_1 [00:00:01]: The cat is black.\n\n"
               "SPEAKER_2 [00:00:04]: The house is red. [00:06] The dog is big.\n\n");
    auto result = run({"translate", (tmp / "transcript.txt").string(), (tmp / "transcript_es.txt").string(), "--from",
                       "en", "--to", "es"},
                      {{"PATH", counting_path()}});
    ASSERT_TRUE(result.status.success()) << result.err;
    EXPECT_EQ(slurp(tmp / "transcript_es.txt"),
              "Audio File: cat.wav\nLanguage: es\nDuration: 00:00:09\nSegments: 2\n"
              "Speaker Detection: Enabled (2 speakers)\n" + rule + "\n\n"
              "SPEAKER_1 [00:00:01]: El gato es negro.\n\n"
              "SPEAKER_2 [00:00:04]: La casa es roja. [00:06] El perro es grande.\n\n");
    // One line means that the three pieces, two of them from the same transcript line, shared a
    // single apertium process.
    EXPECT_EQ(slurp(tmp / "runs"), "run\n");
    EXPECT_THAT(result.err, HasSubstr("PROGRESS:100:"));
}

TEST_F(TranslateProgram, TranslatesASegmentFileKeepingIdsAndTimes) {
    if (!fs::exists("/usr/share/apertium/modes/eng-spa.mode"))
        GTEST_SKIP() << "apertium-eng-spa is installed by scripts/setup.sh";
    // blorpt is no dictionary word, so it checks that the unknown-word mark is removed on the way
    // out. The line break inside the text must survive too.
    write_text(tmp / "in.json", R"([{"id":"s1","start_time":0.5,"end_time":2.0,"text":"The cat is black."},)"
                                R"({"id":"s2","start_time":2,"end_time":3.75,"text":"The blorpt\nis red."}])");
    auto result = run({"translate-segments", (tmp / "in.json").string(), (tmp / "out.json").string(), "--from", "en",
                       "--to", "es"});
    ASSERT_TRUE(result.status.success()) << result.err;
    auto out = nlohmann::ordered_json::parse(slurp(tmp / "out.json"));
    EXPECT_EQ(out.dump(), R"([{"id":"s1","start_time":0.5,"end_time":2.0,"text":"El gato es negro."},)"
                          R"({"id":"s2","start_time":2,"end_time":3.75,"text":"El blorpt\nes rojo."}])");
}

TEST_F(TranslateProgram, ListsTheInstalledPairsAndThePackageTable) {
    if (!fs::exists("/usr/share/apertium/modes/eng-spa.mode"))
        GTEST_SKIP() << "apertium-eng-spa is installed by scripts/setup.sh";
    auto pairs = run({"list-pairs"});
    ASSERT_TRUE(pairs.status.success()) << pairs.err;
    EXPECT_THAT(pairs.out, HasSubstr(R"({"from_code":"en","from_name":"English","to_code":"es","to_name":"Spanish"})"));

    // The data folder is pointed at the empty temporary folder, so installed is false whatever the
    // machine really has.
    auto available = run({"list-available"}, {{"APERTIUM_DATADIR", tmp.path().string()}});
    ASSERT_TRUE(available.status.success()) << available.err;
    auto list = nlohmann::ordered_json::parse(available.out);
    // The list covers the whole package table, installed or not, and starts with the table's first
    // direction.
    EXPECT_EQ(list.size(), tr::pair_packages().size());
    EXPECT_EQ(list[0].dump(), R"({"from_code":"af","from_name":"Afrikaans","to_code":"nl","to_name":"Dutch","installed":false})");
}

TEST_F(TranslateProgram, InstallsThroughPkconAndRelaysItsProgress) {
    // The stand-in records its arguments and, like the real package, adds the mode.
    write_script(bin / "pkcon", "echo \"$@\" > \"" + (tmp / "argv").string() + "\"\n"
                                "printf 'Status:\\tDownloading packages\\nPercentage:\\t40\\n'\n"
                                "mkdir -p \"$APERTIUM_DATADIR/modes\" && : > \"$APERTIUM_DATADIR/modes/eng-spa.mode\"\n"
                                "printf 'Percentage:\\t100\\n'\n");
    std::map<std::string, std::string> env = {{"PATH", with_system_path()},
                                              {"APERTIUM_DATADIR", (tmp / "data").string()}};
    auto result = run({"install", "--from", "en", "--to", "es"}, env);
    ASSERT_TRUE(result.status.success()) << result.err;
    EXPECT_EQ(slurp(tmp / "argv"), "install -y apertium-eng-spa\n");
    // pkcon sends status and percentage on separate lines; the marker must join the latest status
    // with the 40 that follows it.
    EXPECT_THAT(result.err, HasSubstr("PROGRESS:40:Downloading packages\n"));
    EXPECT_THAT(result.err, HasSubstr("PROGRESS:100:"));

    // Installed now: pkcon is not asked again.
    fs::remove(tmp / "argv");
    EXPECT_TRUE(run({"install", "--from", "en", "--to", "es"}, env).status.success());
    EXPECT_FALSE(fs::exists(tmp / "argv"));
}

TEST_F(TranslateProgram, InstallFailuresAreClear) {
    // PATH holds only the test's own folder, so a pkcon installed on the machine cannot be found.
    // The scripts below therefore use nothing but shell built-ins.
    std::map<std::string, std::string> env = {{"PATH", bin.string()}, {"APERTIUM_DATADIR", (tmp / "data").string()}};
    fs::create_directories(bin);
    // The folder is still empty: with no pkcon to run, the message has to name the package to
    // install by hand.
    auto missing = run({"install", "--from", "en", "--to", "es"}, env);
    EXPECT_EQ(missing.status.code, 1);
    EXPECT_THAT(missing.err, HasSubstr("PackageKit (pkcon) is not available. Install the package apertium-eng-spa"));

    // Both the exit status and what pkcon wrote to standard error must reach the user.
    write_script(bin / "pkcon", "echo 'Fatal error: not authorized' >&2\nexit 5\n");
    auto refused = run({"install", "--from", "en", "--to", "es"}, env);
    EXPECT_EQ(refused.status.code, 1);
    EXPECT_THAT(refused.err, HasSubstr("pkcon exit status 5): Fatal error: not authorized"));

    // Here pkcon reports success but adds no mode file, which only the second lookup in
    // install_pair can notice.
    write_script(bin / "pkcon", "exit 0\n");
    auto nothing = run({"install", "--from", "en", "--to", "es"}, env);
    EXPECT_EQ(nothing.status.code, 1);
    EXPECT_THAT(nothing.err, HasSubstr("provides no English to Spanish translation"));
}

TEST_F(TranslateProgram, RefusesHostileCodesBeforeRunningAnything) {
    // Both scripts leave a file named ran, so its absence at the end proves that no case got as
    // far as starting a tool.
    write_script(bin / "pkcon", "touch \"" + (tmp / "ran").string() + "\"\n");
    write_script(bin / "apertium", "touch \"" + (tmp / "ran").string() + "\"\n");
    write_text(tmp / "t.txt", "[00:00:01]: hi\n");
    std::map<std::string, std::string> env = {{"PATH", with_system_path()}};
    // Exit status 1 goes with well-formed arguments that name an unknown code or a direction that
    // is not offered or not installed. Status 2 goes with a wrong shape: translate without OUT has
    // six arguments where seven are needed, and install insists on --from before --to.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* error;
    } cases[] = {
        {{"install", "--from", "../en", "--to", "es"}, 1, "Unknown language code: ../en"},
        {{"install", "--from", "en", "--to", "es;touch x"}, 1, "Unknown language code: es;touch x"},
        {{"install", "--from", "en", "--to", "ru"}, 1, "No translation package offers English to Russian"},
        {{"translate", (tmp / "t.txt").string(), (tmp / "o.txt").string(), "--from", "en", "--to", "-x"}, 1,
         "Unknown language code: -x"},
        {{"translate", (tmp / "t.txt").string(), (tmp / "o.txt").string(), "--from", "en", "--to", "sv"}, 1,
         "The English to Swedish language pair is not installed"},
        {{"translate", (tmp / "t.txt").string(), "--from", "en", "--to", "es"}, 2, "usage"},
        {{"install", "--to", "es", "--from", "en"}, 2, "usage"},
    };
    for (const auto& c : cases) {
        auto result = run(c.args, env);
        EXPECT_EQ(result.status.code, c.code) << c.args.back();
        EXPECT_THAT(result.err, HasSubstr(c.error));
    }
    EXPECT_FALSE(fs::exists(tmp / "ran"));
    EXPECT_FALSE(fs::exists(tmp / "o.txt"));
}

TEST_F(TranslateProgram, AFailedTranslationLeavesTheEarlierFileInPlace) {
    // An empty mode file is enough to pass the pair check, so the run gets as far as starting
    // apertium.
    write_text(tmp / "data" / "modes" / "eng-spa.mode", "");
    // The script reads all its input before failing, so the failure seen is its exit status and
    // message rather than a broken pipe.
    write_script(bin / "apertium", "cat > /dev/null; echo 'apertium broke' >&2; exit 3\n");
    write_text(tmp / "t.txt", "[00:00:01]: hi\n");
    write_text(tmp / "t_es.txt", "earlier translation");
    auto result = run({"translate", (tmp / "t.txt").string(), (tmp / "t_es.txt").string(), "--from", "en", "--to", "es"},
                      {{"PATH", with_system_path()}, {"APERTIUM_DATADIR", (tmp / "data").string()}});
    EXPECT_EQ(result.status.code, 1);
    EXPECT_THAT(result.err, HasSubstr("apertium failed (exit status 3): apertium broke"));
    // The error returns from translate_document before the output is written, so the old text must
    // still be there in full.
    EXPECT_EQ(slurp(tmp / "t_es.txt"), "earlier translation");
}

}  // namespace
