/*
 * Checks that running_program_path gives this test binary's absolute path, and that SystemFolders
 * reports that path's folder as the program folder.
 */
#include "platform/app_folders.h"

#include <gtest/gtest.h>

#include "platform/files.h"

namespace larkspire::platform {
namespace {

TEST(RunningProgram, is_this_test_and_its_folder_is_the_program_folder) {
    auto program = running_program_path();
    ASSERT_TRUE(program);
    EXPECT_EQ(program->stem(), LARKSPIRE_TEST_PROGRAM);
    EXPECT_TRUE(program->is_absolute());
    EXPECT_TRUE(platform::is_regular_file(*program));
    EXPECT_EQ(SystemFolders("org.example.larkspire").program_folder(), program->parent_path());
}

}  // namespace
}  // namespace larkspire::platform
