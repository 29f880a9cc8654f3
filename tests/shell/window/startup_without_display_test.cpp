// The shipped program, started where no display can be opened.
#include <gtest/gtest.h>

#include <csignal>

#include "testing/ended_program.h"

namespace {

TEST(Startup, ends_at_once_with_the_start_up_message_when_no_display_can_be_opened) {
    // No DISPLAY, no WAYLAND_DISPLAY.
    auto ended = larkspire::testing::run_to_end(LARKSPIRE_PROGRAM, {},
                                                std::vector<std::string>{"HOME=/tmp", "PATH=/usr/bin:/bin"});
    ASSERT_TRUE(ended) << "the program did not start";
    ASSERT_TRUE(WIFSIGNALED(ended->status)) << "the program must stop at once, not exit normally";
    EXPECT_EQ(WTERMSIG(ended->status), SIGABRT);
    EXPECT_EQ(ended->standard_error.rfind("Larkspire konnte nicht gestartet werden: ", 0), 0u) << ended->standard_error;
}

}  // namespace
