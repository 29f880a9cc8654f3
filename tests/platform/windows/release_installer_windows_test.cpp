// The release installer on Windows: the downloaded installer is started passive with the restart
// request, named safely on its command line, and the application is told to end.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/path_text.h"
#include "platform/release_installer.h"
#include "platform/windows/support/test_installer.h"
#include "testing/scratch_folder.h"

namespace larkspire::platform {
namespace {

namespace fs = std::filesystem;

class ReleaseInstallerOnWindows : public ::testing::Test {
protected:
    testing::ScratchFolder root;
    fs::path installation = root / "Programs" / "Larkspire";
    // Blanks, a character outside ASCII and characters a command interpreter would read.
    fs::path downloads = root / L"Down load \u00e4 & 100% (1)";
    fs::path installer = downloads / "larkspire-0.1.3-setup.exe";

    void SetUp() override {
        fs::create_directories(installation);
        fs::create_directories(downloads);
        std::ofstream(installation / "release") << "0.1.2\n";
        ASSERT_TRUE(testing::place_test_installer(installer));
    }

    ReleaseToInstall release() const { return {installer, "0.1.3", installation, "larkspire.exe", "passive"}; }
};

TEST_F(ReleaseInstallerOnWindows, starts_the_installer_passive_with_the_restart_request_and_ends_the_application) {
    auto installed = install_release(release());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, AfterInstall::EndApplicationNow);

    auto record = testing::wait_for_installer_record(installer);
    ASSERT_TRUE(record) << "the installer did not run";
    EXPECT_EQ(record->arguments, (std::vector<std::string>{path_text(installer), "/P", "/R"}));
    // Its own folder, not one of the installation it replaces.
    EXPECT_EQ(path_from_text(record->working_folder), downloads);
}

TEST_F(ReleaseInstallerOnWindows, refuses_before_anything_starts) {
    struct Case {
        const char* name;
        ReleaseToInstall release;
        std::function<void()> prepare = [] {};
    };
    const std::vector<Case> cases = {
        {"a build folder, without the release marker", release(), [&] { fs::remove(installation / "release"); }},
        {"an installation named relative", {installer, "0.1.3", "Programs/Larkspire", "larkspire.exe", "passive"}},
        {"an install mode not known", {installer, "0.1.3", installation, "larkspire.exe", "interactive"}},
        {"no install mode", {installer, "0.1.3", installation, "larkspire.exe", ""}},
        {"a package that is not a program",
         {downloads / "larkspire-0.1.3.msi", "0.1.3", installation, "larkspire.exe", "passive"},
         [&] { fs::copy_file(installer, downloads / "larkspire-0.1.3.msi"); }},
        {"an installer that is not there", {downloads / "gone.exe", "0.1.3", installation, "larkspire.exe", "passive"}},
    };
    for (const auto& c : cases) {
        std::ofstream(installation / "release") << "0.1.2\n";
        c.prepare();
        EXPECT_FALSE(install_release(c.release)) << c.name;
    }
    // Nothing was started: a started stand-in records itself at once.
    Sleep(500);
    EXPECT_FALSE(fs::exists(testing::installer_record_of(installer)));
}

}  // namespace
}  // namespace larkspire::platform
