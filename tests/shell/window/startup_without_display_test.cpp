// The shipped program, started where no display can be opened, or from a folder without its
// web-process extension.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <csignal>
#include <filesystem>

#include "testing/ended_program.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> no_display = {"HOME=/tmp", "PATH=/usr/bin:/bin"};

TEST(Startup, ends_at_once_with_the_start_up_message_when_no_display_can_be_opened) {
    // No DISPLAY, no WAYLAND_DISPLAY.
    auto ended = larkspire::testing::run_to_end(LARKSPIRE_PROGRAM, {}, no_display);
    ASSERT_TRUE(ended) << "the program did not start";
    ASSERT_TRUE(WIFSIGNALED(ended->status)) << "the program must stop at once, not exit normally";
    EXPECT_EQ(WTERMSIG(ended->status), SIGABRT);
    EXPECT_EQ(ended->standard_error.rfind("Larkspire konnte nicht gestartet werden: ", 0), 0u) << ended->standard_error;
}

TEST(Startup, refuses_to_start_without_the_channel_extension_beside_it) {
    // Without it no channel message would reach the page: every run would seem to send nothing.
    // The program is a link in a folder of its own; the extension is looked for beside that file
    // only, not beside the build's copy or anywhere else.
    for (const bool with_empty_folder : {false, true}) {
        std::string pattern = (fs::path(LARKSPIRE_PROGRAM).parent_path() / "without-extension-XXXXXX").string();
        const fs::path folder = ::mkdtemp(pattern.data());
        const fs::path program = folder / "larkspire";
        std::error_code linked;
        fs::create_hard_link(LARKSPIRE_PROGRAM, program, linked);
        if (linked) fs::copy_file(LARKSPIRE_PROGRAM, program);
        if (with_empty_folder) fs::create_directory(folder / "larkspire-web-extension");
        auto ended = larkspire::testing::run_to_end(program.string(), {}, no_display);
        fs::remove_all(folder);
        ASSERT_TRUE(ended) << "the program did not start";
        ASSERT_TRUE(WIFSIGNALED(ended->status)) << ended->standard_error;
        EXPECT_EQ(WTERMSIG(ended->status), SIGABRT);
        const std::string expected = "Larkspire konnte nicht gestartet werden: the web-process extension " +
                                     (folder / "larkspire-web-extension" / "larkspire-channel-feed.so").string() +
                                     " is missing";
        EXPECT_EQ(ended->standard_error.rfind(expected, 0), 0u) << ended->standard_error;
    }
}

}  // namespace
