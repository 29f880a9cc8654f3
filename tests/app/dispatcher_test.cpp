/*
 * Tests the app's command dispatcher as page calls reach it: exact command names, the bridge-style
 * refusals for missing or mistyped arguments, opening and revealing paths, package readiness, run
 * cancellation, secrets, and the long commands that answer from a task thread. Each test builds a
 * FakeApp over a scratch folder and a Dispatcher with an in-memory credential store. It dispatches
 * through make_call and then inspects the CallAnswer record and the fakes. The run tests need an
 * interpreter, so their automation scripts differ by platform: Python on Linux, the test child's
 * commands on Windows.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/user_message.h"
#include "packages/install_lock.h"
#include "runner/running.h"
#include "runner/support/automation_sandbox.h"
#include "support/fake_app.h"
#include "support/memory_credential_store.h"
#include "testing/scratch_folder.h"

namespace larkspire::app {
namespace {

using nlohmann::json;
using testing::CallAnswer;

// The automations of the run tests, in the language of the environment's interpreter: Python on
// Linux, the commands of the test child program (tests/platform/child), which stands in for it on
// Windows, where no Python is at hand.
#if defined(_WIN32)
constexpr std::string_view this_os = "windows";
// Logs one line, then prints the done event, which the run takes as its successful outcome.
constexpr std::string_view logs_hello_then_succeeds =
    "line hello\n"
    "line ::kavri::{\"event\":\"done\",\"status\":\"success\"}\n";
// Prints once, so that the run's first event arrives, then waits until something ends the run.
constexpr std::string_view starts_then_waits = "line started\nsleep\n";
// The child has no timed wait: the wait for the answer bounds the run.
constexpr std::string_view starts_then_waits_a_minute = starts_then_waits;
// The child program comes with the tests, so Windows always has an interpreter.
bool interpreter_available() { return true; }
#else
constexpr std::string_view this_os = "linux";
constexpr std::string_view logs_hello_then_succeeds =
    "print('hello')\n"
    "print('::kavri::{\"event\": \"done\", \"status\": \"success\"}')\n";
constexpr std::string_view starts_then_waits = "import time\nprint('started', flush=True)\ntime.sleep(600)\n";
// Its own end (a minute) bounds the wait for its answer; it ends without a result then.
constexpr std::string_view starts_then_waits_a_minute = "import time\nprint('started', flush=True)\ntime.sleep(60)\n";
// On Linux the run tests need a system Python; without one they fail rather than skip.
bool interpreter_available() { return !testing::system_python().empty(); }
#endif

// Keeps app data, documents and the program folder under the scratch root, so the tests touch
// nothing outside it.
platform::FixedFolders scratch_folders(const std::filesystem::path& root) {
    platform::FixedFolders folders;
    folders.app_data = root / "data" / "ch.larkspire.test";
    folders.documents = root / "Documents";
    folders.program = root / "program";
    return folders;
}

// Creates any missing parent folders, then writes one byte, so the file exists and is not empty.
void touch(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

class DispatcherTest : public ::testing::Test {
protected:
    testing::ScratchFolder scratch;
    // FakeApp is built from scratch.path(), so scratch must be declared first; members are
    // initialised in declaration order.
    testing::FakeApp app{scratch_folders(scratch.path())};
    std::shared_ptr<testing::MemoryCredentialStore> credentials = std::make_shared<testing::MemoryCredentialStore>();
    // The version given here, "0.1.2", is the one app_info must answer.
    Dispatcher dispatcher{DispatcherServices{credentials, "ch.larkspire.test", "0.1.2"}};

    // Dispatches a call of `command` and answers what the dispatcher said and the call's record.
    std::pair<shell::Dispatch, std::shared_ptr<CallAnswer>> call(std::string command, CommandArguments arguments) {
        testing::TestCall test_call = testing::make_call(app, std::move(command), std::move(arguments));
        shell::Dispatch dispatch = dispatcher.dispatch_command(test_call.call);
        return {dispatch, test_call.answer};
    }
    std::shared_ptr<CallAnswer> handled(std::string command, json arguments = json::object()) {
        auto [dispatch, answer] = call(std::move(command), CommandArguments(std::move(arguments)));
        // EXPECT, not ASSERT, so a declined call still returns its answer for the caller's own
        // checks.
        EXPECT_EQ(dispatch, shell::Dispatch::Handled);
        return answer;
    }
    // A short command has answered before the dispatcher returns.
    std::string error_of(std::string command, json arguments) {
        auto answer = handled(std::move(command), std::move(arguments));
        // Short commands answer on the dispatching thread, so the answer is already there when
        // dispatch returns.
        EXPECT_TRUE(answer->answered());
        EXPECT_EQ(answer->kind(), CallAnswer::Kind::Error);
        return answer->text();
    }
    json value_of(std::string command, json arguments = json::object()) {
        auto answer = handled(std::move(command), std::move(arguments));
        EXPECT_TRUE(answer->answered());
        EXPECT_NE(answer->kind(), CallAnswer::Kind::Error) << answer->text();
        return answer->value();
    }
    std::filesystem::path package_folder(std::string_view slug, std::string_view version) {
        // Packages lie under app_data/packages/<slug>/<version>. The dereference needs app_data
        // set, which scratch_folders always does.
        return *app.fixed_folders.app_data / "packages" / slug / version;
    }
};

TEST_F(DispatcherTest, names_that_are_not_exactly_ours_are_declined_and_left_unanswered) {
    // Near misses of real names: other case, spaces, a trailing newline, a dropped underscore or a
    // hyphen, an extra letter, a cut-off name and the empty name. Each must be declined and left
    // unanswered.
    for (std::string name : {"App_info", "appinfo", "app_info ", " app_info", "APP_INFO", "openpath", "secret_gets",
                             "install_packages", "", "x", "is_installed\n", "run-automation", "cancel_ru"}) {
        auto [dispatch, answer] = call(name, CommandArguments(json{{"path", "/"}, {"key", "k"}}));
        EXPECT_EQ(dispatch, shell::Dispatch::Declined) << name;
        EXPECT_FALSE(answer->answered()) << name;
    }
    // Declined calls have no effect either, although their arguments carry a path and a key.
    EXPECT_TRUE(app.fake_opener.opened.empty());
    EXPECT_TRUE(credentials->calls.empty());
    // This is the text the shell gives for a declined name.
    EXPECT_EQ(command_not_found_text("App_info"), "command App_info not found");
}

TEST_F(DispatcherTest, app_info_answers_version_then_os_compact_whatever_the_arguments) {
    // An object, an object with an extra member, an array and a raw body all get the same answer,
    // so app_info never reads its arguments.
    for (CommandArguments arguments :
         {CommandArguments(json::object()), CommandArguments(json{{"x", 1}}), CommandArguments(json::array()),
          CommandArguments(CommandArguments::RawBody{})}) {
        auto [dispatch, answer] = call("app_info", std::move(arguments));
        EXPECT_EQ(dispatch, shell::Dispatch::Handled);
        ASSERT_EQ(answer->kind(), CallAnswer::Kind::JsonText);
        // Compact JSON with the version before the os and no spaces.
        EXPECT_EQ(answer->text(), R"({"version":"0.1.2","os":")" + std::string(this_os) + R"("})");
    }
}

TEST_F(DispatcherTest, unreadable_parameters_get_the_bridges_refusal_and_no_body_runs) {
    struct Case {
        std::string command;
        json arguments;
        std::string refusal;
    };
    // Two wordings: "missing required key" for an absent top-level key, "invalid args ..." for a
    // key of the wrong type, length or shape. cancel_run's key is runId, so run_id counts as
    // missing.
    const Case cases[] = {
        {"open_path", json::object(), "command open_path missing required key path"},
        {"open_path",
         {{"path", 5}},
         "invalid args `path` for command `open_path`: invalid type: integer `5`, expected a string"},
        {"reveal_path",
         {{"path", nullptr}},
         "invalid args `path` for command `reveal_path`: invalid type: null, expected a string"},
        {"is_installed", json::object(), "command is_installed missing required key package"},
        {"is_installed",
         {{"package", json::array({"pdf-merge", "1.4.0", "x"})}},
         "invalid args `package` for command `is_installed`: invalid length 3, expected struct PackageRef with 2 "
         "elements"},
        {"is_installed",
         {{"package", {{"slug", "pdf-merge"}}}},
         "invalid args `package` for command `is_installed`: missing field `version`"},
        {"is_installed",
         {{"package", "pdf-merge"}},
         "invalid args `package` for command `is_installed`: invalid type: string \"pdf-merge\", expected struct "
         "PackageRef"},
        {"cancel_run", json::object(), "command cancel_run missing required key runId"},
        {"cancel_run", {{"run_id", "r"}}, "command cancel_run missing required key runId"},
        {"secret_get",
         {{"key", true}},
         "invalid args `key` for command `secret_get`: invalid type: boolean `true`, expected a string"},
        {"secret_set", json::object(), "command secret_set missing required key key"},
        {"secret_set", {{"key", "k"}}, "command secret_set missing required key value"},
        {"secret_set", {{"value", "v"}}, "command secret_set missing required key key"},
        {"secret_delete",
         {{"key", json::array()}},
         "invalid args `key` for command `secret_delete`: invalid type: sequence, expected a string"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.command, c.arguments), c.refusal) << c.command;
    // No refusal reached a command's body: nothing was opened or shown, and the credential store
    // was never asked.
    EXPECT_TRUE(app.fake_opener.opened.empty());
    EXPECT_TRUE(app.fake_opener.shown.empty());
    EXPECT_TRUE(credentials->calls.empty());
}

TEST_F(DispatcherTest, a_raw_body_is_refused_naming_the_first_parameter) {
    // Each command's refusal names its first parameter; raw bytes are never parsed as arguments.
    for (auto [command, parameter] : {std::pair{"open_path", "path"}, std::pair{"is_installed", "package"},
                                      std::pair{"cancel_run", "runId"}, std::pair{"secret_set", "key"}}) {
        auto [dispatch, answer] = call(command, CommandArguments(CommandArguments::RawBody{std::byte{7}}));
        EXPECT_EQ(dispatch, shell::Dispatch::Handled);
        EXPECT_EQ(answer->text(), "command " + std::string(command) +
                                      " expected a JSON object of arguments with the key " + parameter +
                                      ", but received raw bytes");
    }
}

TEST_F(DispatcherTest, open_path_opens_files_and_folders_that_exist) {
    const auto file = scratch / "result.pdf";
    touch(file);
    // A successful open answers null.
    EXPECT_EQ(value_of("open_path", {{"path", file.string()}}), nullptr);
    EXPECT_EQ(value_of("open_path", {{"path", scratch.path().string()}}), nullptr);
    // The file and the folder both reached the opener, in call order and as given.
    EXPECT_EQ(app.fake_opener.opened, (std::vector<std::filesystem::path>{file, scratch.path()}));
}

TEST_F(DispatcherTest, open_and_reveal_of_a_missing_path_answer_not_found_and_open_nothing) {
    // A missing file, the empty path, and a file under a missing folder.
    std::vector<std::string> paths{(scratch / "missing.pdf").string(), std::string(),
                                   (scratch / "missing" / "deeper.txt").string()};
#if !defined(_WIN32)
    // Windows makes symbolic links only with a privilege or in developer mode.
    std::filesystem::create_symlink(scratch / "gone", scratch / "dangling");
    // A link whose target does not exist counts as missing.
    paths.push_back((scratch / "dangling").string());
#endif
    for (const char* command : {"open_path", "reveal_path"}) {
        for (const std::string& path : paths) {
            EXPECT_EQ(error_of(command, {{"path", path}}), messages::file_not_found.text) << command << " " << path;
        }
    }
    EXPECT_TRUE(app.fake_opener.opened.empty());
    EXPECT_TRUE(app.fake_opener.shown.empty());
}

TEST_F(DispatcherTest, a_failing_opener_gives_each_command_its_own_message) {
    const auto file = scratch / "result.pdf";
    touch(file);
    // From here the fake opener fails for both commands.
    app.fake_opener.succeeds = false;
    EXPECT_EQ(error_of("open_path", {{"path", file.string()}}), messages::file_not_openable.text);
    // reveal_path answers the folder message even when it was given a file.
    EXPECT_EQ(error_of("reveal_path", {{"path", file.string()}}), messages::folder_not_openable.text);
}

TEST_F(DispatcherTest, open_and_reveal_take_a_relative_path_against_the_working_folder) {
    touch(scratch / "out" / "report.csv");
    // The working folder is restored right after the two calls and before any check, so the other
    // tests run in the folder they started in.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(scratch.path());
    const json open_answer = value_of("open_path", {{"path", "out/report.csv"}});
    const json reveal_answer = value_of("reveal_path", {{"path", "out/report.csv"}});
    std::filesystem::current_path(previous);
    EXPECT_EQ(open_answer, nullptr);
    EXPECT_EQ(reveal_answer, nullptr);
    // The relative path reaches the opener and the revealer resolved against the working folder.
    const std::vector<std::filesystem::path> expected{scratch.path() / "out/report.csv"};
    EXPECT_EQ(app.fake_opener.opened, expected);
    EXPECT_EQ(app.fake_opener.shown, expected);
}

TEST_F(DispatcherTest, a_path_with_a_nul_is_not_found_even_when_its_start_exists) {
    const auto file = scratch / "result";
    touch(file);
    for (const char* command : {"open_path", "reveal_path"}) {
        // A NUL after an existing file's name, one inside an absolute path (its length is given so
        // that the NUL and ".pdf" are kept), and a lone NUL. None may fall back to the part before
        // the NUL.
        for (const std::string& path : {file.string() + std::string(1, '\0') + ".pdf",
                                        std::string("/etc/passwd\0.pdf", 16), std::string(1, '\0')}) {
            EXPECT_EQ(error_of(command, {{"path", path}}), messages::file_not_found.text) << command;
        }
    }
    EXPECT_TRUE(app.fake_opener.opened.empty());
    EXPECT_TRUE(app.fake_opener.shown.empty());
}

TEST_F(DispatcherTest, is_installed_answers_the_ready_test_for_both_forms_of_reference) {
    // The object form ignores an extra member; the array form is [slug, version].
    const json object{{"package", {{"slug", "pdf-merge"}, {"version", "1.4.0"}, {"extra", 1}}}};
    const json array{{"package", json::array({"pdf-merge", "1.4.0"})}};
    EXPECT_EQ(value_of("is_installed", object), false);
    std::filesystem::create_directories(package_folder("pdf-merge", "1.4.0"));
    EXPECT_EQ(value_of("is_installed", object), false) << "a folder without the marker is not ready";
    // A folder with the marker's name is not a marker.
    std::filesystem::create_directories(package_folder("pdf-merge", "1.4.0") / ".kavri-ready");
    EXPECT_EQ(value_of("is_installed", array), false) << "a marker that is a folder does not count";
    // The marker folder is removed so that a file can take its name.
    std::filesystem::remove(package_folder("pdf-merge", "1.4.0") / ".kavri-ready");
    touch(package_folder("pdf-merge", "1.4.0") / ".kavri-ready");
    EXPECT_EQ(value_of("is_installed", object), true);
    EXPECT_EQ(value_of("is_installed", array), true);
    // Another version of the same slug is not ready.
    EXPECT_EQ(value_of("is_installed", {{"package", json::array({"pdf-merge", "1.4.1"})}}), false);
}

TEST_F(DispatcherTest, is_installed_answers_the_package_folders_messages) {
    // An uppercase letter, a two-number version, a leading hyphen and an empty slug are all
    // invalid references.
    for (json package : {json::array({"Pdf-merge", "1.4.0"}), json::array({"pdf-merge", "1.4"}),
                         json::array({"-pdf", "x"}), json::array({"", "1.0.0"})}) {
        EXPECT_EQ(error_of("is_installed", {{"package", package}}), messages::invalid_package_ref.text) << package;
    }
    // Without an app data folder, the readiness check cannot look and answers its own message.
    app.fixed_folders.app_data.reset();
    EXPECT_EQ(error_of("is_installed", {{"package", json::array({"pdf-merge", "1.4.0"})}}),
              messages::app_data_unreachable.text);
}

TEST_F(DispatcherTest, cancel_run_takes_the_entry_out_signals_it_and_always_answers_null) {
    // The test places two entries in the app's Running state, keeping the receiving ends to see
    // which signal fires.
    auto running = app.store.get<runner::Running>();
    auto signal = runner::CancelSignal::create();
    ASSERT_TRUE(signal);
    running->insert("run-1", std::move(signal->sender));
    auto other = runner::CancelSignal::create();
    ASSERT_TRUE(other);
    running->insert("run-2", std::move(other->sender));

    // An unknown id answers null and leaves both entries and signals as they were.
    EXPECT_EQ(value_of("cancel_run", {{"runId", "unknown"}}), nullptr);
    EXPECT_EQ(running->size(), 2u);
    EXPECT_FALSE(signal->receiver.has_fired());

    EXPECT_EQ(value_of("cancel_run", {{"runId", "run-1"}}), nullptr);
    // The cancel fires only run-1's signal and removes only its entry.
    EXPECT_TRUE(signal->receiver.has_fired());
    EXPECT_FALSE(running->contains("run-1"));
    EXPECT_TRUE(running->contains("run-2"));
    EXPECT_FALSE(other->receiver.has_fired());

    EXPECT_EQ(value_of("cancel_run", {{"runId", "run-1"}}), nullptr) << "a second cancel finds no entry";
    EXPECT_EQ(running->size(), 1u);
}

TEST_F(DispatcherTest, secret_commands_store_read_and_delete_through_the_credential_store) {
    // A key never set reads as null.
    EXPECT_EQ(value_of("secret_get", {{"key", "session"}}), nullptr);
    EXPECT_EQ(value_of("secret_set", {{"key", "session"}, {"value", "t\xC3\xB6ken"}}), nullptr);
    EXPECT_EQ(value_of("secret_get", {{"key", "session"}}), "t\xC3\xB6ken");
    // An empty value is stored and read back as "", which is not the null of a missing key.
    EXPECT_EQ(value_of("secret_set", {{"key", "empty"}, {"value", ""}}), nullptr);
    EXPECT_EQ(value_of("secret_get", {{"key", "empty"}}), "");
    EXPECT_EQ(value_of("secret_delete", {{"key", "session"}}), nullptr);
    EXPECT_EQ(value_of("secret_get", {{"key", "session"}}), nullptr);
    // Deleting a key that was never set still answers null.
    EXPECT_EQ(value_of("secret_delete", {{"key", "never"}}), nullptr);
}

TEST_F(DispatcherTest, secret_commands_answer_the_stores_messages) {
    // A space or a colon in the key, a 101-character key and a 64001-character value are refused
    // with the store's own messages.
    EXPECT_EQ(error_of("secret_get", {{"key", "a b"}}), messages::invalid_secret_key.text);
    EXPECT_EQ(error_of("secret_set", {{"key", "a:b"}, {"value", "v"}}), messages::invalid_secret_key.text);
    EXPECT_EQ(error_of("secret_delete", {{"key", std::string(101, 'k')}}), messages::invalid_secret_key.text);
    EXPECT_EQ(error_of("secret_set", {{"key", "k"}, {"value", std::string(64001, 'v')}}),
              messages::secret_too_large.text);
    // With the store set to fail, secret_get answers the keyring message instead of a value.
    credentials->fail_on_call = 1;
    EXPECT_EQ(error_of("secret_get", {{"key", "k"}}), messages::keyring_unreachable.text);
}

TEST(Dispatcher, commands_with_state_refuse_when_the_state_was_never_placed) {
    testing::ScratchFolder scratch;
    // States::Missing builds the app without its states, so this test cannot use the fixture.
    testing::FakeApp app(scratch_folders(scratch.path()), testing::FakeApp::States::Missing);
    Dispatcher dispatcher(DispatcherServices{std::make_shared<testing::MemoryCredentialStore>(), "id", "0.1.2"});
    auto test_call = testing::make_call(app, "cancel_run", CommandArguments(json{{"runId", "r"}}));
    EXPECT_EQ(dispatcher.dispatch_command(test_call.call), shell::Dispatch::Handled);
    // The refusal names the command and the missing state.
    EXPECT_EQ(test_call.answer->text(),
              "command cancel_run needs the state running, which the application has not placed");
}

// Builds the run arguments as a JSON object of the seven RunArgs fields.
json run_args_of(const runner::RunArgs& args) {
    return {{"run_id", args.run_id},   {"slug", args.slug},     {"version", args.version}, {"entry", args.entry},
            {"trigger", args.trigger}, {"inputs", args.inputs}, {"config", args.config}};
}

// The long commands answer from a task thread of their own.
class LongCommandTest : public DispatcherTest {
protected:
    // Checks that the long command answered exactly once, from a thread other than the test's.
    std::shared_ptr<CallAnswer> started(std::string command, json arguments) {
        auto answer = handled(std::move(command), std::move(arguments));
        EXPECT_TRUE(answer->wait_until_dropped()) << command << " was not answered within 120 s";
        EXPECT_EQ(answer->answer_count(), 1);
        EXPECT_NE(answer->answering_thread(), std::this_thread::get_id());
        return answer;
    }

    enum class FirstEvent { Awaited, NotAwaited };
    // Runs the sandbox's automation, which sends an event first, as `run_id`; with Awaited, waits (a
    // minute at most) for that event, so that the run's entry is in Running.
    testing::TestCall started_run(testing::FakeApp& run_app, testing::AutomationSandbox& sandbox, std::string run_id,
                                  FirstEvent first_event = FirstEvent::Awaited) {
        // The channel record is registered before dispatch, so the run's events have somewhere to
        // go.
        auto events = std::make_shared<testing::ChannelRecord>();
        run_app.channels[1] = events;
        testing::TestCall call =
            testing::make_call(run_app, "run_automation",
                               CommandArguments(json{{"args", run_args_of(sandbox.args(std::move(run_id)))},
                                                     {"onEvent", {{"__channel", 1}}}}));
        EXPECT_EQ(dispatcher.dispatch_command(call.call), shell::Dispatch::Handled);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every 5 ms under the record's mutex, because events arrive from the run's thread.
        while (first_event == FirstEvent::Awaited) {
            {
                std::lock_guard lock(events->mutex);
                if (!events->messages.empty()) break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the run's first event did not come within a minute";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return call;
    }
};

TEST_F(LongCommandTest, run_automation_refusals_are_answered_from_the_task) {
    testing::AutomationSandbox sandbox;
    const json args = run_args_of(sandbox.args());
    struct Case {
        json arguments;
        std::string refusal;
    };
    // Argument refusals of run_automation also come from the task, unlike those of the short
    // commands.
    const Case cases[] = {
        {{{"args", args}}, "command run_automation missing required key onEvent"},
        {{{"onEvent", {{"__channel", 1}}}}, "command run_automation missing required key args"},
        {{{"args", args}, {"onEvent", 3}},
         "invalid args `onEvent` for command `run_automation`: invalid type: integer `3`, expected a channel "
         "reference"},
        {{{"args", json::array({"r"})}, {"onEvent", {{"__channel", 1}}}},
         "invalid args `args` for command `run_automation`: invalid length 1, expected struct RunArgs with 7 "
         "elements"},
    };
    for (const Case& c : cases) {
        auto answer = started("run_automation", c.arguments);
        EXPECT_EQ(answer->kind(), CallAnswer::Kind::Error);
        EXPECT_EQ(answer->text(), c.refusal);
    }
}

TEST_F(LongCommandTest, run_automation_answers_the_runs_message) {
    testing::AutomationSandbox sandbox;
    // A run id with a space fails the run's own argument checks, not the bridge's.
    runner::RunArgs args = sandbox.args("bad id");
    auto answer = started("run_automation", {{"args", run_args_of(args)}, {"onEvent", {{"__channel", 1}}}});
    EXPECT_EQ(answer->text(), messages::invalid_run_arguments.text);
}

TEST_F(LongCommandTest, run_automation_answers_the_outcome_in_field_order_and_forwards_events) {
    if (!interpreter_available()) GTEST_FAIL() << "no system python3 on this machine";
    testing::AutomationSandbox sandbox;
    sandbox.install(logs_hello_then_succeeds);
    testing::FakeApp run_app(sandbox.folders);
    // Events go to channel 7, checked below.
    testing::TestCall test_call = testing::make_call(
        run_app, "run_automation",
        CommandArguments(json{{"args", run_args_of(sandbox.args())}, {"onEvent", {{"__channel", 7}}}}));
    ASSERT_EQ(dispatcher.dispatch_command(test_call.call), shell::Dispatch::Handled);
    ASSERT_TRUE(test_call.answer->wait_until_dropped()) << "the run was not answered within 120 s";

    ASSERT_EQ(test_call.answer->kind(), CallAnswer::Kind::JsonText) << test_call.answer->text();
    const std::string text = test_call.answer->text();
    // The outcome's fields come in a fixed order. Only the start and the middle are compared
    // because the duration and the output folder vary.
    EXPECT_TRUE(text.starts_with(R"({"status":"success","duration_ms":)")) << text;
    EXPECT_NE(text.find(R"(,"message":null,"error_type":null,"output_dir":)"), std::string::npos) << text;
    ASSERT_TRUE(run_app.channels.contains(7));
    // One event, a log for "hello"; the done line becomes the outcome, not a second event.
    ASSERT_EQ(run_app.channels[7]->messages.size(), 1u);
    EXPECT_EQ(run_app.channels[7]->messages[0]["event"], "log");
    // The run's entry leaves Running when the run ends.
    EXPECT_EQ(run_app.store.get<runner::Running>()->size(), 0u);
}

TEST_F(LongCommandTest, a_running_automation_does_not_hold_up_other_calls_and_can_be_cancelled) {
    if (!interpreter_available()) GTEST_FAIL() << "no system python3 on this machine";
    testing::AutomationSandbox sandbox;
    sandbox.install(starts_then_waits);
    testing::FakeApp run_app(sandbox.folders);
    testing::TestCall run_call = started_run(run_app, sandbox, "long-run");
    // The script is still waiting, so the run has not answered.
    EXPECT_FALSE(run_call.answer->answered());
    testing::TestCall info = testing::make_call(run_app, "app_info", CommandArguments(json::object()));
    ASSERT_EQ(dispatcher.dispatch_command(info.call), shell::Dispatch::Handled);
    // app_info answers at once while the run goes on.
    EXPECT_TRUE(info.answer->answered());

    testing::TestCall cancel = testing::make_call(run_app, "cancel_run", CommandArguments(json{{"runId", "long-run"}}));
    ASSERT_EQ(dispatcher.dispatch_command(cancel.call), shell::Dispatch::Handled);
    // cancel_run answers null at once; the run's own answer follows from its task.
    EXPECT_EQ(cancel.answer->value(), nullptr);
    ASSERT_TRUE(run_call.answer->wait_until_dropped()) << "the run was not answered within 120 s";
    EXPECT_TRUE(run_call.answer->text().starts_with(R"({"status":"cancelled",)")) << run_call.answer->text();
}

// The page that made the call ends (its web process ended, or another page replaced it): during
// the run, or before the task had started it.
TEST_F(LongCommandTest, a_run_ends_cancelled_with_the_page_that_started_it) {
    if (!interpreter_available()) GTEST_FAIL() << "no system python3 on this machine";
    // In both orders, the page ends either during the run or before dispatch. In the second order
    // no first event is awaited, since the run may never start the script.
    for (const bool page_gone_first : {false, true}) {
        testing::AutomationSandbox sandbox;
        sandbox.install(starts_then_waits_a_minute);
        testing::FakeApp run_app(sandbox.folders);
        if (page_gone_first) run_app.page->end();
        testing::TestCall run_call = started_run(run_app, sandbox, "orphaned-run",
                                                 page_gone_first ? FirstEvent::NotAwaited : FirstEvent::Awaited);
        // In the page-gone-first case the page has already ended and this second end changes
        // nothing.
        run_app.page->end();
        ASSERT_TRUE(run_call.answer->wait_until_dropped()) << "the run was not answered within 120 s";
        EXPECT_TRUE(run_call.answer->text().starts_with(R"({"status":"cancelled",)"))
            << run_call.answer->text() << (page_gone_first ? " (page gone first)" : "");
        // Whichever way it ended, the run's entry is gone from Running.
        EXPECT_EQ(run_app.store.get<runner::Running>()->size(), 0u);
    }
}

// The five InstallArgs fields. None of the tests below reach the download: they end at the
// argument checks, at the ready marker or at the slug check.
json install_args(std::string slug, std::string version) {
    return {{"slug", std::move(slug)},
            {"version", std::move(version)},
            {"sha256", std::string(64, '0')},
            {"signature", "AAAA"},
            {"url", "http://127.0.0.1:9/unreachable.zip"}};
}

TEST_F(LongCommandTest, install_package_refusals_are_answered_from_the_task) {
    struct Case {
        json arguments;
        std::string refusal;
    };
    const Case cases[] = {
        {{{"args", install_args("pdf-merge", "1.4.0")}}, "command install_package missing required key onStep"},
        {{{"onStep", {{"__channel", 1}}}}, "command install_package missing required key args"},
        {{{"args", json::array({"a", "b", "c", "d"})}, {"onStep", {{"__channel", 1}}}},
         "invalid args `args` for command `install_package`: invalid length 4, expected struct InstallArgs with 5 "
         "elements"},
    };
    for (const Case& c : cases) {
        auto answer = started("install_package", c.arguments);
        EXPECT_EQ(answer->kind(), CallAnswer::Kind::Error);
        EXPECT_EQ(answer->text(), c.refusal);
    }
}

TEST_F(LongCommandTest, install_package_of_a_ready_package_answers_null_and_sends_no_step) {
    // A ready marker makes install_package answer null without downloading.
    touch(package_folder("pdf-merge", "1.4.0") / ".kavri-ready");
    auto answer =
        started("install_package", {{"args", install_args("pdf-merge", "1.4.0")}, {"onStep", {{"__channel", 4}}}});
    EXPECT_EQ(answer->kind(), CallAnswer::Kind::Value) << answer->text();
    EXPECT_EQ(answer->value(), nullptr);
    ASSERT_TRUE(app.channels.contains(4));
    // The step channel exists, but no step was sent.
    EXPECT_TRUE(app.channels[4]->messages.empty());
}

TEST_F(LongCommandTest, install_package_answers_the_installations_message) {
    // "Bad" fails the package reference check, so the installation's message is answered.
    auto answer = started("install_package", {{"args", install_args("Bad", "1.4.0")}, {"onStep", {{"__channel", 1}}}});
    EXPECT_EQ(answer->text(), messages::invalid_package_ref.text);
}

}  // namespace
}  // namespace larkspire::app
