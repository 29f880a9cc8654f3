// The short commands' bodies on Windows: app_info names the system, and open_path and reveal_path
// hand the opener absolute paths of real files with Windows names (the opener's shell calls are
// left out, see tests/platform/windows/shell_path_test.cpp).
#include "app/short_commands.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/path_text.h"
#include "testing/scratch_folder.h"

namespace larkspire::app {
namespace {

namespace fs = std::filesystem;

struct RecordingOpener final : platform::Opener {
    bool open_with_default_program(const fs::path& path) override {
        opened.push_back(path);
        return works;
    }
    bool show_in_folder(const fs::path& path) override {
        shown.push_back(path);
        return works;
    }
    bool works = true;
    std::vector<fs::path> opened;
    std::vector<fs::path> shown;
};

TEST(AppInfoOnWindows, answers_the_version_and_windows_in_field_order) {
    EXPECT_EQ(app_info_json(app_info("0.1.2")), R"({"version":"0.1.2","os":"windows"})");
}

class OpenAndRevealOnWindows : public ::testing::Test {
protected:
    testing::ScratchFolder root;
    RecordingOpener opener;
    // The page's UTF-8 text, with a character outside ASCII and the ANSI code page's reach.
    fs::path report = path_from_utf8(platform::path_text(root.path()) + "\\Ergebnisse\\Bericht M\u00e4rz \u20ac.pdf");

    void SetUp() override {
        fs::create_directories(report.parent_path());
        std::ofstream(report) << "%PDF";
    }
};

TEST_F(OpenAndRevealOnWindows, hand_the_opener_the_file_made_absolute) {
    ASSERT_TRUE(fs::exists(report)) << "the UTF-8 name did not become the file's name";
    ASSERT_TRUE(open_path(opener, report));
    ASSERT_TRUE(reveal_path(opener, report));
    EXPECT_EQ(opener.opened, std::vector<fs::path>{report});
    EXPECT_EQ(opener.shown, std::vector<fs::path>{report});

    // Relative, with forward slashes: against the working folder.
    ASSERT_TRUE(SetCurrentDirectoryW(root.path().c_str()));
    ASSERT_TRUE(open_path(opener, path_from_utf8("Ergebnisse/Bericht M\u00e4rz \u20ac.pdf")));
    ASSERT_TRUE(SetCurrentDirectoryW(fs::temp_directory_path().c_str()));
    ASSERT_EQ(opener.opened.size(), 2u);
    EXPECT_TRUE(opener.opened.back().is_absolute());
    EXPECT_TRUE(fs::equivalent(opener.opened.back(), report));
}

TEST_F(OpenAndRevealOnWindows, answer_each_commands_message_and_open_nothing_that_is_not_there) {
    const fs::path missing = report.parent_path() / "fehlt.pdf";
    EXPECT_EQ(open_path(opener, missing).error(), messages::file_not_found);
    EXPECT_EQ(reveal_path(opener, missing).error(), messages::file_not_found);
    EXPECT_TRUE(opener.opened.empty() && opener.shown.empty());

    opener.works = false;
    EXPECT_EQ(open_path(opener, report).error(), messages::file_not_openable);
    EXPECT_EQ(reveal_path(opener, report).error(), messages::folder_not_openable);
}

}  // namespace
}  // namespace larkspire::app
