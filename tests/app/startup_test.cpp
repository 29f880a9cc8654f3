/*
 * Checks three startup pieces. The context built on its own thread carries the configuration, the
 * asset table passed in and a grant. fatal_stop prints its text and aborts. prepare_main_thread
 * names the calling thread "main".
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include "app/startup.h"

namespace larkspire {
namespace {

TEST(Startup, builds_the_application_context_on_its_own_thread) {
    shell::AssetTable files;
    files.script_hashes_for_every_page = {"'sha256-x'"};
    auto context = build_context_on_thread(std::move(files));
    EXPECT_EQ(context.config.product_name, "Larkspire");
    EXPECT_EQ(context.config.version, "0.1.2");
    EXPECT_EQ(context.assets.script_hashes_for_every_page, std::vector<std::string>{"'sha256-x'"});
    EXPECT_TRUE(context.grant.commands.contains("dialog.open"));
}

TEST(StartupDeathTest, a_fatal_stop_writes_message_and_description_then_aborts) {
    // The regex is anchored at the start: the message, then ": ", then the description, then a
    // newline.
    EXPECT_DEATH(fatal_stop("Larkspire konnte nicht gestartet werden", "cannot open a display"),
                 "^Larkspire konnte nicht gestartet werden: cannot open a display\n");
}

TEST(Startup, names_the_main_thread_main) {
    prepare_main_thread();
    // Linux limits thread names to 16 bytes including the terminator, so this buffer holds any
    // name.
    char name[16] = {};
    ASSERT_EQ(pthread_getname_np(pthread_self(), name, sizeof name), 0);
    EXPECT_STREQ(name, "main");
}

}  // namespace
}  // namespace larkspire
