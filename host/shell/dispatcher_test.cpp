/*
 * Runs the dispatcher against a small table: the system commands plus bodies that echo, fail,
 * throw or answer with text already written. Requests go out with a sink from Answers, which
 * gathers the texts under a mutex and lets the test thread block until enough have come. Errors
 * are stored with an "ERROR: " prefix, so one string comparison covers both outcomes. The tests
 * check exact answers, the thread a body runs on, one answer per request under load, and keys
 * given twice.
 */
#include "host/shell/dispatcher.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "host/shell/system_info.h"

namespace qv {

namespace {

// Gives the dispatcher a host to refer to; events and exit requests are dropped.
class NullHost : public HostServices {
public:
    void emit(std::string_view, const Json&) override {}
    void exit_app(int) override {}
};

// Collects answers from any thread.
class Answers {
public:
    // The sink captures a plain this, so an Answers object must outlive the requests it was given
    // to. The tests see to that by waiting for their answers before it leaves scope.
    ReplySink sink() {
        return [this](Result<std::string> answer) {
            std::lock_guard lock(mutex_);
            answers_.push_back(answer.ok() ? answer.value() : "ERROR: " + answer.error());
            // Notifying with the lock still held keeps a waiter from returning, and destroying
            // this object, before notify_all is done.
            changed_.notify_all();
        };
    }
    std::vector<std::string> wait_for(size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate also covers answers that came before the wait began, as inline commands
        // give them. There is no time limit, so a lost answer shows as a hanging test.
        changed_.wait(lock, [&] { return answers_.size() >= count; });
        return answers_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> answers_;
};

// save_ui_language and set_update_preferences share their names with the settings commands, but
// these bodies only echo arguments, so no settings file is touched.
CommandTable test_table() {
    CommandTable table;
    register_system_commands(table);
    table.add("save_ui_language", [](CommandCall& call) -> Result<Json> {
        auto language = TRY(call.args.required<std::string>("language"));
        return Json(language);
    });
    table.add("set_active_user", [](CommandCall& call) -> Result<Json> {
        // Decoding to Json takes a value of any kind, and only an absent key is refused, so a
        // userId of null answers null.
        auto user = TRY(call.args.required<Json>("userId"));
        return user;
    });
    table.add("set_update_preferences", [](CommandCall& call) -> Result<Json> {
        auto skip = TRY(call.args.optional<std::string>("skipVersion"));
        return skip ? Json(*skip) : Json("none");
    });
    table.add("fails", [](CommandCall&) -> Result<Json> { return Error{"Failed to read summary: gone"}; });
    table.add("throws", [](CommandCall&) -> Result<Json> { throw std::runtime_error("boom"); });
    // The body itself succeeds. The lone 0xFF byte is not UTF-8, so the error arises later, when
    // encode_command_result dumps the value.
    table.add("bad_utf8", [](CommandCall&) -> Result<Json> { return Json(std::string("\xFF")); });
    // A record reader that refuses a key given twice, as option records do.
    table.add("strict_record", [](CommandCall& call) -> Result<Json> {
        return Json(TRY(call.args.required_with<std::string>(
            "options", [](const Json& value, const JsonDocument* doc) -> Result<std::string> {
                // doc is null when the request came as a parsed value alone; the reader then has
                // no record of repeated keys and sees just the last value.
                auto reader = TRY(JsonRecordReader::open(value, "Record", doc));
                return TRY(reader.required<std::string>("a"));
            })));
    });
    table.add("pre_encoded", [](CommandCall& call) -> Result<Json> {
        // The null returned below must not reach the caller: the written text takes its place.
        call.encoded_answer = R"([{"id":"1"}])";
        return Json(nullptr);
    });
    table.add("which_thread", [](CommandCall&) -> Result<Json> {
        // The hash of the thread id travels as a JSON number, so a test can compare it as text
        // with the hash of its own thread.
        return Json(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    });
    return table;
}

class DispatcherTest : public ::testing::Test {
protected:
    // Goes through the overload for plain values: Json::parse has already reduced a key given
    // twice to its last value.
    std::string call(const std::string& name, const std::string& args_json) {
        Answers answers;
        dispatcher.invoke(name, Json::parse(args_json), answers.sink());
        return answers.wait_for(1).at(0);
    }
    // The dispatcher keeps references to the table, state and host, so it is declared after them
    // and destroyed before them.
    CommandTable table = test_table();
    AppState state;
    NullHost host;
    Dispatcher dispatcher{table, state, host};
};

}  // namespace

TEST_F(DispatcherTest, AnswersByTable) {
    struct Case {
        const char* name;
        const char* args;
        std::string answer;
    };
    // Names must match exactly, so a capital letter, a missing last letter and a trailing space
    // each miss. Arguments of [] are not an object and read as a missing key.
    const Case cases[] = {
        {"get_os_info", "{}", R"({"name":"linux","version":"x86_64"})"},
        {"get_app_version", "{}", "\"1.5.7\""},
        {"get_hostname", R"({"undeclared":1})", "\"" + get_hostname() + "\""},
        {"Get_hostname", "{}", "ERROR: Command Get_hostname not found"},
        {"get_hostnam", "{}", "ERROR: Command get_hostnam not found"},
        {"get_hostname ", "{}", "ERROR: Command get_hostname  not found"},
        {"set_active_user", "{}",
         "ERROR: invalid args `userId` for command `set_active_user`: command set_active_user missing required key "
         "userId"},
        {"set_active_user", "[]",
         "ERROR: invalid args `userId` for command `set_active_user`: command set_active_user missing required key "
         "userId"},
        {"set_active_user", R"({"userId":null})", "null"},
        {"save_ui_language", R"({"language":5})",
         "ERROR: invalid args `language` for command `save_ui_language`: invalid type: integer `5`, expected a "
         "string"},
        {"save_ui_language", R"({"language":"de"})", "\"de\""},
        {"set_update_preferences", "{}", "\"none\""},
        {"set_update_preferences", R"({"skipVersion":null})", "\"none\""},
        {"set_update_preferences", R"({"skipVersion":"1.6.0"})", "\"1.6.0\""},
        {"fails", "{}", "ERROR: Failed to read summary: gone"},
        {"throws", "{}", "ERROR: Command throws failed unexpectedly: boom"},
        {"bad_utf8", "{}", "ERROR: JSON error: "},
        {"pre_encoded", "{}", R"([{"id":"1"}])"},
    };
    // An expected text that ends in ": " is compared as a prefix, because the JSON library's own
    // wording follows it. Only the bad_utf8 row does so.
    for (const auto& c : cases) {
        auto answer = call(c.name, c.args);
        if (c.answer.ends_with(": "))
            EXPECT_TRUE(answer.starts_with(c.answer)) << c.name << " -> " << answer;
        else
            EXPECT_EQ(answer, c.answer) << c.name << " " << c.args;
    }
}

TEST_F(DispatcherTest, InlineCommandsAnswerBeforeReturningTasksDoNot) {
    std::string inline_answer;
    // The lambda writes to a local that is read without waiting, which works only because an
    // inline command replies before dispatch_invoke returns.
    ASSERT_TRUE(dispatcher.dispatch_invoke("get_app_version", Json::object(),
                                           [&](Result<std::string> a) { inline_answer = a.value(); }));
    EXPECT_EQ(inline_answer, "\"1.5.7\"");

    // A task runs on a worker, not on the calling thread.
    Answers answers;
    ASSERT_TRUE(dispatcher.dispatch_invoke("which_thread", Json::object(), answers.sink()));
    auto caller = std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    EXPECT_NE(answers.wait_for(1).at(0), caller);

    // An unknown name gives false and leaves the sink uncalled; a call would fail the test.
    EXPECT_FALSE(dispatcher.dispatch_invoke("nope", Json::object(), [](Result<std::string>) { FAIL(); }));
}

TEST_F(DispatcherTest, ManyConcurrentCommandsAreEachAnsweredOnce) {
    Answers answers;
    constexpr int count = 500;
    std::vector<std::thread> senders;
    for (int t = 0; t < 5; ++t)
        senders.emplace_back([&, t] {
            // Each of the five threads sends 100 numbers from its own range, thread 3 for example
            // 3000 to 3099. All 500 texts differ, so the set below reaches 500 only if no answer
            // was lost or given twice in another's place.
            for (int i = 0; i < count / 5; ++i)
                dispatcher.invoke("save_ui_language", Json::parse("{\"language\":\"" + std::to_string(t * 1000 + i) + "\"}"),
                                  answers.sink());
        });
    for (auto& s : senders)
        s.join();
    auto all = answers.wait_for(count);
    EXPECT_EQ(all.size(), static_cast<size_t>(count));
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), static_cast<size_t>(count));
}

TEST_F(DispatcherTest, ArgumentsParsedStrictlyLetReadersRefuseRepeatedKeys) {
    struct Case {
        const char* args;
        std::string strict;  // the answer when the request's text was parsed strictly
        std::string plain;   // the answer from the parsed value alone
    };
    const Case cases[] = {
        {R"({"options":{"a":"x"}})", "\"x\"", "\"x\""},
        {R"({"options":{"a":"x","a":"y"}})",
         "ERROR: invalid args `options` for command `strict_record`: Record: duplicate key `a`", "\"y\""},
        // Repeated keys the record does not know, or outside it, are not its business.
        {R"({"options":{"a":"x","b":1,"b":2}})", "\"x\"", "\"x\""},
        {R"({"options":{"a":"x"},"options":{"a":"z"}})", "\"z\"", "\"z\""},
        {R"({"other":1})",
         "ERROR: invalid args `options` for command `strict_record`: command strict_record missing required key "
         "options",
         "ERROR: invalid args `options` for command `strict_record`: command strict_record missing required key "
         "options"},
        {R"([1])",
         "ERROR: invalid args `options` for command `strict_record`: command strict_record missing required key "
         "options",
         "ERROR: invalid args `options` for command `strict_record`: command strict_record missing required key "
         "options"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        // A repeated key does not stop the strict parse, so each row yields a document; the
        // refusal comes later, from the record reader.
        auto request = parse_request_document(c.args);
        ASSERT_TRUE(request);
        Answers answers;
        // root() lies inside *request, as this overload needs.
        dispatcher.invoke("strict_record", request, request->root(), answers.sink());
        EXPECT_EQ(answers.wait_for(1).at(0), c.strict);
        EXPECT_EQ(call("strict_record", c.args), c.plain);
    }
    // Text the strict parser refuses leaves the caller to parse it.
    EXPECT_FALSE(parse_request_document("{\"a\":1} trailing"));
    // A byte order mark before the object is refused too.
    EXPECT_FALSE(parse_request_document("\xEF\xBB\xBF{}"));
}

TEST(CommandTable, RegisteringANameTwiceIsAProgrammingError) {
    CommandTable table;
    table.add("x", [](CommandCall&) -> Result<Json> { return Json(nullptr); });
    // The name alone decides: a second body is refused, not put in place of the first.
    EXPECT_THROW(table.add("x", [](CommandCall&) -> Result<Json> { return Json(nullptr); }), std::logic_error);
}

}  // namespace qv
