/*
 * Checks how the settings record is written as text, read back under strict rules, and exposed
 * through commands. The format tests call the parser and serializer directly on strings. The file
 * tests share a fixture that points APP_DATA_DIR into a temporary folder, so loading, saving and
 * the registered commands meet on one real settings.json. Some of them plant raw bytes there and
 * look at what loads; others save through the code and inspect the bytes, the file mode and the
 * neighbouring files.
 */
#include "host/shell/settings.h"

#include <atomic>
#include <fstream>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "host/core/atomic_file.h"
#include "host/shell/testing.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// A command call needs a host; this one drops events and exit requests, as these tests look only
// at answers and files.
class NullHost : public HostServices {
public:
    void emit(std::string_view, const Json&) override {}
    void exit_app(int) override {}
};

// gtest builds a new fixture for each test, so folder, command table and state are never shared
// between tests.
class SettingsFile : public ::testing::Test {
protected:
    // env_ is built from dir_, so dir_ must stay declared before it. The data folder itself is not
    // created here: tests start without one.
    SettingsFile() : env_("APP_DATA_DIR", (dir_ / "data").string()) { register_settings_commands(table_); }

    fs::path file() const { return dir_ / "data" / "settings.json"; }

    // Bypasses save_app_settings, so a test can plant bytes the serializer would never write. The
    // temporary stream is closed by the end of the statement.
    void write_raw(std::string_view bytes) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << bytes;
    }

    std::string read_raw() const { return read_file(file()).value_or("(missing)"); }

    // The lookup result is dereferenced unchecked, so name must be a command that
    // register_settings_commands added.
    Result<Json> run(const std::string& name, Json args = Json::object()) {
        CommandArgs decoded(name, std::move(args));
        CommandCall call{decoded, state_, host_};
        return table_.find(name)->body(call);
    }

    // Folds success and failure into one string for the tables below. A success is dumped JSON, so
    // it cannot be mistaken for an ERROR text.
    std::string run_text(const std::string& name, Json args = Json::object()) {
        auto answer = run(name, std::move(args));
        return answer.ok() ? answer->dump() : "ERROR: " + answer.error();
    }

    TempDir dir_;
    ScopedEnv env_;
    CommandTable table_;
    AppState state_;
    NullHost host_;
};

// Gives all ten fields a value other than the default, so a field lost in writing or reading makes
// a comparison fail.
AppSettings full_record() {
    AppSettings s;
    s.base_storage_path = "/home/ana/Transcripts \"main\"";
    s.selected_microphone_id = -3;
    s.update_auto_check_enabled = false;
    s.update_skip_version = "1.6.0";
    s.update_remind_after = "2025-03-01T09:30:15Z";
    s.window_policy_initialized = true;
    s.window_last_state = SavedWindowState::Normal;
    s.window_last_size = SavedWindowSize{1440, 864};
    s.window_last_position = SavedWindowPosition{-8, 2147483647};
    s.ui_language = "pt-BR";
    return s;
}

TEST(SettingsFormat, WritesTheExactLayout) {
    // Comparing the whole text pins key order, indentation and the end of the file together. In
    // the file each quote in the path has one backslash; the others belong to the C++ literal.
    EXPECT_EQ(serialize_app_settings(full_record()).value(),
              "{\n"
              "  \"base_storage_path\": \"/home/ana/Transcripts \\\"main\\\"\",\n"
              "  \"selected_microphone_id\": -3,\n"
              "  \"update_auto_check_enabled\": false,\n"
              "  \"update_skip_version\": \"1.6.0\",\n"
              "  \"update_remind_after\": \"2025-03-01T09:30:15Z\",\n"
              "  \"window_policy_initialized\": true,\n"
              "  \"window_last_state\": \"normal\",\n"
              "  \"window_last_size\": {\n"
              "    \"width\": 1440,\n"
              "    \"height\": 864\n"
              "  },\n"
              "  \"window_last_position\": {\n"
              "    \"x\": -8,\n"
              "    \"y\": 2147483647\n"
              "  },\n"
              "  \"ui_language\": \"pt-BR\"\n"
              "}");
    // Unset optionals are written as null, not left out, so the default file has the same keys as
    // a full one.
    EXPECT_EQ(serialize_app_settings(AppSettings{}).value(),
              "{\n"
              "  \"base_storage_path\": null,\n"
              "  \"selected_microphone_id\": null,\n"
              "  \"update_auto_check_enabled\": true,\n"
              "  \"update_skip_version\": null,\n"
              "  \"update_remind_after\": null,\n"
              "  \"window_policy_initialized\": false,\n"
              "  \"window_last_state\": null,\n"
              "  \"window_last_size\": null,\n"
              "  \"window_last_position\": null,\n"
              "  \"ui_language\": null\n"
              "}");
}

TEST(SettingsFormat, EscapesTextsAsJsonAndReadsThemBack) {
    AppSettings s = full_record();
    s.base_storage_path = std::string("C:\\dir/\x01\t\xC3\xA9\xE2\x82\xAC");
    s.window_last_state = SavedWindowState::Fullscreen;
    s.window_last_size = SavedWindowSize{4294967295u, 0};
    // The smallest int32, spelled as a subtraction because 2147483648 does not fit an int.
    s.window_last_position = SavedWindowPosition{-2147483647 - 1, 0};
    auto text = serialize_app_settings(s).value();
    EXPECT_NE(text.find(R"("C:\\dir/\u0001\t)"), std::string::npos) << text;
    EXPECT_EQ(parse_app_settings(text).value(), s);

    // Byte FF occurs in no UTF-8 text, so the serializer must answer with an error instead of
    // writing a damaged file.
    s.ui_language = std::string("\xFF");
    auto bad = serialize_app_settings(s);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("UTF-8"), std::string::npos) << bad.error();
}

TEST(SettingsFormat, StrictReadingRules) {
    // Several rows sit one step past a limit: 4294967296 is one above uint32, 2147483648 one above
    // int32. Integers must be written as integers, so 800.0 and 8e2 are refused although their
    // values are whole. Unknown keys may repeat; known ones may not, and the two names of the
    // storage path count as one key.
    struct Case {
        const char* what;
        std::string text;
        bool usable;
    } cases[] = {
        {"empty object", "{}", true},
        {"white space around", " \n{}\n ", true},
        {"nulls", R"({"base_storage_path":null,"selected_microphone_id":null,"window_last_state":null,)"
                  R"("window_last_size":null,"window_last_position":null,"ui_language":null})",
         true},
        {"unknown keys of any value, even repeated", R"({"newer":{"a":1,"a":2},"newer":[1.5],"ui_language":"en"})",
         true},
        {"extra key inside size", R"({"window_last_size":{"width":1,"height":2,"depth":3}})", true},
        {"i32 extremes", R"({"selected_microphone_id":-2147483648,"window_last_position":{"x":2147483647,"y":-2147483648}})",
         true},
        {"empty text", "", false},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"text after the object", "{} x", false},
        {"two objects", "{}{}", false},
        {"not an object", "[]", false},
        {"null document", "null", false},
        {"null never-null bool", R"({"update_auto_check_enabled":null})", false},
        {"null initialized flag", R"({"window_policy_initialized":null})", false},
        {"bool as number", R"({"update_auto_check_enabled":1})", false},
        {"capitalised state", R"({"window_last_state":"Normal"})", false},
        {"unknown state", R"({"window_last_state":"minimized"})", false},
        {"size without height", R"({"window_last_size":{"width":800}})", false},
        {"size width with fraction", R"({"window_last_size":{"width":800.5,"height":600}})", false},
        {"size width with exponent", R"({"window_last_size":{"width":8e2,"height":600}})", false},
        {"size width 800.0", R"({"window_last_size":{"width":800.0,"height":600}})", false},
        {"negative width", R"({"window_last_size":{"width":-1,"height":600}})", false},
        {"width above u32", R"({"window_last_size":{"width":4294967296,"height":600}})", false},
        {"repeated width", R"({"window_last_size":{"width":1,"height":2,"width":3}})", false},
        {"size not an object", R"({"window_last_size":[1,2]})", false},
        {"microphone above i32", R"({"selected_microphone_id":2147483648})", false},
        {"microphone as text", R"({"selected_microphone_id":"3"})", false},
        {"x below i32", R"({"window_last_position":{"x":-2147483649,"y":0}})", false},
        {"position without y", R"({"window_last_position":{"x":0}})", false},
        {"storage path and its old name", R"({"base_storage_path":"/a","transcripts_base_path":"/b"})", false},
        {"repeated known key", R"({"ui_language":"en","ui_language":"de"})", false},
        {"repeated old name", R"({"transcripts_base_path":"/a","transcripts_base_path":"/a"})", false},
        {"path as number", R"({"base_storage_path":5})", false},
    };
    for (const auto& c : cases) {
        auto parsed = parse_app_settings(c.text);
        EXPECT_EQ(parsed.ok(), c.usable) << c.what << (parsed.ok() ? "" : ": " + parsed.error());
    }

    // The old key alone fills base_storage_path; comparing whole records shows that nothing else
    // moved from its default.
    auto legacy = parse_app_settings(R"({"transcripts_base_path":"/srv/old"})").value();
    AppSettings expected;
    expected.base_storage_path = "/srv/old";
    EXPECT_EQ(legacy, expected);
}

TEST_F(SettingsFile, UnusableFilesLoadAsDefaults) {
    EXPECT_EQ(load_app_settings(), AppSettings{});  // no file, no folder

    const std::string valid = serialize_app_settings(full_record()).value();
    // Each entry spoils the text in one way: a byte-order mark, a stray closing brace, a cut-off
    // UTF-8 sequence, a null for a bool, a repeated known key. Good values beside the fault, such
    // as /kept, are not rescued: one bad spot turns the whole record into defaults.
    for (const std::string& bytes :
         {std::string("\xEF\xBB\xBF") + valid, valid + "\n}", std::string("{\"ui_language\":\"\xC3\"}"),
          std::string(R"({"update_auto_check_enabled":null,"base_storage_path":"/kept"})"),
          // A key repeated over a value that held repeated keys itself.
          std::string(R"({"window_last_size":[{"width":0,"width":0}],"window_last_size":null,"ui_language":"x"})")}) {
        write_raw(bytes);
        EXPECT_EQ(load_app_settings(), AppSettings{}) << bytes;
    }
    write_raw(valid);
    EXPECT_EQ(load_app_settings(), full_record());

    // A folder named settings.json exists but cannot be read as a file, which also ends in
    // defaults.
    fs::remove(file());
    fs::create_directories(file());
    EXPECT_EQ(load_app_settings(), AppSettings{});
}

TEST_F(SettingsFile, SaveCreatesTheFolderAndWritesPrivately) {
    ASSERT_TRUE(save_app_settings(full_record()).ok());
    EXPECT_EQ(read_raw(), serialize_app_settings(full_record()).value());
    struct stat st{};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file-type bits; what remains is read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(load_app_settings(), full_record());
}

TEST_F(SettingsFile, SaveReportsAFolderThatCannotBeCreated) {
    // A plain file occupies the folder's path, so creating the folder must fail.
    std::ofstream(dir_ / "data") << "a file where the folder belongs";
    auto status = save_app_settings(AppSettings{});
    ASSERT_FALSE(status.ok());
    // Searching with rfind at position 0 makes this a prefix test. The next check wants some
    // reason after the prefix without fixing the system's wording.
    EXPECT_EQ(status.error().rfind("Failed to create directory: ", 0), 0u) << status.error();
    EXPECT_GT(status.error().size(), std::string("Failed to create directory: ").size());
    // The writing commands pass the save error through unchanged, and even empty arguments to
    // set_update_preferences lead to a save.
    EXPECT_EQ(run_text("save_ui_language", {{"language", "en"}}), "ERROR: " + status.error());
    EXPECT_EQ(run_text("set_selected_microphone", {{"deviceId", 1}}), "ERROR: " + status.error());
    EXPECT_EQ(run_text("set_update_preferences", Json::object()), "ERROR: " + status.error());
}

TEST_F(SettingsFile, UnknownKeysRepeatedOverContainersAreSkipped) {
    // The unknown key first holds an object with a repeated key and is then repeated itself.
    // Neither counts against the file, whereas the same shape under window_last_size makes it
    // unusable.
    write_raw(R"({"a":[{"b":0,"b":0}],"a":null,"ui_language":"de"})");
    AppSettings expected;
    expected.ui_language = "de";
    EXPECT_EQ(load_app_settings(), expected);
}

TEST_F(SettingsFile, AnUnusableFileIsKeptAsideOnceBeforeItIsReplaced) {
    // Well-formed JSON, but unusable: state names are lower case, so Normal is refused.
    const std::string broken = R"({"base_storage_path":"/media/ana/Library","window_last_state":"Normal"})";
    write_raw(broken);
    // This update meets the broken file, so it starts from defaults and sets the old bytes aside.
    // The next one meets a good file and must not leave a second copy.
    ASSERT_TRUE(update_app_settings([](AppSettings& s) { s.ui_language = "de"; }).ok());
    ASSERT_TRUE(update_app_settings([](AppSettings& s) { s.selected_microphone_id = 2; }).ok());

    std::vector<fs::path> kept;
    // Any name other than settings.json or a kept copy fails the test as a leftover.
    for (const auto& entry : fs::directory_iterator(file().parent_path())) {
        auto name = entry.path().filename().string();
        if (name.rfind("settings.json.invalid-", 0) == 0)
            kept.push_back(entry.path());
        else
            EXPECT_EQ(name, "settings.json") << "stray file";
    }
    ASSERT_EQ(kept.size(), 1u);
    auto suffix = kept[0].filename().string().substr(std::string("settings.json.invalid-").size());
    EXPECT_FALSE(suffix.empty());
    EXPECT_EQ(suffix.find_first_not_of("0123456789"), std::string::npos) << suffix;
    EXPECT_EQ(read_file(kept[0]).value(), broken);

    // The library path of the broken file lives on only in the kept copy, while the second update
    // has built on the first.
    AppSettings expected;
    expected.ui_language = "de";
    expected.selected_microphone_id = 2;
    EXPECT_EQ(load_app_settings(), expected);
}

TEST_F(SettingsFile, ConcurrentChangesAreNeitherLostNorTorn) {
    ASSERT_TRUE(save_app_settings(full_record()).ok());
    // The count starts at 0, and the optional must hold a value because the writers dereference
    // it.
    ASSERT_TRUE(update_app_settings([](AppSettings& s) { s.selected_microphone_id = 0; }).ok());
    // 6 writers times 40 rounds make 240; an update that overwrote another would leave the final
    // number lower.
    constexpr int writers = 6, rounds = 40;
    std::atomic<bool> done{false};
    std::atomic<int> torn_reads{0};
    std::thread reader([&] {
        while (!done) {
            // Every load sees a whole file: the language set above never
            // falls back to the default.
            if (load_app_settings().ui_language != "pt-BR")
                ++torn_reads;
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i)
                EXPECT_TRUE(update_app_settings([](AppSettings& s) { *s.selected_microphone_id += 1; }).ok());
        });
    for (auto& t : threads)
        t.join();
    // Raised only after the writers are joined, so the reader keeps loading until their last
    // write. Without it the reader's join would never return.
    done = true;
    reader.join();
    EXPECT_EQ(load_app_settings().selected_microphone_id, writers * rounds);
    EXPECT_EQ(torn_reads, 0);
}

TEST_F(SettingsFile, ReadCommandsAnswerDefaultsWithoutAFile) {
    EXPECT_EQ(run_text("get_app_settings"),
              R"({"base_storage_path":null,"selected_microphone_id":null,"update_auto_check_enabled":true,)"
              R"("update_skip_version":null,"update_remind_after":null,"window_policy_initialized":false,)"
              R"("window_last_state":null,"window_last_size":null,"window_last_position":null,"ui_language":null})");
    EXPECT_EQ(run_text("get_update_preferences"), R"({"auto_check_enabled":true,"skip_version":null,"remind_after":null})");
    EXPECT_EQ(run_text("get_selected_microphone"), "null");
    // Reading must not create the file as a side effect.
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsFile, GetAppSettingsShowsTheRecordInFieldOrder) {
    ASSERT_TRUE(save_app_settings(full_record()).ok());
    EXPECT_EQ(run_text("get_app_settings"),
              R"({"base_storage_path":"/home/ana/Transcripts \"main\"","selected_microphone_id":-3,)"
              R"("update_auto_check_enabled":false,"update_skip_version":"1.6.0",)"
              R"("update_remind_after":"2025-03-01T09:30:15Z","window_policy_initialized":true,)"
              R"("window_last_state":"normal","window_last_size":{"width":1440,"height":864},)"
              R"("window_last_position":{"x":-8,"y":2147483647},"ui_language":"pt-BR"})");
}

TEST_F(SettingsFile, MicrophoneAndLanguageCommands) {
    // The steps share one file, so their order matters. Setting 3 and then null shows that null
    // clears. Setting -1 gives the call without deviceId something to clear, so an absent id acts
    // like null. A missing language, by contrast, is an error.
    struct Step {
        const char* command;
        Json args;
        std::string answer;
    } steps[] = {
        {"set_selected_microphone", {{"deviceId", 3}}, "null"},
        {"get_selected_microphone", Json::object(), "3"},
        {"set_selected_microphone", {{"deviceId", nullptr}}, "null"},
        {"get_selected_microphone", Json::object(), "null"},
        {"set_selected_microphone", {{"deviceId", -1}}, "null"},
        {"set_selected_microphone", Json::object(), "null"},
        {"get_selected_microphone", Json::object(), "null"},
        {"set_selected_microphone", {{"deviceId", 2147483648LL}},
         "ERROR: invalid args `deviceId` for command `set_selected_microphone`: invalid value: integer "
         "`2147483648`, expected i32"},
        {"save_ui_language", {{"language", ""}}, "null"},
        {"save_ui_language", Json::object(),
         "ERROR: invalid args `language` for command `save_ui_language`: command save_ui_language missing "
         "required key language"},
    };
    for (const auto& step : steps)
        EXPECT_EQ(run_text(step.command, step.args), step.answer) << step.command << " " << step.args.dump();
    auto settings = load_app_settings();
    EXPECT_EQ(settings.ui_language, "");
    // Still unset after the refused 2147483648: a rejected argument stores nothing.
    EXPECT_EQ(settings.selected_microphone_id, std::nullopt);
}

TEST_F(SettingsFile, SetUpdatePreferencesRemindAfterTexts) {
    // Accepted texts are trimmed and otherwise stored as sent, so 15.5+02:00 keeps its fraction
    // and offset. The bytes E2 80 83 are an em space, so trimming reaches beyond ASCII; that
    // literal is split because the hex escape would swallow the digits after it. A time without an
    // offset counts as cut short.
    struct Case {
        Json remind_after;
        std::string answer;
        std::optional<std::string> stored;  // when the answer is null
    } cases[] = {
        {"  2025-03-01T09:30:15Z  ", "null", "2025-03-01T09:30:15Z"},
        {"\xE2\x80\x83" "2025-03-01T09:30:15.5+02:00\n", "null", "2025-03-01T09:30:15.5+02:00"},
        {"   ", "null", std::nullopt},
        {"", "null", std::nullopt},
        {nullptr, "null", std::nullopt},
        {"soon", "ERROR: Invalid remind_after timestamp: input contains invalid characters", {}},
        {"2025-03-01", "ERROR: Invalid remind_after timestamp: premature end of input", {}},
        {"2025-03-01T09:30:15", "ERROR: Invalid remind_after timestamp: premature end of input", {}},
        {"2025-03-01T09:30:15Z tomorrow", "ERROR: Invalid remind_after timestamp: trailing input", {}},
        {"2025-02-30T09:30:15Z", "ERROR: Invalid remind_after timestamp: input is out of range", {}},
        {5, "ERROR: invalid args `remindAfter` for command `set_update_preferences`: invalid type: integer `5`, "
            "expected a string",
         {}},
    };
    for (const auto& c : cases) {
        AppSettings before;
        before.update_auto_check_enabled = false;
        before.update_skip_version = "1.6.0";
        before.update_remind_after = "2020-01-01T00:00:00Z";
        ASSERT_TRUE(save_app_settings(before).ok());
        const std::string bytes_before = read_raw();

        EXPECT_EQ(run_text("set_update_preferences", {{"remindAfter", c.remind_after}}), c.answer)
            << c.remind_after.dump();
        if (c.answer == "null") {
            auto after = load_app_settings();
            EXPECT_EQ(after.update_remind_after, c.stored) << c.remind_after.dump();
            EXPECT_EQ(after.update_skip_version, std::nullopt) << "an absent skipVersion clears it";
            EXPECT_FALSE(after.update_auto_check_enabled) << "an absent autoCheckEnabled keeps it";
        } else {
            // A refused timestamp leaves the whole file alone, including the skip version that a
            // successful call would have cleared.
            EXPECT_EQ(read_raw(), bytes_before) << "nothing saved for " << c.remind_after.dump();
        }
    }
}

TEST_F(SettingsFile, SetUpdatePreferencesAutoCheckAndSkipVersion) {
    EXPECT_EQ(run_text("set_update_preferences", {{"autoCheckEnabled", false}, {"skipVersion", "2.0.0"}}), "null");
    EXPECT_EQ(run_text("get_update_preferences"),
              R"({"auto_check_enabled":false,"skip_version":"2.0.0","remind_after":null})");
    // Null means two things here: autoCheckEnabled keeps the stored false, skipVersion loses its
    // 2.0.0.
    EXPECT_EQ(run_text("set_update_preferences", {{"autoCheckEnabled", nullptr}, {"skipVersion", nullptr}}), "null");
    // False shows that the stored value was kept, since the default would read true.
    EXPECT_EQ(run_text("get_update_preferences"), R"({"auto_check_enabled":false,"skip_version":null,"remind_after":null})");
    EXPECT_EQ(run_text("set_update_preferences", {{"autoCheckEnabled", true}}), "null");
    EXPECT_TRUE(load_app_settings().update_auto_check_enabled);
}

}  // namespace
}  // namespace qv
