// The real start-up with its window, driven through WebKitWebDriver under Xvfb.
#include <gtest/gtest.h>

#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/bounded_wait.h"
#include "testing/scratch_folder.h"
#include "webdriver_client.h"

namespace larkspire::testing {
namespace {

// One fixture for the tests that share a single WebDriver session, opened once for the whole
// suite. Each test gets a fresh start page through SetUp, so anything a test injects or navigates
// to does not reach the next one. The suite's temporary data and cache folders are created before
// the session, and `keeps_no_web_data_on_disk` inspects them.
class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The program's data and cache folders, where a persistent web view would keep its data.
        char pattern[] = "/tmp/larkspire-window-XXXXXX";
        // mkdtemp replaces the six X's in `pattern` with a unique suffix and creates the folder;
        // `pattern` must be a writable array because it is edited in place.
        user_folders = ::mkdtemp(pattern);
        ::setenv("XDG_DATA_HOME", (user_folders / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (user_folders / "cache").c_str(), 1);
        // The XDG variables are set first, so the session is only created once the environment
        // points at the temporary folders.
        session = new WebDriverSession(LARKSPIRE_AUTOMATED_PROGRAM);
    }
    static void TearDownTestSuite() {
        // The session is deleted before its folders are removed.
        delete session;
        session = nullptr;
        std::filesystem::remove_all(user_folders);
    }
    // GTEST_FAIL returns from SetUp with a fatal failure, and googletest then skips the test body,
    // so no test can pass without a live session.
    void SetUp() override {
        // Without the driver nothing here can be checked: that is a failure, never a pass.
        if (!session->ready()) GTEST_FAIL() << "no WebDriver session: " << session->failure();
        // Every test starts on the application's root page, whatever the previous test left
        // loaded.
        session->navigate("app://localhost/");
    }

    // Calls a command through the page's own bridge; answers {"ok": ...} as the page saw it.
    static nlohmann::json invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
        // WebDriver adds the completion callback as the last script argument. Both outcomes of the
        // bridge's promise are passed to it as an object, so a rejection comes back as {"ok":
        // false, "error": ...} rather than as a driver error.
        return session->execute_async(R"JS(
            const done = arguments[arguments.length - 1];
            window.__shell.invoke(arguments[0], arguments[1]).then(
              (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));
        )JS",
                                      {command, args});
    }

    // Both statics are shared by every test of the suite and live from SetUpTestSuite until
    // TearDownTestSuite.
    static inline WebDriverSession* session = nullptr;
    static inline std::filesystem::path user_folders;
};

// Checks the title through the bridge and the size twice: once as the page measures it, and once
// as the program reports it.
TEST_F(MainWindow, is_titled_larkspire_with_an_inner_size_of_1120_by_760) {
    EXPECT_EQ(invoke("window.title"), (nlohmann::json{{"ok", true}, {"value", "Larkspire"}}));
    auto size = session->execute("return [window.innerWidth, window.innerHeight];");
    EXPECT_EQ(size, nlohmann::json::array({1120, 760}));
    auto reported = invoke("window.inner_size");
    EXPECT_EQ(reported["value"], (nlohmann::json{{"width", 1120}, {"height", 760}}));
}

TEST_F(MainWindow, cannot_be_made_smaller_than_880_by_600) {
    // Asks the driver to shrink the window well below the minimum. The minimum should then win,
    // giving an inner size of at least 880 by 600.
    auto resized = session->command("POST", "/window/rect", {{"width", 300}, {"height", 200}});
    // GTEST_FAIL returns here, so the size checks only run when the driver accepted the resize.
    if (resized.contains("error")) GTEST_FAIL() << "the driver cannot resize: " << resized.dump();
    auto size = session->execute("return [window.innerWidth, window.innerHeight];");
    EXPECT_GE(size[0].get<int>(), 880);
    EXPECT_GE(size[1].get<int>(), 600);
    // Puts the window back to 1120 by 760 for the tests that follow. Since the EXPECTs above do
    // not return, this runs even when they fail.
    session->command("POST", "/window/rect", {{"width", 1120}, {"height", 760}});
}

TEST_F(MainWindow, shows_the_embedded_host_page_for_the_root_and_for_unknown_paths) {
    for (const std::string address : {"app://localhost/", "app://localhost/some/unknown/path"}) {
        session->navigate(address);
        EXPECT_EQ(session->command("GET", "/title"), "Fixture host page") << address;
        // `appScriptRan` is only true if the page's own script ran on the served page.
        EXPECT_EQ(session->execute("return window.appScriptRan === true;"), true) << address;
        EXPECT_EQ(session->execute("return document.getElementById('heading').textContent;"), "host page ready");
    }
}

// Checks that an inline script added at run time is blocked by the page's content security policy,
// and that the block is reported.
TEST_F(MainWindow, runs_no_inline_script_placed_in_the_page) {
    auto ran = session->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        let violation = false;
        document.addEventListener("securitypolicyviolation", () => { violation = true; });
        const script = document.createElement("script");
        script.textContent = "window.injectedRan = true;";
        document.body.appendChild(script);
        setTimeout(() => done({ ran: window.injectedRan === true, violation }), 200);
    )JS");
    // Both parts are needed: the injected flag must stay unset, and a securitypolicyviolation
    // event must have fired within the 200 ms wait.
    EXPECT_EQ(ran, (nlohmann::json{{"ran", false}, {"violation", true}}));
}

// Posts straight to the IPC message handler, bypassing `__shell.invoke`, so the exact key text
// sent is the one written in the script.
TEST_F(MainWindow, refuses_a_call_without_the_launch_key) {
    auto reply = session->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.webkit.messageHandlers.ipc
          .postMessage(JSON.stringify({ cmd: "test_echo", args: { value: 1 }, key: "00000000000000000000" }))
          .then((reply) => done(JSON.parse(reply)), (error) => done({ thrown: String(error) }));
    )JS");
    // The reply text is parsed on the page and compared as a whole object, including the exact
    // refusal message.
    EXPECT_EQ(reply, (nlohmann::json{{"ok", false},
                                     {"error", "command test_echo refused: the call does not carry the launch key"}}));
}

TEST_F(MainWindow, refuses_calls_from_a_page_of_another_origin_and_no_other_navigation_happens) {
    // This is the real launch key, read from the page. Any refusal below must therefore come from
    // the caller's origin or frame, not from the key.
    auto key = session->execute("return window.__LARKSPIRE_SHELL__.key;");
    ASSERT_TRUE(key.is_string());
    // A refused navigation never finishes, so the page itself tries it rather than the driver.
    auto stayed = session->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.location.href = "http://127.0.0.1:9/elsewhere";
        setTimeout(() => done(window.location.href), 500);
    )JS");
    // 500 ms after the page sets its own location, it should still be on the application's root.
    EXPECT_EQ(stayed, "app://localhost/") << "navigation away is refused";

    // about:blank is not of the application's origin, but the driver's navigation reaches it.
    session->navigate("about:blank");
    // Confirms the navigation really happened, so the refusals below are the ones seen from a page
    // of another origin.
    ASSERT_EQ(session->command("GET", "/url"), "about:blank");
    // Covers a test command and a built-in one, so both kinds are checked against the same origin
    // rule.
    for (const std::string command : {"test_echo", "window.title"}) {
        auto reply = session->execute_async(R"JS(
            const done = arguments[arguments.length - 1];
            window.webkit.messageHandlers.ipc
              .postMessage(JSON.stringify({ cmd: arguments[0], args: { value: 1 }, key: arguments[1] }))
              .then((reply) => done(JSON.parse(reply)), (error) => done({ thrown: String(error) }));
        )JS",
                                            {command, key});
        // The key is valid here, so this message shows the origin check alone refuses the call.
        EXPECT_EQ(reply, (nlohmann::json{{"ok", false},
                                         {"error", "command " + command +
                                                       " not allowed: the calling page is not of the application's "
                                                       "origin"}}));
    }
}

// Checks that a sandboxed frame is refused even when it carries the top page's launch key.
TEST_F(MainWindow, serves_no_call_from_a_frame_other_than_the_top_one_even_with_the_launch_key) {
    auto key = session->execute("return window.__LARKSPIRE_SHELL__.key;");
    ASSERT_TRUE(key.is_string());
    struct Frame {
        const char* name;
        const char* attributes;
    };
    // Pages of other sites never load in the window (see the navigation test): the frames of another
    // origin that can exist are sandboxed ones, whose origin is opaque.
    for (const Frame& frame : {Frame{"the interface's page sandboxed", R"(sandbox="allow-scripts" src="/")"},
                               Frame{"a blank sandboxed frame", R"(sandbox="allow-scripts" src="about:blank")"}}) {
        // Navigating first removes the frame from the previous round, so frame index 0 below is
        // always the one just added.
        session->navigate("app://localhost/");
        // Resolves true on the frame's load event, or false after 3 s. The first call to `done`
        // sets the script's result.
        auto loaded = session->execute_async(R"JS(
            const done = arguments[arguments.length - 1];
            const holder = document.createElement("div");
            holder.innerHTML = "<iframe " + arguments[0] + "></iframe>";
            const frame = holder.firstChild;
            frame.addEventListener("load", () => done(true));
            document.body.appendChild(frame);
            setTimeout(() => done(false), 3000);
        )JS",
                                             {frame.attributes});
        // A frame that never loaded cannot be switched into. This case is counted as a failure,
        // and the loop goes on with the next frame.
        if (loaded != true) {
            ADD_FAILURE() << frame.name << ": the frame did not load";
            continue;
        }
        // Switches the driver into the only frame on the page. The scripts that follow then run
        // inside it.
        ASSERT_FALSE(session->command("POST", "/frame", {{"id", 0}}).contains("error")) << frame.name;
        // A sandbox without allow-same-origin gives the frame an opaque origin, which
        // window.origin reports as the string "null".
        EXPECT_EQ(session->execute("return window.origin;"), "null") << frame.name;
        for (const std::string command : {"app_info", "window.title"}) {
            auto reply = session->execute_async(R"JS(
                const done = arguments[arguments.length - 1];
                window.webkit.messageHandlers.ipc
                  .postMessage(JSON.stringify({ cmd: arguments[0], args: {}, key: arguments[1] }))
                  .then((reply) => done(JSON.parse(reply)), (error) => done({ thrown: String(error) }));
            )JS",
                                                {command, key});
            // The key is valid, so this refusal rests on the frame's origin only.
            EXPECT_EQ(reply, (nlohmann::json{{"ok", false},
                                             {"error", "command " + command +
                                                           " not allowed: the calling page is not of the "
                                                           "application's origin"}}))
                << frame.name;
        }
        // Returns the driver to the top frame, so that the next navigate and later commands act on
        // the window's page.
        session->command("POST", "/frame/parent", nlohmann::json::object());
    }
    // The top frame itself is still served.
    session->navigate("app://localhost/");
    // The same call from the top frame succeeds, which shows the refusals were about the frame.
    EXPECT_EQ(invoke("window.title"), (nlohmann::json{{"ok", true}, {"value", "Larkspire"}}));
}

// Builds arguments nested 200000 arrays deep: "[" repeated 200000 times, then "]" repeated 200000
// times. It sends them as raw text through `__LARKSPIRE_SHELL__.postMessage`, so no serializer on
// the page has to handle the nesting.
TEST_F(MainWindow, refuses_arguments_nested_too_deep_and_keeps_running) {
    auto reply = session->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        const depth = 200000;
        const path = "[".repeat(depth) + "]".repeat(depth);
        const call = '{"cmd":"test_echo","key":' + JSON.stringify(window.__LARKSPIRE_SHELL__.key) +
                     ',"args":{"value":' + path + '}}';
        window.__LARKSPIRE_SHELL__.postMessage(call)
          .then((reply) => done(JSON.parse(reply)), (error) => done({ thrown: String(error) }));
    )JS");
    // The program answers with a read error instead of failing. The echo that follows checks that
    // it still serves calls afterwards.
    EXPECT_EQ(reply, (nlohmann::json{{"ok", false}, {"error", "the command call could not be read"}}));
    EXPECT_EQ(invoke("test_echo", {{"value", 1}}), (nlohmann::json{{"ok", true}, {"value", 1}}));
}

// The comparison runs on the reply's raw text rather than as JSON: nlohmann::json keeps object
// members sorted by key, so it would hide the order of "version" and "os".
TEST_F(MainWindow, answers_app_info_with_version_then_os_through_the_bridge) {
    // Stringified on the page, so the members' order is what the page received.
    auto text = session->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.__shell.invoke("app_info", {}).then((value) => done(JSON.stringify(value)),
                                                   (error) => done({ error: String(error) }));
    )JS");
    // An unknown command gets a "not found" error, which differs from the "not allowed" refusals.
    EXPECT_EQ(text, R"({"version":"0.1.2","os":"linux"})");
    EXPECT_EQ(invoke("no_such_command"),
              (nlohmann::json{{"ok", false}, {"error", "command no_such_command not found"}}));
}

TEST_F(MainWindow, is_installed_rejects_a_bad_slug_with_the_user_message) {
    // One package is given as an object and the other as a two-element array. Both carry a slug
    // the program must reject, and both must get the same user-facing message.
    for (const nlohmann::json& package :
         {nlohmann::json{{"slug", "Bad_Slug"}, {"version", "1.0.0"}}, nlohmann::json::array({"-pdf", "1.0.0"})}) {
        EXPECT_EQ(invoke("is_installed", {{"package", package}}),
                  (nlohmann::json{{"ok", false}, {"error", "Ungültige Paketangabe."}}))
            << package.dump();
    }
}

TEST_F(MainWindow, refuses_the_built_in_commands_the_grant_does_not_allow) {
    // The same argument goes with every command, so each reply depends only on the command's name
    // and the window's grant.
    for (const std::string command : {"dialog.save", "dialog.message", "process.exit", "opener.open", "window.close"}) {
        auto reply = invoke(command, {{"path", "https://example.org"}});
        EXPECT_EQ(reply,
                  (nlohmann::json{{"ok", false}, {"error", "command " + command + " not allowed for window main"}}));
    }
    // A command that the grant does allow still answers, with the version that app_info reports.
    EXPECT_EQ(invoke("app.version"), (nlohmann::json{{"ok", true}, {"value", "0.1.2"}}));
}

TEST_F(MainWindow, alert_shows_nothing_and_confirm_fails) {
    // `alert` must return without throwing, or `done` would never be reached. The page's `confirm`
    // returns a promise here, and that promise must reject.
    auto outcome = session->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.alert("hello");
        window.confirm("sure?").then(() => done("confirmed"), (error) => done(String(error)));
    )JS");
    // The rejection text shows that confirm goes through dialog.message, which this window is not
    // allowed to use.
    EXPECT_EQ(outcome, "command dialog.message not allowed for window main");
}

// Checks that a click on a link with a target of _blank is cancelled, and that no second window
// opens.
TEST_F(MainWindow, a_click_on_a_link_for_a_new_window_opens_nothing) {
    // The listener on window runs after the event has passed the document. So `defaultPrevented`
    // shows whether anything on the page cancelled the click.
    auto outcome = session->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        const link = document.createElement("a");
        link.href = "https://example.org/";
        link.target = "_blank";
        link.textContent = "away";
        document.body.appendChild(link);
        let prevented = false;
        window.addEventListener("click", (event) => { prevented = event.defaultPrevented; });
        link.click();
        setTimeout(() => done({ prevented, address: window.location.href }), 300);
    )JS");
    // The page's address must stay the same 300 ms after the click.
    EXPECT_EQ(outcome, (nlohmann::json{{"prevented", true}, {"address", "app://localhost/"}}));
    // /window/handles lists every open window. Exactly one handle means the click opened no second
    // one.
    EXPECT_EQ(session->command("GET", "/window/handles").size(), 1u);
}

// The program sends 0, 1, 2, ... up to 19999 on the channel. A message at index i must equal i, so
// any loss, repeat or swap breaks `inOrder`.
TEST_F(MainWindow, delivers_many_channel_messages_once_each_and_in_order) {
    auto result = session->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        const seen = [];
        const channel = new window.__shell.Channel((message) => seen.push(message));
        window.__shell.invoke("test_channel", { count: 20000, onEvent: channel }).then((count) => {
          setTimeout(() => {
            let inOrder = seen.length === count;
            for (let i = 0; i < seen.length && inOrder; ++i) inOrder = seen[i] === i;
            done({ count, received: seen.length, inOrder });
          }, 100);
        }, (error) => done({ error: String(error) }));
    )JS");
    // `count` is the value the command resolves with. `received` and `inOrder` are read 100 ms
    // later, leaving time for the last messages to arrive.
    EXPECT_EQ(result, (nlohmann::json{{"count", 20000}, {"received", 20000}, {"inOrder", true}}));
}

// The values mix quotes, backslashes, U+2028 and U+2029, control characters, multi-byte UTF-8 and
// a nested object.
TEST_F(MainWindow, delivers_channel_messages_with_any_text_unchanged) {
    // The batch travels as JSON text for the page to parse: quotes, backslashes, line separators
    // and text that looks like script must all arrive as they were sent.
    const nlohmann::json values = {"it's",
                                   "back\\slash \\' \\x41",
                                   "\u2028 \u2029 \n \r",
                                   "'); throw 1; ('",
                                   "</script>",
                                   "\xC3\xA4\xF0\x9F\x98\x80",
                                   nlohmann::json{{"z", 1}, {"a", {nullptr, true, 0.5}}},
                                   "\x7f \x01"};
    // The values are wrapped in an outer array, so the script's arguments[0] is the whole list.
    auto result = session->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        const seen = [];
        const channel = new window.__shell.Channel((message) => seen.push(message));
        window.__shell.invoke("test_channel_values", { values: arguments[0], onEvent: channel }).then(
          () => setTimeout(() => done(seen), 100), (error) => done({ error: String(error) }));
    )JS",
                                         nlohmann::json::array({values}));
    // Messages must arrive unchanged, one per value, and in the order they were sent.
    EXPECT_EQ(result, values);
}

// Compares the program's heap use across two identical rounds, after a first round has already
// been sent.
TEST_F(MainWindow, keeps_nothing_of_the_channel_batches_it_has_delivered) {
    // 64 texts of 256 KiB: a delivery that kept its batches would hold 16 MiB more afterwards.
    const auto send = [] {
        // `received` adds up the message lengths, so a full round gives 64 × 262144 = 16777216.
        return session->execute_async(R"JS(
            const done = arguments[arguments.length - 1];
            let received = 0;
            const channel = new window.__shell.Channel((message) => { received += message.length; });
            window.__shell.invoke("test_channel", { count: 64, size: 262144, onEvent: channel }).then(
              () => setTimeout(() => done(received), 100), (error) => done({ error: String(error) }));
        )JS");
    };
    // The heap is measured only after this round, so buffers made once and then reused do not
    // count as growth.
    ASSERT_EQ(send(), 64 * 262144);  // the first round fills the buffers that are used again
    const auto before = invoke("test_heap_in_use");
    ASSERT_EQ(send(), 64 * 262144);
    const auto after = invoke("test_heap_in_use");
    ASSERT_TRUE(before["ok"] == true && after["ok"] == true) << before << after;
    // The limit is 4 MiB, a quarter of the 16 MiB that one round carries. Keeping a round's
    // batches would exceed it.
    EXPECT_LT(after["value"].get<double>() - before["value"].get<double>(), 4.0 * (1 << 20)) << before << after;
}

// Texts of these sizes sent on one channel; what the page received, checked text by text (length and
// the letter the program wrote it with).
nlohmann::json send_texts_of_sizes(WebDriverSession& driver, const std::vector<std::size_t>& sizes) {
    // Text i must have the length sizes[i], and its first and last characters must be the letter
    // 97 + i % 26. Text 0 uses 'a', text 1 'b', and text 27 'b' again. A text of size 0 is only
    // checked for length.
    return driver.execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        const sizes = arguments[0];
        const seen = [];
        const channel = new window.__shell.Channel((message) => seen.push(message));
        window.__shell.invoke("test_channel_sizes", { sizes, onEvent: channel }).then((count) => {
          setTimeout(() => {
            let whole = seen.length === sizes.length;
            for (let i = 0; i < seen.length && whole; ++i) {
              const letter = String.fromCharCode(97 + (i % 26));
              whole = seen[i].length === sizes[i] &&
                (sizes[i] === 0 || (seen[i][0] === letter && seen[i][sizes[i] - 1] === letter));
            }
            done({ count, received: seen.length, whole });
          }, 100);
        }, (error) => done({ error: String(error) }));
    )JS",
                                nlohmann::json::array({sizes}));
}

// The channel buffers the program and its page have mapped, once the page has unmapped what the
// program released (a release travels on its own, unanswered).
nlohmann::json settled_channel_buffers(const std::function<nlohmann::json()>& ask) {
    // Holds the last answer, so after 40 unsettled tries the caller still gets something to
    // report.
    nlohmann::json buffers;
    // Tries up to 40 times with 50 ms in between, about 2 s in all. It stops at the first answer
    // where the program's and the page's lists are equal.
    for (int attempt = 0; attempt < 40; ++attempt) {
        buffers = ask();
        if (buffers["ok"] == true && buffers["value"]["program"] == buffers["value"]["page"]) break;
        g_usleep(50'000);
    }
    return buffers;
}

// Sends 14 texts. Then it waits for the page to unmap what the program released, and checks that
// only a few buffers are left, shared by both sides.
TEST_F(MainWindow, delivers_texts_larger_than_its_buffers_whole_and_in_order_and_releases_their_buffers) {
    // Buffers hold 1 MiB; larger batches get one of their own. Small texts between the large ones
    // share batches; texts just below, at and above a buffer's size, with the batch's framing
    // around them, land on either side of it.
    const std::vector<std::size_t> sizes = {1, 3 << 20, 10,      600'000, (1 << 20) - 40, (1 << 20) - 2, 5, 2 << 20, 0,
                                            7, 300'000, 1 << 20, 12,      9 << 20};
    // `count` and `received` are compared with sizes.size(), 14, so one text lost or split shows
    // as a count mismatch.
    EXPECT_EQ(send_texts_of_sizes(*session, sizes),
              (nlohmann::json{{"count", sizes.size()}, {"received", sizes.size()}, {"whole", true}}));
    // The wait lets the page finish unmapping the buffers that the program released after the
    // large texts.
    const auto buffers = settled_channel_buffers([] { return invoke("test_channel_buffers"); });
    ASSERT_EQ(buffers["ok"], true) << buffers;
    // What is left are the few buffers kept for the next batches, mapped by the page as well.
    EXPECT_GE(buffers["value"]["program"].size(), 1u) << buffers;
    EXPECT_LE(buffers["value"]["program"].size(), 4u) << buffers;
    // The page must map exactly the buffers the program holds, no more and no fewer.
    EXPECT_EQ(buffers["value"]["page"], buffers["value"]["program"]) << buffers;
}

// Sends two identical rounds and checks that the second reuses at least one buffer id from the
// first.
TEST_F(MainWindow, uses_the_same_few_buffers_again_for_batch_after_batch) {
    // Each round sends 20048 texts: 48 of 262144 bytes, then 20000 of 30 bytes.
    const auto round = [] {
        // 48 texts of 256 KiB, a batch each, then many small ones in shared batches.
        std::vector<std::size_t> sizes(48, 262'144);
        sizes.insert(sizes.end(), 20'000, 30);
        return send_texts_of_sizes(*session, sizes)["whole"] == true;
    };
    ASSERT_TRUE(round());
    // The buffer ids the program holds after the first round, once the page has matched them.
    const auto first = settled_channel_buffers([] { return invoke("test_channel_buffers"); })["value"]["program"];
    ASSERT_TRUE(round());
    const auto second = settled_channel_buffers([] { return invoke("test_channel_buffers"); });
    const auto& kept = second["value"]["program"];
    // A delivery that made a buffer per batch would show none of the first round's buffers again.
    std::vector<unsigned long> both;
    // std::ranges::set_intersection needs both lists in ascending order. It collects the ids
    // present after both rounds.
    std::ranges::set_intersection(first.get<std::vector<unsigned long>>(), kept.get<std::vector<unsigned long>>(),
                                  std::back_inserter(both));
    // The check fails when the two rounds share no buffer id.
    EXPECT_FALSE(both.empty()) << first << " then " << kept;
    // The second round must still leave at most four buffers, as in the previous test.
    EXPECT_LE(kept.size(), 4u) << kept;
    EXPECT_EQ(second["value"]["page"], kept) << second;
}

// Starts a stream of 400000 messages and replaces the page after 2000 have arrived. Then it checks
// that the new page's calls and channels work.
TEST_F(MainWindow, survives_a_reload_in_the_middle_of_a_stream_and_serves_the_next_page_s_channels) {
    // The stream outlasts its page: the program goes on sending while the page is replaced.
    const auto started = session->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        let received = 0;
        const channel = new window.__shell.Channel(() => {
          received += 1;
          if (received === 2000) done({ received });
        });
        window.__shell.invoke("test_channel", { count: 400000, onEvent: channel });
    )JS");
    // The script finishes at the 2000th message, while the program is still sending the rest of
    // the stream.
    ASSERT_EQ(started, (nlohmann::json{{"received", 2000}}));
    // Replaces the page while the program is still sending on the old page's channel.
    session->navigate("app://localhost/");
    // A plain call on the new page must answer normally.
    EXPECT_EQ(invoke("test_echo", {{"value", "after the reload"}}),
              (nlohmann::json{{"ok", true}, {"value", "after the reload"}}));
    // A new channel on the new page receives texts both smaller and larger than a buffer, whole
    // and in order.
    const std::vector<std::size_t> sizes = {5, 700'000, 5, 40};
    EXPECT_EQ(send_texts_of_sizes(*session, sizes),
              (nlohmann::json{{"count", sizes.size()}, {"received", sizes.size()}, {"whole", true}}));
    // A third channel must receive a full stream of 20000 messages in order, as on a fresh page.
    auto result = session->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        const seen = [];
        const channel = new window.__shell.Channel((message) => seen.push(message));
        window.__shell.invoke("test_channel", { count: 20000, onEvent: channel }).then((count) => {
          setTimeout(() => done({ count, received: seen.length, inOrder: seen.every((value, i) => value === i) }), 100);
        }, (error) => done({ error: String(error) }));
    )JS");
    EXPECT_EQ(result, (nlohmann::json{{"count", 20000}, {"received", 20000}, {"inOrder", true}}));
}

// WebKit ends the WebDriver session whose page's web process ends, so the program is started here
// and a second session (a second window) asks what became of the first window.
TEST(MainWindowWebProcess, loads_the_interface_again_when_its_web_process_is_killed_and_ends_what_the_page_started) {
    // The port is free when picked, but another process could take it before the program binds it.
    const std::string inspector_address = "127.0.0.1:" + std::to_string(free_local_port());
    std::string program = LARKSPIRE_AUTOMATED_PROGRAM;
    // posix_spawn takes a null-terminated argv of char*. `program` is a writable copy of the path
    // for that.
    char* argv[] = {program.data(), nullptr};
    const ScratchFolder user_folders;
    // The inspector address and the scratch folders come first. The test's own XDG_DATA_HOME and
    // XDG_CACHE_HOME are then left out below, so the program sees one value of each.
    std::vector<std::string> environment_texts = {"WEBKIT_INSPECTOR_SERVER=" + inspector_address,
                                                  "XDG_DATA_HOME=" + (user_folders / "data").string(),
                                                  "XDG_CACHE_HOME=" + (user_folders / "cache").string()};
    // Copies every inherited variable except the two XDG ones already set above.
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (!std::string_view(*variable).starts_with("XDG_DATA_HOME=") &&
            !std::string_view(*variable).starts_with("XDG_CACHE_HOME="))
            environment_texts.emplace_back(*variable);
    // The pointers point into environment_texts, so those strings must stay unchanged until
    // posix_spawn returns. The closing nullptr ends the list, as exec requires.
    std::vector<char*> environment;
    for (auto& text : environment_texts) environment.push_back(text.data());
    environment.push_back(nullptr);
    // The program's standard error is read as it comes (and passed on): it says when it loads the
    // interface again.
    int error_pipe[2];
    // The program's standard error goes into this pipe. The read end stays with the test.
    ASSERT_EQ(::pipe(error_pipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes file descriptor 2, and the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, error_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, error_pipe[0]);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno. 0 means the program was
    // started.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(error_pipe[1]);
    // The parent's write end was closed first. Otherwise read() would never see end-of-file after
    // the program exits.
    ASSERT_EQ(spawned, 0);
    std::mutex said_mutex;
    std::string said;
    // Reads the program's standard error until end-of-file. Each chunk is copied to the test's own
    // standard error and appended to `said`.
    std::thread error_reader([&] {
        char buffer[4096];
        for (ssize_t got; (got = ::read(error_pipe[0], buffer, sizeof buffer)) > 0;) {
            (void)!::write(STDERR_FILENO, buffer, static_cast<std::size_t>(got));
            // The lock covers only the append, because has_said reads `said` from the test's
            // thread.
            std::lock_guard lock(said_mutex);
            said.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(error_pipe[0]);
    });
    // Searches everything the program has written so far. Text split across two reads is still
    // found, since `said` holds all of it.
    const auto has_said = [&](const std::string& text) {
        std::lock_guard lock(said_mutex);
        return said.find(text) != std::string::npos;
    };
    // Kills and reaps the program first. The reader only ends at end-of-file, so it can be joined
    // only after the program's write ends are gone.
    const auto stop_program = [&] {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        error_reader.join();
    };
    // Opens sessions on the running program through its inspector address, every 250 ms for up to
    // 60 s, until one is ready. It returns an empty pointer if none is.
    const auto attach = [&] {
        std::unique_ptr<WebDriverSession> session;
        (void)larkspire::testing::wait_until(
            std::chrono::seconds(60),
            [&] {
                session = std::make_unique<WebDriverSession>(WebDriverSession::RunningProgram{inspector_address});
                if (session->ready()) return true;
                // A session that is not ready is discarded before the next try.
                session.reset();
                return false;
            },
            std::chrono::milliseconds(250));
        return session;
    };
    // Every command gets the name "killed page" as its argument. A rejection comes back as
    // {"error": ...}.
    const auto invoke_in = [](WebDriverSession& session, const std::string& command) {
        return session.execute_async(R"JS(
            const done = arguments[arguments.length - 1];
            window.__shell.invoke(arguments[0], { name: "killed page" }).then((value) => done(value), (error) => done({ error }));
        )JS",
                                     {command});
    };

    // The first session attaches to the program's start window.
    auto first = attach();
    if (!first) {
        stop_program();
        GTEST_FAIL() << "no WebDriver session on the program at " << inspector_address;
    }
    // Expected to answer null. This is done before the kill, so the killed page's name has been
    // handed to the program.
    EXPECT_EQ(invoke_in(*first, "test_watch_page_end"), nullptr);
    // The program's list of its web processes' ids. Exactly one is expected, the first window's.
    const auto killed = invoke_in(*first, "test_web_processes");
    EXPECT_EQ(killed.size(), 1u) << killed;
    // SIGKILL ends each listed web process at once.
    for (const auto& web_process : killed) EXPECT_EQ(::kill(web_process.get<pid_t>(), SIGKILL), 0) << web_process;
    // A session opened while the program has not yet seen its web process end can end with it (and
    // WebKit's automation then fails in odd ways): the program first says that it loads again.
    EXPECT_TRUE(larkspire::testing::wait_until(
        std::chrono::seconds(60), [&] { return has_said("loading the interface again"); },
        std::chrono::milliseconds(50)))
        << "the program did not load the interface again within 60 s of its web process being killed";

    // The second window asks every window's page to call through its bridge: the first one's
    // answers once its start page has been loaded into a new web process. A session opened while
    // the program had not yet seen the old process end can end with it: then a new one is opened.
    first.reset();
    // Kept across the wait's rounds, so one working session is reused instead of reopened.
    std::unique_ptr<WebDriverSession> second;
    // The killed window's page and the second session's, and those of sessions opened on the way.
    const auto every_page_answers = [](const nlohmann::json& answers) {
        return answers.is_array() && answers.size() >= 2 &&
               std::all_of(answers.begin(), answers.end(), [](const auto& answer) { return answer == "answering"; });
    };
    nlohmann::json answers;
    (void)larkspire::testing::wait_until(
        std::chrono::seconds(120),
        [&] {
            // Only attaches when there is no session: at the start, or after the last one ended.
            if (!second) second = attach();
            if (!second) return false;
            answers = invoke_in(*second, "test_pages_answer");
            // A session that ended with the old web process answers "invalid session id". Dropping
            // it makes the next round attach again.
            if (answers.contains("error") && answers["error"].is_object() &&
                answers["error"].value("error", "") == "invalid session id")
                second.reset();
            return every_page_answers(answers);
        },
        std::chrono::milliseconds(250));
    // No session at all means nothing can be asked, so the program is stopped before the test
    // returns.
    if (!second) {
        stop_program();
        GTEST_FAIL() << "no second WebDriver session on the program: " << answers;
    }
    EXPECT_TRUE(every_page_answers(answers)) << answers << " within 120 s of its web process being killed";
    // Expects exactly the name given by the killed page, and nothing else, in the program's list
    // of ended pages.
    EXPECT_EQ(invoke_in(*second, "test_pages_ended"), nlohmann::json::array({"killed page"}))
        << "what the killed page started goes on";
    // The second session is dropped before the program is killed.
    second.reset();
    stop_program();
}

TEST_F(MainWindow, keeps_no_web_data_on_disk) {
    // Writes 10000 characters to localStorage and opens an IndexedDB database. It then waits 1.5
    // s, long enough for either to be written out, before reading the value back.
    auto stored = session->execute_async(R"JS(
        const done = arguments[arguments.length - 1];
        window.localStorage.setItem("probe", "x".repeat(10000));
        const request = indexedDB.open("probe");
        request.onsuccess = () => setTimeout(() => done(window.localStorage.getItem("probe").length), 1500);
        request.onerror = () => done("indexedDB failed");
    )JS");
    // The value was stored for the page, so an empty folder below cannot come from storage failing
    // outright.
    EXPECT_EQ(stored, 10000);
    // The graphics and accessibility libraries keep caches of their own there; those are not ours.
    const std::vector<std::filesystem::path> not_ours = {"cache/mesa_shader_cache", "cache/at-spi"};
    std::vector<std::string> files;
    // Walks the data and cache folders and collects every file, with its path relative to them.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(user_folders)) {
        if (entry.is_directory()) continue;
        const auto path = std::filesystem::relative(entry.path(), user_folders);
        // The "/" added to the prefix makes "cache/at-spi/x" count as foreign while
        // "cache/at-spi2/x" does not.
        const bool foreign = std::ranges::any_of(
            not_ours, [&](const auto& folder) { return path.string().starts_with(folder.string() + "/"); });
        if (!foreign) files.push_back(path.string());
    }
    std::string listed;
    for (const auto& file : files) listed += file + " ";
    // Any file left is listed in the failure message.
    EXPECT_TRUE(files.empty()) << listed;
}

TEST_F(MainWindow, saves_a_screenshot_as_a_test_artefact) {
    // The driver returns the screenshot as a base64 text.
    auto screenshot = session->command("GET", "/screenshot");
    ASSERT_TRUE(screenshot.is_string()) << screenshot.dump();
    gsize length = 0;
    // g_base64_decode returns memory that g_free must release. The unique_ptr does that on every
    // exit from the test.
    std::unique_ptr<guchar, decltype(&g_free)> png(g_base64_decode(screenshot.get<std::string>().c_str(), &length),
                                                   &g_free);
    // A PNG begins with an 8-byte signature, so anything shorter cannot be one.
    ASSERT_GT(length, 8u);
    std::filesystem::create_directories(LARKSPIRE_TEST_ARTEFACTS_DIR);
    // The file is written before its format is checked, so it is kept even when the check below
    // fails.
    std::ofstream(std::filesystem::path(LARKSPIRE_TEST_ARTEFACTS_DIR) / "main-window.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.get()), static_cast<std::streamsize>(length));
    // Bytes 1 to 3 of a PNG signature are the letters "PNG".
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png.get()) + 1, 3), "PNG");
}

}  // namespace
}  // namespace larkspire::testing
