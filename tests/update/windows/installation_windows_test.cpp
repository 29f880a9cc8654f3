// A downloaded release on Windows: once its installer has taken over, the application ends with
// exit code 0; a refused installation leaves it running.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/path_text.h"
#include "platform/windows/support/test_installer.h"
#include "testing/scratch_folder.h"
#include "update/installation.h"

namespace larkspire::update {
namespace {

namespace fs = std::filesystem;

// Stands in for ending the process: it only records each requested exit code, so a test can check
// that install_downloaded asked to end with code 0 and still keep running afterwards.
struct RecordedEnd final : ApplicationEnd {
    void end_application(int exit_code) override { codes.push_back(exit_code); }
    std::vector<int> codes;
};

class InstallationOnWindows : public ::testing::Test {
protected:
    testing::ScratchFolder root;
    fs::path program = root / "Larkspire" / "larkspire.exe";
    fs::path download_folder = root / "larkspire-update-1";
    fs::path installer = download_folder / "larkspire-0.1.3-setup.exe";
    RecordedEnd end;

    // Builds an installed program folder whose release file says 0.1.2, with a test installer
    // placed in the download folder beside it.
    void SetUp() override {
        fs::create_directories(program.parent_path());
        fs::create_directories(download_folder);
        std::ofstream(program.parent_path() / "release") << "0.1.2\n";
        ASSERT_TRUE(testing::place_test_installer(installer));
    }
};

TEST_F(InstallationOnWindows, the_installer_takes_over_and_the_application_ends_with_code_0) {
    std::optional<testing::InstallerRecord> record;
    {
        DownloadedRelease release(download_folder, installer, "0.1.3");
        auto installed = install_downloaded(program, "passive", release, end);
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(*installed, platform::AfterInstall::EndApplicationNow);
        EXPECT_EQ(end.codes, std::vector<int>{0});
        // The installer's record is awaited while `release` still exists; the assertions on it
        // come after the scope ends.
        record = testing::wait_for_installer_record(installer);
    }
    ASSERT_TRUE(record) << "the installer did not run";
    // The installer's first recorded argument is its own path, followed by "/P" and "/R".
    ASSERT_EQ(record->arguments.size(), 3u);
    EXPECT_EQ(platform::path_from_text(record->arguments[0]), installer);
    EXPECT_EQ(record->arguments[1], "/P");
    EXPECT_EQ(record->arguments[2], "/R");
}

TEST_F(InstallationOnWindows, a_refused_installation_leaves_the_application_running) {
    // Without the release file beside the program, install_downloaded is expected to fail, and no
    // exit code may be recorded.
    fs::remove(program.parent_path() / "release");
    DownloadedRelease release(download_folder, installer, "0.1.3");
    EXPECT_FALSE(install_downloaded(program, "passive", release, end));
    EXPECT_TRUE(end.codes.empty());
}

}  // namespace
}  // namespace larkspire::update
