/*
 * Drives a Bridge joined to a real Dispatcher, from message text to the recorded answer. The
 * fixture registers three small commands and fake desktop services, and Page records the replies
 * and scripts that come back. Tests mostly go through send(), which posts one message and waits
 * for its reply, so they hold whether the answer comes on this thread or another. What the fakes
 * were asked to do is kept in the fixture for checking afterwards.
 */
#include "host/ui/bridge.h"

#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace qv {

namespace {

// Stands in for the page's end of the bridge. Its mutex guards scripts and replies, which may be
// written from another thread, and it must outlive the callbacks from reply(), since they point
// back to it.
struct Page {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> scripts;
    std::vector<std::pair<bool, std::string>> replies;

    PageReply reply() {
        return [this](bool ok, std::string payload) {
            std::lock_guard lock(mutex);
            replies.emplace_back(ok, std::move(payload));
            changed.notify_all();
        };
    }
    // The condition is tested before sleeping, so a reply that came earlier is not missed. The
    // wait has no time limit: a message left unanswered shows up as a test that does not end.
    std::pair<bool, std::string> wait_reply(size_t index) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return replies.size() > index; });
        return replies[index];
    }
};

// Members are built in the order they are declared at the end of the class, whatever the order of
// the initialisers. The bridge can therefore refer to context and state, and the dispatcher to
// table and bridge.
class BridgeTest : public ::testing::Test {
protected:
    BridgeTest()
        : context(*build_app_context()),
          bridge(context, state, fake_plugins(),
                 [this](std::string script) {
                     std::lock_guard lock(page.mutex);
                     page.scripts.push_back(std::move(script));
                 },
                 [this](int code) { exit_code = code; }),
          dispatcher(table, state, bridge) {
        table.add("echo", [](CommandCall& call) -> Result<Json> { return TRY(call.args.required<Json>("value")); });
        // Reads a record that must hold a string "a". Passing doc to the record reader is what
        // lets it notice a key given twice, so this command tests that the bridge hands the strict
        // document through.
        table.add("strict_record", [](CommandCall& call) -> Result<Json> {
            return Json(TRY(call.args.required_with<std::string>(
                "options", [](const Json& value, const JsonDocument* doc) -> Result<std::string> {
                    auto reader = TRY(JsonRecordReader::open(value, "Record", doc));
                    return TRY(reader.required<std::string>("a"));
                })));
        });
        // The emits happen inside the command, so the scripts are already recorded when its reply
        // arrives.
        table.add("emit_three", [](CommandCall& call) -> Result<Json> {
            for (int i = 0; i < 3; ++i)
                call.host.emit("transcription-progress", Json{{"progress", i}});
            return Json(nullptr);
        });
        // The dispatcher needs the bridge to be built, so the bridge learns of the dispatcher
        // afterwards. Without this call echo and the other commands would be answered with "Host
        // is not ready".
        bridge.attach(dispatcher);
    }

    // read_clipboard and open_dialog stay empty, so the bridge would report those commands as
    // unavailable. The save dialog answers at once, before the call returns.
    PluginServices fake_plugins() {
        PluginServices p;
        p.save_dialog = [](const Json&, std::function<void(Json)> done) { done(Json("/home/u/export.pdf")); };
        p.open_external = [this](const std::string& address) -> Status {
            // One address makes the service throw instead of returning an error, to reach the
            // catch in handle_message.
            if (address == "https://throws.example/")
                throw std::runtime_error("opener broke");
            opened.push_back(address);
            return {};
        };
        p.write_clipboard = [this](const std::string& text) { copied.push_back(text); };
        return p;
    }

    std::pair<bool, std::string> send(const std::string& message) {
        size_t index;
        {
            std::lock_guard lock(page.mutex);
            // With n replies recorded, the answer to this message will be number n. That holds as
            // long as one message is under way at a time, so tests must not call send() from
            // several threads.
            index = page.replies.size();
        }
        bridge.handle_message(message, page.reply());
        return page.wait_reply(index);
    }

    CommandTable table;
    AppState state;
    AppContext context;
    Page page;
    std::vector<std::string> opened;
    std::vector<std::string> copied;
    int exit_code = -1;
    // Declared after what it refers to and what its callbacks write to, and before the dispatcher,
    // which is thus destroyed first.
    Bridge bridge;
    Dispatcher dispatcher;
};

}  // namespace

TEST_F(BridgeTest, RoutesCommandsAndPlugins) {
    struct Case {
        std::string message;
        bool ok;
        std::string payload;
    };
    // The rows cover both routes: names for the dispatcher, and plugin names that are ungranted,
    // refused, without a service or carried out. An empty payload means that only the failure is
    // checked, as the text after "Malformed message" comes from the parser.
    const Case cases[] = {
        {R"({"cmd":"echo","args":{"value":[1,"a"]}})", true, R"([1,"a"])"},
        {R"({"cmd":"nope","args":{}})", false, "Command nope not found"},
        {R"({"cmd":"strict_record","args":{"options":{"a":"x"}}})", true, R"("x")"},
        {R"({"cmd":"strict_record","args":{"options":{"a":"x","a":"y"}}})", false,
         "invalid args `options` for command `strict_record`: Record: duplicate key `a`"},
        {R"({"cmd":"strict_record"})", false,
         "invalid args `options` for command `strict_record`: command strict_record missing required key options"},
        {R"({"cmd":"plugin:dialog|confirm","args":{}})", false, "plugin:dialog|confirm not allowed. Command not found"},
        {R"({"cmd":"plugin:shell|execute","args":{"program":"sh"}})", false,
         "plugin:shell|execute not allowed by the application's permissions"},
        {R"({"cmd":"plugin:fs|read_file","args":{"path":"/etc/passwd"}})", false,
         "plugin:fs|read_file not allowed by the application's permissions"},
        {R"({"cmd":"plugin:window|title","args":{}})", false, "plugin:window|title is not available on this platform"},
        {R"({"cmd":"plugin:shell|open","args":{"path":"file:///etc/passwd"}})", false, "Not allowed to open path"},
        {R"({"cmd":"plugin:shell|open","args":{"path":"https://example.com","with":"xterm"}})", true, "null"},
        {R"({"cmd":"plugin:deep-link|get_current","args":{}})", true, "null"},
        {R"({"cmd":"plugin:clipboard-manager|write_text","args":{"text":"Hello world."}})", true, "null"},
        {R"({"cmd":"plugin:clipboard-manager|write_text","args":{"text":7}})", false,
         "invalid args `text` for command `write_text`: expected a string"},
        {"not json", false, ""},
        {R"({"args":{}})", false, "Malformed message: no command name"},
    };
    for (const auto& c : cases) {
        auto [ok, payload] = send(c.message);
        EXPECT_EQ(ok, c.ok) << c.message;
        if (!c.payload.empty())
            EXPECT_EQ(payload, c.payload) << c.message;
    }
    // One entry in each list shows that the file address and the number 7 were turned down before
    // reaching a service. The "with" program was ignored, not refused.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com"});
    EXPECT_EQ(copied, std::vector<std::string>{"Hello world."});
}

TEST_F(BridgeTest, EveryMessageGetsOneAnswerAndTheHostSurvives) {
    // A key repeated over a container that held repeated keys itself, in the
    // arguments and around them; a plugin service that throws.
    struct Case {
        std::string message;
        bool ok;
        std::string payload;
    };
    // Where a key repeats, the last value wins: "a" ends as null in the echoed object. The third
    // row has no cmd at its top level, and the last one shows a thrown error turned into an
    // answer.
    const Case cases[] = {
        {R"({"cmd":"echo","args":{"value":{"a":[{"b":0,"b":0}],"a":null}}})", true, R"({"a":null})"},
        {R"({"cmd":"echo","args":{"value":1},"x":[{"b":0,"b":0}],"x":null})", true, "1"},
        {R"({"a":[{"b":0,"b":0}],"a":null})", false, "Malformed message: no command name"},
        {R"({"cmd":"plugin:shell|open","args":{"path":"https://throws.example/"}})", false,
         "Message failed unexpectedly: opener broke"},
    };
    for (const auto& c : cases) {
        auto [ok, payload] = send(c.message);
        EXPECT_EQ(ok, c.ok) << c.message;
        EXPECT_EQ(payload, c.payload) << c.message;
    }
    std::lock_guard lock(page.mutex);
    // send() would not notice a second answer, so the total is compared: four messages, four
    // replies.
    EXPECT_EQ(page.replies.size(), std::size(cases));
}

TEST_F(BridgeTest, SaveDialogAnswerBecomesASessionGrant) {
    auto [ok, payload] = send(R"({"cmd":"plugin:dialog|save","args":{"options":{}}})");
    EXPECT_TRUE(ok);
    EXPECT_EQ(payload, "\"/home/u/export.pdf\"");
    // Copies the set out under its guard. The fake dialog has already answered by the time send()
    // returns, so the grant must be there.
    auto grants = state.grants.save_targets.with([](auto& s) { return s; });
    EXPECT_TRUE(grants->contains("/home/u/export.pdf"));
}

TEST_F(BridgeTest, EventsReachListenersInOrderUntilUnlisten) {
    auto [ok1, first] = send(R"({"cmd":"plugin:event|listen","args":{"event":"transcription-progress","handler":7}})");
    auto [ok2, second] = send(R"({"cmd":"plugin:event|listen","args":{"event":"transcription-progress","handler":8}})");
    ASSERT_TRUE(ok1 && ok2);
    send(R"({"cmd":"emit_three","args":{}})");
    {
        std::lock_guard lock(page.mutex);
        // Three events for two listeners give 6 scripts. Event i fills places 2 * i and 2 * i + 1,
        // handler 7 before handler 8, so event 1 is at 2 and 3.
        ASSERT_EQ(page.scripts.size(), 6u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NE(page.scripts[2 * i].find("__deliver(7,"), std::string::npos);
            EXPECT_NE(page.scripts[2 * i + 1].find("__deliver(8,"), std::string::npos);
            EXPECT_NE(page.scripts[2 * i].find("\"payload\":{\"progress\":" + std::to_string(i) + "}"),
                      std::string::npos);
        }
        // Emptied so that the count below covers just the event sent after unlistening. The block
        // ends here to release the mutex, which send() takes itself.
        page.scripts.clear();
    }
    // first is the id as the bridge replied it, a bare number, so it can be pasted in as JSON
    // without quotes.
    send(R"({"cmd":"plugin:event|unlisten","args":{"event":"transcription-progress","eventId":)" + first + "}}");
    // emit runs the scripts before it returns, so there is nothing to wait for. Of the two
    // listeners, handler 8 remains.
    bridge.emit("transcription-progress", Json{{"progress", 9}});
    std::lock_guard lock(page.mutex);
    ASSERT_EQ(page.scripts.size(), 1u);
    EXPECT_NE(page.scripts[0].find("__deliver(8,"), std::string::npos);
}

// The link is set on the host's side and fetched by the page later. It comes back as an array of
// one, where the routing test got null with no link set.
TEST_F(BridgeTest, DeepLinkIsRemembered) {
    bridge.set_current_deep_link("quorvane://auth-callback?code=1");
    auto [ok, payload] = send(R"({"cmd":"plugin:deep-link|get_current","args":{}})");
    EXPECT_TRUE(ok);
    EXPECT_EQ(payload, R"(["quorvane://auth-callback?code=1"])");
}

}  // namespace qv
