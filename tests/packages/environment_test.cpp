/*
 * Tests sync_environment, the ready marker and send_step. The SyncEnvironment fixture supplies
 * folders, program_folder, path_folder and an existing package folder. Each test places FakeUv
 * programs where sync_environment looks for uv, calls it, then inspects what FakeUv recorded
 * (arguments, working folder, environment, run count) and the files left in the package. A uv that
 * ran but failed gives setup_failed and writes its standard error to the install error log. A uv
 * that cannot be found or started gives python_environment_unstartable. ReadyMarker checks the
 * marker file, and RecordingSink captures progress messages.
 */
#include "packages/environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "packages/package_ref.h"
#include "platform/path_text.h"
#include "platform/python_paths.h"
#include "platform/support/scoped_environment.h"
#include "support/fake_uv.h"
#include "support/sync_environment_fixture.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"

namespace larkspire::packages {
namespace {

namespace fs = std::filesystem;
using testing::FakeUv;
using testing::FakeUvBehaviour;
using testing::read_text;
using testing::ScopedEnvironment;
using testing::SyncEnvironment;

TEST_F(SyncEnvironment, runs_uv_beside_the_program_with_the_sync_arguments_in_the_package_folder) {
    FakeUv uv(program_folder);
    ASSERT_TRUE(sync_environment(folders, package));
    ASSERT_EQ(uv.run_count(), 1);
    EXPECT_EQ(uv.arguments(),
              (std::vector<std::string>{"sync", "--frozen", "--no-dev", "--project", platform::path_text(package)}));
    EXPECT_TRUE(fs::equivalent(uv.working_folder(), package));
    EXPECT_TRUE(fs::exists(platform::venv_interpreter(package / ".venv")));
    EXPECT_FALSE(fs::exists(package / install_error_log_name));
    // A successful sync alone does not make the package ready; readiness needs the marker written
    // by write_ready_marker.
    EXPECT_FALSE(is_package_ready(package));
}

TEST_F(SyncEnvironment, prefers_uv_beside_the_program_to_uv_on_path) {
    FakeUv beside(program_folder);
    FakeUv on_path(path_folder);
    ASSERT_TRUE(sync_environment(folders, package));
    EXPECT_EQ(beside.run_count(), 1);
    EXPECT_EQ(on_path.run_count(), 0);
}

TEST_F(SyncEnvironment, falls_back_to_uv_on_path) {
    FakeUv on_path(path_folder);
    ASSERT_TRUE(sync_environment(folders, package));
    EXPECT_EQ(on_path.run_count(), 1);
}

TEST_F(SyncEnvironment, a_folder_named_uv_beside_the_program_does_not_count) {
    // A directory that carries uv's program name beside the program is passed over, so the uv in
    // path_folder runs.
    fs::create_directory(program_folder / platform::uv_program_name());
    FakeUv on_path(path_folder);
    ASSERT_TRUE(sync_environment(folders, package));
    EXPECT_EQ(on_path.run_count(), 1);
}

TEST_F(SyncEnvironment, an_unknown_program_folder_falls_back_to_uv_on_path) {
    FakeUv on_path(path_folder);
    // With folders.program empty, only path_folder can supply uv.
    folders.program.reset();
    ASSERT_TRUE(sync_environment(folders, package));
    EXPECT_EQ(on_path.run_count(), 1);
}

// VIRTUAL_ENV must be removed and UV_PYTHON_PREFERENCE forced to only-managed even when set to
// something else. Unrelated variables are passed on unchanged.
TEST_F(SyncEnvironment, gives_uv_only_managed_interpreters_and_no_active_environment) {
    ScopedEnvironment virtual_env("VIRTUAL_ENV", "/somewhere/.venv");
    ScopedEnvironment preference("UV_PYTHON_PREFERENCE", "only-system");
    ScopedEnvironment other("LARKSPIRE_TEST_PASSED_ON", "yes");
    FakeUv uv(program_folder);
    ASSERT_TRUE(sync_environment(folders, package));
    const auto environment = uv.environment();
    EXPECT_FALSE(environment.contains("VIRTUAL_ENV"));
    EXPECT_EQ(environment.at("UV_PYTHON_PREFERENCE"), "only-managed");
    EXPECT_EQ(environment.at("LARKSPIRE_TEST_PASSED_ON"), "yes");
}

TEST_F(SyncEnvironment, a_failing_uv_leaves_exactly_its_error_output_in_the_log) {
    // Line ends and bytes that are no UTF-8 stay as they are.
    const std::string error_output = "error: Failed to download\r\nline two\n\xff\xfe tail without line end";
    // Standard output is given as well, and the log must still equal standard error byte for byte.
    FakeUv uv(program_folder, {.exit_code = 2, .standard_output = "progress noise\n", .standard_error = error_output});
    auto result = sync_environment(folders, package);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), messages::setup_failed);
    EXPECT_EQ(read_text(package / install_error_log_name), error_output);
    EXPECT_FALSE(is_package_ready(package));
}

TEST_F(SyncEnvironment, the_log_replaces_an_older_longer_one) {
    // The older 1000-byte log must be truncated, not overwritten in place, leaving exactly
    // "short".
    write_file(package / install_error_log_name, std::string(1000, 'x'));
    FakeUv uv(program_folder, {.exit_code = 1, .standard_error = "short"});
    ASSERT_FALSE(sync_environment(folders, package));
    EXPECT_EQ(read_text(package / install_error_log_name), "short");
}

TEST_F(SyncEnvironment, a_failing_uv_without_error_output_leaves_an_empty_log) {
    FakeUv uv(program_folder, {.exit_code = 1});
    ASSERT_FALSE(sync_environment(folders, package));
    // Even with no error output, a failing uv leaves a log file of zero bytes.
    ASSERT_TRUE(fs::is_regular_file(package / install_error_log_name));
    EXPECT_EQ(fs::file_size(package / install_error_log_name), 0u);
}

TEST_F(SyncEnvironment, a_log_that_cannot_be_written_still_gives_the_setup_message) {
    // A directory in the log's place makes the log unwritable, yet the result stays setup_failed
    // rather than a file error.
    fs::create_directory(package / install_error_log_name);
    FakeUv uv(program_folder, {.exit_code = 3, .standard_error = "boom"});
    auto result = sync_environment(folders, package);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), messages::setup_failed);
}

TEST_F(SyncEnvironment, standard_output_is_kept_nowhere) {
    const std::string noise = "RESOLVED-PACKAGES-NOISE";
    // Checked after both a success and a failure, the noise must appear in no file of the package.
    for (int exit_code : {0, 2}) {
        FakeUv uv(program_folder, {.exit_code = exit_code, .standard_output = noise, .standard_error = "err"});
        (void)sync_environment(folders, package);
        for (const auto& content : contents_of_package()) {
            EXPECT_EQ(content.find(noise), std::string::npos) << "exit code " << exit_code;
        }
    }
}

TEST_F(SyncEnvironment, large_output_on_both_streams_cannot_stall_uv) {
    // Far beyond a pipe's buffer on each stream: reading one stream after the other would hang.
    std::string error_output(3 << 20, 'e');
    error_output.back() = '!';
    FakeUv uv(program_folder,
              {.exit_code = 1, .standard_output = std::string(3 << 20, 'o'), .standard_error = error_output});
    ASSERT_FALSE(sync_environment(folders, package));
    EXPECT_EQ(read_text(package / install_error_log_name), error_output);
}

// No FakeUv is created here, so no uv is found, nothing runs and no log is written.
TEST_F(SyncEnvironment, no_uv_anywhere_cannot_start_the_environment) {
    auto result = sync_environment(folders, package);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), messages::python_environment_unstartable);
    EXPECT_FALSE(fs::exists(package / install_error_log_name));
}

// Once uv beside the program is found, failing to start it is final, and the uv on the path is
// never tried.
TEST_F(SyncEnvironment, a_uv_beside_the_program_that_cannot_run_is_not_replaced_by_the_one_on_path) {
    FakeUv beside(program_folder);
    beside.make_unstartable();
    FakeUv on_path(path_folder);
    auto result = sync_environment(folders, package);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), messages::python_environment_unstartable);
    EXPECT_EQ(on_path.run_count(), 0);
}

TEST_F(SyncEnvironment, a_package_folder_that_does_not_exist_cannot_start_the_environment) {
    FakeUv uv(program_folder);
    // A missing package folder gives python_environment_unstartable, not setup_failed.
    auto result = sync_environment(folders, scratch / "absent");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), messages::python_environment_unstartable);
}

class ReadyMarker : public ::testing::Test {
protected:
    testing::ScratchFolder scratch;
    fs::path package = scratch / "pkg";
    // Each test gets a fresh, existing pkg folder inside its own scratch folder.
    void SetUp() override { fs::create_directories(package); }
};

TEST_F(ReadyMarker, holds_the_digest_text_exactly_as_given_and_makes_the_folder_ready) {
    // Upper-case text is stored unchanged, because write_ready_marker does not normalise the
    // digest.
    const std::string digest = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
    ASSERT_TRUE(write_ready_marker(package, digest));
    EXPECT_EQ(read_text(package / ready_marker_name), digest);
    EXPECT_TRUE(is_package_ready(package));
}

TEST_F(ReadyMarker, replaces_an_older_longer_marker) {
    // The older 200-byte marker must be truncated to exactly the new text.
    std::ofstream(package / ready_marker_name, std::ios::binary) << std::string(200, 'x');
    ASSERT_TRUE(write_ready_marker(package, "abc"));
    EXPECT_EQ(read_text(package / ready_marker_name), "abc");
}

TEST_F(ReadyMarker, a_marker_that_cannot_be_written_reports_the_data_folder) {
    // A directory in the marker's place and a package folder that does not exist both give
    // data_folder_not_writable. The blocked folder is also not ready.
    fs::create_directory(package / ready_marker_name);
    auto blocked = write_ready_marker(package, "abc");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), messages::data_folder_not_writable);
    EXPECT_FALSE(is_package_ready(package));

    auto missing = write_ready_marker(scratch / "absent", "abc");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), messages::data_folder_not_writable);
}

// A ProgressSink that records every message and answers a fixed result, so a test can act as
// either an open or a closed channel.
class RecordingSink : public ProgressSink {
public:
    explicit RecordingSink(bool answer) : answer_(answer) {}
    bool send(const nlohmann::json& message) override {
        messages.push_back(message);
        return answer_;
    }
    std::vector<nlohmann::json> messages;

private:
    bool answer_;
};

TEST(SendStep, sends_each_step_as_one_json_string_and_answers_the_channels_result) {
    RecordingSink listening(true);
    EXPECT_TRUE(send_step(listening, install_step::downloading));
    EXPECT_TRUE(send_step(listening, install_step::verifying));
    EXPECT_TRUE(send_step(listening, install_step::preparing));
    ASSERT_EQ(listening.messages.size(), 3u);
    // Each step is a bare JSON string, so dump() includes the surrounding quotes.
    EXPECT_EQ(listening.messages[0].dump(), "\"downloading\"");
    EXPECT_EQ(listening.messages[1].dump(), "\"verifying\"");
    EXPECT_EQ(listening.messages[2].dump(), "\"preparing\"");

    // A closed channel still receives the one message, and send_step passes its false answer on.
    RecordingSink gone(false);
    EXPECT_FALSE(send_step(gone, install_step::preparing));
    EXPECT_EQ(gone.messages.size(), 1u);
}

}  // namespace
}  // namespace larkspire::packages
