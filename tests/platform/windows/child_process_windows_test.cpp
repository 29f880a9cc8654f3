// What only the Windows child processes promise: environment names without regard to case, the
// job object that ends the whole tree with exit code 1, an error log shared with readers, the
// folders a bare program name is looked for in.
#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/support/scoped_environment.h"
#include "platform/support/test_child.h"
#include "platform/windows/environment_block.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"

namespace larkspire::platform {
namespace {

using testing::ScopedEnvironment;
using testing::ScratchFolder;
using testing::test_child;

std::vector<std::wstring> entries_of(const std::wstring& block) {
    std::vector<std::wstring> entries;
    for (std::size_t start = 0; start < block.size() && block[start] != L'\0';) {
        const std::size_t end = block.find(L'\0', start);
        entries.push_back(block.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

TEST(EnvironmentBlock, removes_and_replaces_names_without_regard_to_case_and_sorts_them) {
    const std::vector<std::wstring> parent = {
        L"Path=C:\\bin",       L"=C:=C:\\work", L"PythonPath=C:\\lib", L"pythonhome=C:\\py", L"Virtual_Env=C:\\venv",
        L"kavri_run_file=old", L"ZEBRA=z"};
    auto block = environment_block_from(parent, {{"KAVRI_RUN_FILE", "C:\\runs\\r\\run.json"}, {"PYTHONUTF8", "1"}},
                                        {"PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV"});
    ASSERT_TRUE(block);
    // The parent's mixed-case Python names and "kavri_run_file" fall to the upper-case removal and
    // setting lists. The result is sorted without regard to case: "Path" comes before "PYTHONUTF8"
    // as "PATH" would, though a plain wide-character order would put "PY" before "Pa". The "=C:"
    // drive entry is kept and comes first.
    EXPECT_EQ(entries_of(*block), (std::vector<std::wstring>{L"=C:=C:\\work", L"KAVRI_RUN_FILE=C:\\runs\\r\\run.json",
                                                             L"Path=C:\\bin", L"PYTHONUTF8=1", L"ZEBRA=z"}));
    // The block ends with the last entry's own NUL followed by the NUL that ends the block.
    EXPECT_TRUE(block->ends_with(std::wstring(L"z\0\0", 3)));
}

TEST(EnvironmentBlock, lets_a_later_setting_win_whatever_its_letter_case) {
    // Two settings that differ only by case count as one name: the later keeps both its value and
    // its spelling of the name.
    auto block = environment_block_from({}, {{"Name", "first"}, {"NAME", "second"}}, {});
    ASSERT_TRUE(block);
    EXPECT_EQ(entries_of(*block), (std::vector<std::wstring>{L"NAME=second"}));
    auto empty = environment_block_from({}, {}, {});
    ASSERT_TRUE(empty);
    // Even with no entries at all, the block is two NULs.
    EXPECT_EQ(*empty, std::wstring(L"\0\0", 2));
    // A value that is not valid UTF-8 fails the whole block instead of yielding one.
    EXPECT_FALSE(environment_block_from({}, {{"bad", "\xFF"}}, {}));
}

TEST(ChildProcessOnWindows, removes_the_python_variables_in_any_letter_case) {
    // Each variable is set in this process under a mixed-case name, so the child inherits it
    // spelled that way.
    ScopedEnvironment path("PythonPath", "C:\\elsewhere");
    ScopedEnvironment home("pythonhome", "C:\\elsewhere");
    ScopedEnvironment venv("Virtual_Env", "C:\\elsewhere");
    ScopedEnvironment kept("LARKSPIRE_TEST_KEPT", "kept");
    auto options = test_child({"environment"});
    options.remove_environment = {"PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV"};
    // Given in lower case, the setting replaces the inherited upper-case variable, and the child
    // sees the new spelling.
    options.set_environment = {{"larkspire_test_kept", "replaced"}};
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    auto captured = child->read_pipes_to_end();
    ASSERT_TRUE(captured);
    std::istringstream lines(captured->standard_output);
    std::vector<std::string> seen;
    // Each line is compared in upper case, so any spelling of the four names is caught.
    for (std::string line; std::getline(lines, line);) {
        std::string upper = line;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const char* name : {"PYTHONPATH=", "PYTHONHOME=", "VIRTUAL_ENV=", "LARKSPIRE_TEST_KEPT="}) {
            if (upper.starts_with(name)) seen.push_back(line);
        }
    }
    // Only the replaced variable is left, spelled as it was set, and no Python variable in any
    // case.
    EXPECT_EQ(seen, std::vector<std::string>{"larkspire_test_kept=replaced"});
}

// Polls up to 1000 times at 10 ms intervals, about ten seconds, and answers true as soon as the
// process is gone.
bool ends_within_ten_seconds(int pid) {
    for (int waited = 0; waited < 1000; ++waited) {
        if (testing::process_is_gone(pid)) return true;
        Sleep(10);
    }
    return false;
}

TEST(ChildProcessOnWindows, terminate_ends_every_process_of_the_job_with_exit_code_1) {
    auto child = ChildProcess::spawn(test_child({"spawn-sleeper", "sleep"}));
    ASSERT_TRUE(child);
    // The child's first line of output is the grandchild's process id.
    const int grandchild = std::stoi(testing::first_line(*child));
    // Held open before the kill, so its exit code can still be read afterwards.
    HANDLE grandchild_process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(grandchild));
    ASSERT_NE(grandchild_process, nullptr);
    // Terminating ends the whole job, so the grandchild goes with the child.
    child->terminate();
    ASSERT_TRUE(child->read_pipes_to_end());
    // A terminated child reports exit code 1.
    EXPECT_EQ(child->wait(), 1);
    ASSERT_EQ(WaitForSingleObject(grandchild_process, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(grandchild_process, &code));
    CloseHandle(grandchild_process);
    // The grandchild gets the same exit code 1, so it was ended along with the job and did not
    // exit on its own.
    EXPECT_EQ(code, 1u);
}

TEST(ChildProcessOnWindows, a_child_that_has_ended_takes_what_it_left_running_with_its_owner) {
    int grandchild = -1;
    {
        // The child ends at once; the sleeper it started lives on until the owner is dropped.
        auto child = ChildProcess::spawn(test_child({"spawn-sleeper"}));
        ASSERT_TRUE(child);
        grandchild = std::stoi(testing::first_line(*child));
        // The child itself ends normally with code 0.
        EXPECT_EQ(child->wait(), 0);
        // The grandchild outlives the child, so the job is tied to the owner and not to the
        // child's life.
        EXPECT_FALSE(testing::process_is_gone(grandchild));
    }
    EXPECT_TRUE(ends_within_ten_seconds(grandchild));  // closing the job ended it
}

TEST(ChildProcessOnWindows, the_error_log_stays_open_for_reading_and_deleting_while_the_child_writes) {
    ScratchFolder folder;
    auto log = OutputFile::create_or_truncate(folder / "stderr.log");
    ASSERT_TRUE(log);
    auto options = test_child({"err", "first", "line", "written", "sleep"});
    options.standard_error = StreamTarget::File;
    // Standard error goes to the log's own handle; the log stays alive for the whole test.
    options.standard_error_file = &*log;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    std::array<std::byte, 64> buffer;
    // Waiting for the child's first output is the point after which the test expects "first\n" to
    // be in the log already.
    ASSERT_TRUE(child->standard_output().read(buffer));
    EXPECT_EQ(testing::read_text(folder / "stderr.log"), "first\n");
    // The log can be deleted while the child still holds it open.
    EXPECT_TRUE(remove_file(folder / "stderr.log"));
    child->terminate();
    // The child was still sleeping, so terminating it gives exit code 1.
    EXPECT_EQ(child->wait(), 1);
}

// Copies of the child program under one name in several folders, removed again however the test
// ends (two of the folders are the Wine prefix's own system and Windows folders).
class ProgramCopies {
public:
    explicit ProgramCopies(std::wstring name) : name_(std::move(name)) {}
    ~ProgramCopies() {
        // Deletes every copy placed, whether or not the test passed; a failed deletion is ignored.
        for (const auto& copy : copies_) DeleteFileW(copy.c_str());
    }
    ProgramCopies(const ProgramCopies&) = delete;
    ProgramCopies& operator=(const ProgramCopies&) = delete;

    std::filesystem::path place_in(const std::filesystem::path& folder) {
        const std::filesystem::path copy = folder / name_;
        // With TRUE the copy fails if a file of that name is already there, so a leftover is
        // reported and not overwritten.
        EXPECT_TRUE(CopyFileW(testing::test_child_program().c_str(), copy.c_str(), TRUE)) << copy.string();
        // The path is recorded even when the copy failed; deleting a file that is not there does
        // no harm.
        copies_.push_back(copy);
        return copy;
    }

private:
    std::wstring name_;
    std::vector<std::filesystem::path> copies_;
};

std::filesystem::path folder_from(UINT(WINAPI* query)(LPWSTR, UINT)) {
    wchar_t folder[MAX_PATH] = {};
    // A zero return means the query failed; the expectation records it and the empty path is still
    // returned.
    EXPECT_GT(query(folder, MAX_PATH), 0u);
    return folder;
}

// The program that a bare name starts: the child's own answer to "self", empty when none starts.
std::string started_by_bare_name(const std::wstring& name) {
    platform::SpawnOptions options = test_child({"self"});
    options.program = name;
    auto child = ChildProcess::spawn(options);
    if (!child) return {};
    const std::string line = testing::first_line(*child);
    (void)child->wait();
    return line;
}

TEST(ChildProcessOnWindows, a_bare_name_is_found_beside_the_program_then_in_the_system_windows_and_path_folders) {
    ScratchFolder scratch;
    ASSERT_TRUE(platform::create_folders(scratch / "on-path"));
    ASSERT_TRUE(platform::create_folders(scratch / "current"));
    // PATH holds only the scratch "on-path" folder, so no other folder on the machine's path can
    // answer.
    ScopedEnvironment path("PATH", platform::path_text(scratch / "on-path"));
    // Named for this process, so no other test's copies and no real program can answer.
    const std::wstring name = L"larkspire-lookup-" + std::to_wstring(GetCurrentProcessId()) + L".exe";
    ProgramCopies copies(name);
    // The current folder is not searched, even holding the name.
    copies.place_in(scratch / "current");
    struct CurrentFolder {
        std::filesystem::path previous = std::filesystem::current_path();
        ~CurrentFolder() { std::filesystem::current_path(previous); }
    } restored;
    std::filesystem::current_path(scratch / "current");
    // All copies are in place before the first start. The loop checks the folder that should win,
    // deletes that copy, and expects the next folder in this list to answer the next start.
    const std::vector<std::filesystem::path> in_order = {
        copies.place_in(testing::test_child_program().parent_path()),
        copies.place_in(folder_from(&GetSystemDirectoryW)),
        copies.place_in(folder_from(&GetWindowsDirectoryW)),
        copies.place_in(scratch / "on-path"),
    };
    for (const auto& expected : in_order) {
        const std::string started = started_by_bare_name(name);
        EXPECT_FALSE(started.empty()) << "nothing started for " << expected.string();
        if (!started.empty()) {
            // The paths are compared as files and not as text, so a different spelling or letter
            // case of the same path still matches.
            EXPECT_TRUE(std::filesystem::equivalent(platform::path_from_text(started), expected))
                << started << " instead of " << expected.string();
        }
        // Stops the loop if the copy cannot be deleted, since the next start would find it again
        // and blame the wrong folder.
        ASSERT_TRUE(DeleteFileW(expected.c_str()));
    }
    // With all four copies gone, nothing starts, although a copy still sits in the current folder.
    EXPECT_EQ(started_by_bare_name(name), "");
}

}  // namespace
}  // namespace larkspire::platform
