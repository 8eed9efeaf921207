#include "host/subtitles/translation.h"

#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/subtitles/subtitles_test_support.h"

namespace qv {
namespace {

using namespace subtitles_test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The installed pairs are en to es and en to de. The second carries an unknown key, which parsing
// must ignore and to_json must not bring back.
constexpr const char* pairs_json =
    R"([{"from_code":"en","from_name":"English","to_code":"es","to_name":"Spanish"},)"
    R"({"from_code":"en","from_name":"English","to_code":"de","to_name":"German","extra":1}])";
// en to ca is offered here but absent from the installed pairs, so the same pair is refused for a
// translation and accepted for an install.
constexpr const char* packages_json =
    R"([{"from_code":"en","from_name":"English","to_code":"es","to_name":"Spanish","installed":true},)"
    R"({"from_code":"en","from_name":"English","to_code":"ca","to_name":"Catalan","installed":false}])";
// Serves both as the project's source file and as the output of a successful subtitle run, so it
// has to stay a valid segment list. It must also stay on one line, since program() places steps in
// a script read line by line.
constexpr const char* segments_json = R"([{"id":"1","start_time":0.0,"end_time":1.5,"text":"Hello"}])";

// The fake translate program: its two lists always, then the steps a test
// gives for the sub-command it runs. Each run records its argv.
class TranslationTest : public SubtitlesTest {
public:
    void SetUp() override {
        SubtitlesTest::SetUp();
        ctx = bare_context(tmp.path / "app" / "qv", tmp.path / "cwd");
        ctx.app_data = app_data();
        // The packaged layout is known by its main program.
        touch(program_path().parent_path() / "main", true);
        // $3 is argv[3], the output path of both translation sub-commands. The word written passes
        // as a transcript but not as a segment file, so a test that wants a subtitle success has
        // to script its own output. A test that runs install needs its own steps too, because
        // argv[3] is the source code there.
        program(R"(write $3 translated)");
        item = user_dir() / "personal" / "Transcriptions" / "1700000000000";
        write_text(item / "transcript.txt", "Language: en\n[00:00:01]: Hello.\n");
        // The extra key `keep` shows whether recording a translation preserves metadata it knows
        // nothing about.
        write_text(item / "metadata.json", R"({"transcription_id":"1700000000000","keep":true})");
        project = subtitles_dir() / "1700000000001";
        write_text(project / "subtitles.json", segments_json);
        write_text(project / "metadata.json", R"({"subtitle_id":"1700000000001"})");
    }

    fs::path program_path() const { return tmp.path / "app" / "resources" / "brevin" / "translate"; }
    fs::path argv_file(const std::string& command) const { return tmp.path / ("argv-" + command + ".json"); }

    // steps run for the translate, translate-segments and install sub-commands.
    void program(const std::string& steps, const std::string& pairs = pairs_json) {
        // The two list sub-commands have no record step, so checking a pair leaves no argv file
        // behind. That is what lets tests read a missing argv file as proof that no translation or
        // install ran.
        std::string scenario = "only-with list-pairs\nout " + pairs + "\nonly-with list-available\nout " +
                               packages_json + "\n";
        // The record step comes before the caller's steps, so the arguments are kept even when
        // those steps end in a failing exit.
        for (const char* command : {"translate", "translate-segments", "install"})
            scenario += std::string("only-with ") + command + "\nrecord " + argv_file(command).string() + "\n" + steps + "\n";
        install_fake(program_path(), scenario);
    }

    TranslationServices services() {
        // emit is called from the reader thread, hence the lock. The callback captures the
        // fixture, so the services must not outlive the test. Tests read the list without the
        // lock, after the call under test has returned.
        return TranslationServices{ctx, state.user, state.grants, [this](std::string_view event, const Json& payload) {
                                       std::lock_guard lock(mutex);
                                       events.push_back(std::string(event) + " " + payload.dump());
                                   }};
    }

    // The id equals the name of the item's folder, which ties the request to the metadata.json
    // there. The language name stays Spanish whatever code is passed.
    TranscriptTranslationRequest transcript_request(std::string to = "es") const {
        return {(item / "transcript.txt").string(), "1700000000000", "en", to, "Spanish"};
    }
    SubtitleTranslationRequest subtitle_request(std::string to = "es") const {
        return {(project / "subtitles.json").string(), "1700000000001", "en", to, "Spanish"};
    }

    std::vector<std::string> argv_of(const std::string& command) const {
        return nlohmann::json::parse(read_text(argv_file(command)))["argv"].get<std::vector<std::string>>();
    }
    nlohmann::json metadata(const fs::path& folder) const {
        return nlohmann::json::parse(read_text(folder / "metadata.json"));
    }

    LauncherContext ctx;
    fs::path item, project;
    std::mutex mutex;
    std::vector<std::string> events;
};

// Three of the ten scripted lines count. The message is everything after the second colon, so it
// may hold colons itself; +20 is read as 20, and 150 is passed on without clamping. Dropped are a
// number that is not one, a missing message, a negative number, lower case, 4294967296 (one more
// than 32 unsigned bits hold), bytes that are not UTF-8, and a line on standard output.
TEST_F(TranslationTest, ProgressLinesBecomeEventsOfTheirCommand) {
    program("err PROGRESS:10:Reading: a: b\nerr PROGRESS:+20:plus\nerr PROGRESS:x:bad\nerr PROGRESS:5\n"
            "err PROGRESS:-1:neg\nerr progress:1:lower\nerr PROGRESS:4294967296:overflow\nerrraw PROGRESS:7:\\xff\\n\n"
            "out PROGRESS:30:on stdout\nerr PROGRESS:150:over\nwrite $3 translated\n");
    const std::vector<std::string> expected_payloads = {R"({"message":"Reading: a: b","progress":10})",
                                                        R"({"message":"plus","progress":20})",
                                                        R"({"message":"over","progress":150})"};
    auto transcript = translate_transcript(services(), transcript_request());
    ASSERT_TRUE(transcript.ok()) << transcript.error();
    auto subtitles = translate_subtitles(services(), subtitle_request());
    // ok() is all that is asked here: the output is not a segment file, so the job itself ends as
    // a failure result, yet its progress was still sent.
    ASSERT_TRUE(subtitles.ok()) << subtitles.error();
    std::vector<std::string> expected;
    // The transcript ran first, so its three events precede the three of the subtitle job, which
    // differ only in the event name.
    for (const char* event : {"translation-progress", "subtitle-translation-progress"})
        for (const auto& payload : expected_payloads)
            expected.push_back(std::string(event) + " " + payload);
    EXPECT_EQ(events, expected);
}

TEST_F(TranslationTest, ATranscriptTranslationIsFiledBesideItAndRecorded) {
    auto result = translate_transcript(services(), transcript_request());
    ASSERT_TRUE(result.ok()) << result.error();
    fs::path output = item / "transcript_es.txt";
    // The comparison is on the dumped text, so it fixes the key order and requires an unset error
    // to appear as null instead of being left out.
    EXPECT_EQ(to_json(*result).dump(),
              R"({"success":true,"translated_file_path":")" + output.string() +
                  R"(","target_language_name":"Spanish","target_language_code":"es","error":null})");
    EXPECT_EQ(read_text(output), "translated");
    // A transcript is written straight to its final path, named after the source with the language
    // code added: transcript.txt becomes transcript_es.txt.
    EXPECT_THAT(argv_of("translate"), ElementsAre(program_path().string(), "translate", (item / "transcript.txt").string(),
                                                  output.string(), "--from", "en", "--to", "es"));
    auto meta = metadata(item);
    EXPECT_EQ(meta["keep"], true);
    // metadata() parses into nlohmann::json, which sorts keys, so filePath comes first here
    // whatever order the file itself uses.
    EXPECT_EQ(meta["translations"].dump(),
              R"([{"filePath":")" + output.string() + R"(","languageCode":"es","languageName":"Spanish"}])");
}

// The old Spanish entry stands before the German one, and afterwards the new one stands last: the
// match is removed and the replacement appended, while other languages are kept. The subtitle job
// starts with a stale output file and runs twice, and must still end with a single entry.
TEST_F(TranslationTest, ASecondTranslationIntoOneLanguageReplacesFileAndEntry) {
    write_text(item / "metadata.json",
               R"({"translations":[{"languageCode":"es","languageName":"Old","filePath":"/old"},)"
               R"({"languageCode":"de","languageName":"German","filePath":"/de"}]})");
    write_text(project / "subtitles_es.json", "[]");
    program("write $3 second");
    ASSERT_TRUE(translate_transcript(services(), transcript_request()).ok());
    // The script is replaced between the two kinds of job because `second` would be rejected as
    // subtitle output.
    program(std::string("write $3 ") + segments_json);
    ASSERT_TRUE(translate_subtitles(services(), subtitle_request()).ok());
    ASSERT_TRUE(translate_subtitles(services(), subtitle_request()).ok());

    EXPECT_EQ(read_text(item / "transcript_es.txt"), "second");
    EXPECT_EQ(metadata(item)["translations"].dump(),
              R"([{"filePath":"/de","languageCode":"de","languageName":"German"},{"filePath":")" +
                  (item / "transcript_es.txt").string() + R"(","languageCode":"es","languageName":"Spanish"}])");
    EXPECT_EQ(read_text(project / "subtitles_es.json"), segments_json);
    EXPECT_EQ(metadata(project)["translations"].size(), 1u);
}

// A failed job gives ok() with success false, not an error. The reason is the text after
// `translate: ` on standard error, so `translate: apertium failed (exit status 3)` yields
// `Translation failed: apertium failed (exit status 3)`, while a line without that prefix adds
// nothing. A null transcript_error marks the case where the transcript job succeeds, since its
// output is not checked for structure.
TEST_F(TranslationTest, FailuresOfTheProgramAreResultsWithItsReason) {
    struct Case {
        const char* name;
        std::string steps;
        const char* transcript_error;
        const char* subtitle_error;
    } cases[] = {
        {"a non-zero exit", "err translate: apertium failed (exit status 3)\nexit 3",
         "Translation failed: apertium failed (exit status 3)", "Subtitle translation failed: apertium failed (exit status 3)"},
        {"no reason given", "err something else\nexit 1", "Translation failed", "Subtitle translation failed"},
        {"exit 0 and no output", "exit 0", "Translation failed: the program wrote no translated file",
         "Subtitle translation failed"},
        {"output that is not a segment file", "write $3 {\"not\":\"segments\"}", nullptr, "Subtitle translation failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        program(c.steps);
        auto before = snapshot_tree(user_dir());
        auto transcript = translate_transcript(services(), transcript_request());
        ASSERT_TRUE(transcript.ok()) << transcript.error();
        if (c.transcript_error) {
            EXPECT_FALSE(transcript->success);
            EXPECT_EQ(transcript->error, c.transcript_error);
            EXPECT_EQ(to_json(*transcript)["translated_file_path"], nullptr);
        }
        auto subtitles = translate_subtitles(services(), subtitle_request());
        ASSERT_TRUE(subtitles.ok()) << subtitles.error();
        EXPECT_FALSE(subtitles->success);
        EXPECT_EQ(subtitles->error, c.subtitle_error);
        // A failed job must leave the user's files and metadata untouched. The comparison is
        // skipped where the transcript job was meant to succeed and so has changed them.
        if (c.transcript_error)
            EXPECT_EQ(snapshot_tree(user_dir()), before);
        // A leftover output could pass for a fresh one in a following case that writes nothing.
        // Removing a file that does not exist does no harm.
        fs::remove(item / "transcript_es.txt");
    }
}

TEST_F(TranslationTest, HostileCodesAndPathsAreRefusedBeforeTheProgramTranslates) {
    write_text(tmp.path / "outside" / "transcript.txt", "[00:00:01]: hi\n");
    write_text(tmp.path / "outside" / "subtitles.json", segments_json);
    // The link lies inside the storage folder but leads out of it, so a path through it looks
    // allowed until it is resolved.
    fs::create_symlink(tmp.path / "outside", user_dir() / "personal" / "link");
    auto before = snapshot_tree(tmp.path / "app");
    struct Case {
        const char* name;
        std::function<void(TranscriptTranslationRequest&, SubtitleTranslationRequest&)> change;
        const char* error;
    } cases[] = {
        {"a target that climbs", [](auto& t, auto& s) { t.to_code = s.to_code = "../../x"; },
         "The translation pair en to ../../x is not installed"},
        {"a target with a separator", [](auto& t, auto& s) { t.to_code = s.to_code = "es/x"; },
         "The translation pair en to es/x is not installed"},
        {"a source that is an option", [](auto& t, auto& s) { t.from_code = s.from_code = "--help"; },
         "The translation pair --help to es is not installed"},
        {"a pair that is not installed", [](auto& t, auto& s) { t.to_code = s.to_code = "ca"; },
         "The translation pair en to ca is not installed"},
        {"a file outside the storage folder",
         [&](auto& t, auto& s) {
             t.transcript_path = (tmp.path / "outside" / "transcript.txt").string();
             s.subtitle_path = (tmp.path / "outside" / "subtitles.json").string();
         },
         "path not allowed"},
        {"a link out of the storage folder",
         [&](auto& t, auto& s) {
             t.transcript_path = (user_dir() / "personal" / "link" / "transcript.txt").string();
             s.subtitle_path = (user_dir() / "personal" / "link" / "subtitles.json").string();
         },
         "path not allowed"},
    };
    // Every case starts from fresh, valid requests and alters both alike, so the one change is the
    // sole cause of the refusal. These refusals are errors, unlike the failed jobs above.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = transcript_request();
        auto s = subtitle_request();
        c.change(t, s);
        auto transcript = translate_transcript(services(), t);
        ASSERT_FALSE(transcript.ok());
        EXPECT_THAT(transcript.error(), HasSubstr(c.error));
        auto subtitles = translate_subtitles(services(), s);
        ASSERT_FALSE(subtitles.ok());
        EXPECT_THAT(subtitles.error(), HasSubstr(c.error));
    }
    // The pair check may have run the program for its list, but that leaves no record; these files
    // would exist only if a translation had started.
    EXPECT_FALSE(fs::exists(argv_file("translate")));
    EXPECT_FALSE(fs::exists(argv_file("translate-segments")));
    EXPECT_EQ(snapshot_tree(tmp.path / "app"), before);
    EXPECT_FALSE(fs::exists(tmp.path / "outside" / "transcript_es.txt"));

    // An id that names no item still translates; nothing is recorded anywhere.
    auto odd = transcript_request();
    // The id serves only to find the metadata, so a bad one costs the record and not the
    // translation.
    odd.transcription_id = "../../..";
    auto result = translate_transcript(services(), odd);
    ASSERT_TRUE(result.ok() && result->success);
    EXPECT_FALSE(metadata(item).contains("translations"));
}

TEST_F(TranslationTest, SubtitlesAreCheckedFirstAndTheirTemporaryFilesArePrivate) {
    // The segment lacks its text. The source is parsed before the program starts, so this is an
    // error and no argv file appears.
    write_text(project / "subtitles.json", R"([{"id":"1","start_time":0,"end_time":1}])");
    auto refused = translate_subtitles(services(), subtitle_request());
    ASSERT_FALSE(refused.ok());
    EXPECT_THAT(refused.error(), HasSubstr("Failed to parse subtitles: "));
    EXPECT_FALSE(fs::exists(argv_file("translate-segments")));

    write_text(project / "subtitles.json", segments_json);
    // Without a metadata.json the translation still succeeds, and recording it must not create
    // one.
    fs::remove(project / "metadata.json");
    program(std::string("write $3 ") + segments_json);
    auto result = translate_subtitles(services(), subtitle_request());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->translated_file_path, (project / "subtitles_es.json").string());
    EXPECT_FALSE(fs::exists(project / "metadata.json"));

    auto argv = argv_of("translate-segments");
    // Eight is the program, the sub-command, the input, the output and two options with their
    // values. The assertion stops the test before the indexing below could run past the end.
    ASSERT_EQ(argv.size(), 8u);
    // Unlike a transcript, subtitles pass through a temporary folder that holds both input and
    // output. The folder must be gone by the time the call returns, with the result filed beside
    // the source.
    fs::path folder = fs::path(argv[2]).parent_path();
    EXPECT_EQ(fs::path(argv[3]).parent_path(), folder);
    EXPECT_THAT(folder.filename().string(), HasSubstr("qv-translate-"));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_THAT(std::vector<std::string>(argv.begin() + 4, argv.end()), ElementsAre("--from", "en", "--to", "es"));
}

TEST_F(TranslationTest, ATranscriptNeedsASignedInUser) {
    sign_out();
    auto result = translate_transcript(services(), transcript_request());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "No active user. Please log in first.");
}

TEST_F(TranslationTest, ListsAreReadStrictly) {
    auto pairs = get_translation_languages(services());
    ASSERT_TRUE(pairs.ok()) << pairs.error();
    ASSERT_EQ(pairs->size(), 2u);
    EXPECT_EQ(to_json((*pairs)[1]).dump(), R"({"from_code":"en","from_name":"English","to_code":"de","to_name":"German"})");

    auto packages = get_available_translation_packages(services());
    ASSERT_TRUE(packages.ok()) << packages.error();
    EXPECT_EQ(to_json((*packages)[1]).dump(),
              R"({"from_code":"en","from_name":"English","to_code":"ca","to_name":"Catalan","installed":false})");
    // The exact match also shows that listing the installed pairs sends no event; the one seen
    // comes from the package list.
    EXPECT_THAT(events, ElementsAre(R"(translation-progress {"message":"Fetching available packages...","progress":0})"));

    struct Case {
        const char* printed;
        const char* error;
    } cases[] = {
        {R"([{"from_code":"en","from_name":"English","to_code":"es"}])",
         "Failed to parse language pairs: missing field `to_name`"},
        {R"([{"from_code":"en","from_name":"English","to_code":"es","to_name":1}])", "Failed to parse language pairs: "},
        {R"({"from_code":"en"})", "Failed to parse language pairs: "},
        {"not json", "Failed to parse language pairs: "},
    };
    for (const auto& c : cases) {
        // The malformed text goes in as the pair list. The steps do not matter, as none of the
        // sub-commands they belong to is run.
        program("exit 0", c.printed);
        auto refused = get_translation_languages(services());
        ASSERT_FALSE(refused.ok()) << c.printed;
        EXPECT_THAT(refused.error(), HasSubstr(c.error));
    }

    // This script has no sub-command filter, so list-pairs fails as well. Here the standard error
    // text is passed on even without the `translate: ` prefix that a translation's reason needs.
    install_fake(program_path(), "err no data folder\nexit 2\n");
    EXPECT_EQ(get_translation_languages(services()).error(), "translate failed: no data folder");
    fs::remove(program_path());
    EXPECT_FALSE(get_translation_languages(services()).ok());
}

TEST_F(TranslationTest, InstallRunsOnlyForOfferedPairsAndPassesTheReasonOn) {
    program("err PROGRESS:40:Downloading packages\nexit 0");
    auto installed = install_translation_package(services(), "en", "ca");
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(to_json(*installed).dump(), R"({"success":true,"error":null})");
    EXPECT_THAT(argv_of("install"), ElementsAre(program_path().string(), "install", "--from", "en", "--to", "ca"));
    // Exactly one event is expected, so the check against the package table must not send the
    // `Fetching available packages...` event that listing the packages does. The second install
    // below would add to this list, so the check has to come first.
    EXPECT_THAT(events, ElementsAre(R"(translation-progress {"message":"Downloading packages","progress":40})"));

    program("err translate: PackageKit (pkcon) is not available. Install the package apertium-eng-cat by hand\nexit 1");
    auto failed = install_translation_package(services(), "en", "ca");
    ASSERT_TRUE(failed.ok());
    EXPECT_FALSE(failed->success);
    EXPECT_EQ(failed->error,
              "Installation failed: PackageKit (pkcon) is not available. Install the package apertium-eng-cat by hand");

    // Both installs above left a record, which would make the last check fail even if the refused
    // pair never reached the program.
    fs::remove(argv_file("install"));
    auto refused = install_translation_package(services(), "en", "../x");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "No translation package offers en to ../x");
    EXPECT_FALSE(fs::exists(argv_file("install")));
}

TEST_F(TranslationTest, TheCommandsAreRegistered) {
    for (const char* name : {"get_translation_languages", "get_available_translation_packages",
                             "install_translation_package", "translate_subtitles", "translate_transcript"})
        EXPECT_NE(subtitles_table().find(name), nullptr) << name;
    // Only one of the arguments is given, so the command must fail instead of running with empty
    // values.
    auto missing = invoke("translate_transcript", {{"transcriptPath", "x"}});
    ASSERT_FALSE(missing.ok());
}

}  // namespace
}  // namespace qv
