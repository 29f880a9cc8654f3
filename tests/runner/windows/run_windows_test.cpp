// Runs on Windows: the environment's interpreter at .venv\Scripts\python.exe, an entry with real
// "\" separators, the run file handed over, and a cancelled run's whole tree ended with exit code 1.
// The test child program stands in for the interpreter and reads its commands from the script.
#include <windows.h>

#include <gtest/gtest.h>

#include "runner/run.h"
#include "runner/support/automation_sandbox.h"
#include "runner/support/recording_sink.h"

namespace larkspire::runner {
namespace {

using nlohmann::json;
using testing::AutomationSandbox;
using testing::is_log;
using testing::RecordingSink;

// Ties one sandbox, one Running map and one sink together; run passes the sandbox folders to
// execute_run.
class RunOnWindows : public ::testing::Test {
protected:
    Result<RunOutcome> run(RunArgs args) { return execute_run(sandbox.folders, std::move(args), running, sink); }

    AutomationSandbox sandbox;
    Running running;
    RecordingSink sink;
};

TEST_F(RunOnWindows, starts_the_interpreter_of_the_scripts_folder_with_an_entry_of_backslashes) {
    // Checks the Windows layout that venv_python produces for a fixed path before any install
    // relies on it.
    EXPECT_EQ(venv_python(L"C:\\data\\packages\\demo\\1.0.0"),
              std::filesystem::path(L"C:\\data\\packages\\demo\\1.0.0\\.venv\\Scripts\\python.exe"));
    // The first message's message field must hold the run file's JSON, which shows what was handed
    // to the automation; the two following lines use the progress prefix.
    sandbox.install(
        "file-of KAVRI_RUN_FILE\n"
        "line ::kavri::{\"fraction\":0.5,\"event\":\"progress\"}\n"
        "line ::kavri::{\"event\":\"done\",\"status\":\"success\"}\n",
        "src/main.py");
    // The same script runs under four spellings of the entry: backslashes, forward slashes, a "."
    // part and a doubled backslash. Each must find the installed src/main.py and succeed.
    for (const std::string entry : {"src\\main.py", "src/main.py", "src\\.\\main.py", "src\\\\main.py"}) {
        RecordingSink events;
        Result<RunOutcome> outcome = execute_run(sandbox.folders, sandbox.args("run-1", entry), running, events);
        ASSERT_TRUE(outcome) << entry << ": " << outcome.error().text;
        EXPECT_EQ(outcome->status, RunStatus::Success) << entry;
        const std::string output_dir = (*sandbox.folders.documents / "Larkspire" / sandbox.slug).string();
        EXPECT_EQ(outcome->output_dir, output_dir);
        // Exactly two messages are kept per run: the run file content and the progress line. The
        // done line is not kept as a message of its own.
        ASSERT_EQ(events.texts().size(), 2u) << entry;
        EXPECT_EQ(events.messages()[0]["message"], json({{"config", json::object()},
                                                         {"inputs", json::object()},
                                                         {"output_dir", output_dir},
                                                         {"run_id", "run-1"},
                                                         {"trigger", "manual"}})
                                                       .dump());
        // Compared as text: the keys come out sorted, event before fraction, even though the
        // script wrote fraction first.
        EXPECT_EQ(events.texts()[1], R"({"event":"progress","fraction":0.5})");
    }
}

TEST_F(RunOnWindows, refuses_an_environment_laid_out_for_linux_and_entries_that_leave_the_package) {
    sandbox.install("exit 0\n");
    const std::filesystem::path scripts_python = venv_python(sandbox.package_folder());
    std::filesystem::create_directories(sandbox.package_folder() / ".venv" / "bin");
    // Moves the interpreter to .venv/bin/python, the Linux layout; with nothing at the Scripts
    // path, the run reports the automation as incomplete.
    std::filesystem::rename(scripts_python, sandbox.package_folder() / ".venv" / "bin" / "python");
    EXPECT_EQ(run(sandbox.args()).error(), messages::automation_incomplete);
    // The entries are parent-relative, drive-absolute, drive-relative, rooted, UNC, device-path
    // and dot-led. Each is refused as invalid arguments, even though a "." inside the path was
    // accepted in the test above.
    for (const std::string entry : {"..\\main.py", "C:\\main.py", "C:main.py", "\\main.py",
                                    "\\\\server\\share\\main.py", "\\\\?\\C:\\main.py", ".\\main.py"}) {
        EXPECT_EQ(run(sandbox.args("run-1", entry)).error(), messages::invalid_run_arguments) << entry;
    }
}

TEST_F(RunOnWindows, a_cancelled_run_ends_the_automation_and_what_it_started_with_exit_code_1) {
    sandbox.install("spawn-sleeper\nline started\nsleep\n");
    // start_run and watch are called separately so the test can open handles to the automation
    // while it is still running.
    Result<StartedRun> started = start_run(sandbox.folders, sandbox.args(), running);
    ASSERT_TRUE(started) << started.error().text;
    HANDLE automation =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(started->process_id()));
    ASSERT_NE(automation, nullptr);
    HANDLE sleeper = nullptr;
    sink.on_message = [&](const json& message) {
        // A message made only of digits is read as the process id of the child that the script
        // spawned.
        if (message.value("message", "").find_first_not_of("0123456789") == std::string::npos) {
            sleeper = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                  static_cast<DWORD>(std::stoul(message["message"].get<std::string>())));
        }
        // Cancel is sent only once the started line arrives, which the script writes after
        // spawn-sleeper, so both processes exist when the run is cancelled.
        if (is_log(message, "started")) running.cancel("run-1");
    };
    const RunOutcome outcome = started->watch(sink);
    EXPECT_EQ(outcome.status, RunStatus::Cancelled);
    ASSERT_NE(sleeper, nullptr);
    // The automation and the process it spawned must each end within 10 seconds with exit code 1,
    // showing the whole tree was ended and not just the top process.
    for (HANDLE process : {automation, sleeper}) {
        DWORD code = 0;
        ASSERT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
        ASSERT_TRUE(GetExitCodeProcess(process, &code));
        EXPECT_EQ(code, 1u);
        CloseHandle(process);
    }
}

}  // namespace
}  // namespace larkspire::runner
