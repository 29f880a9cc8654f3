// The error log's handle on Windows: shared for reading, writing and deleting, written through
// the handle itself.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"

namespace larkspire::platform {
namespace {

TEST(OutputFileOnWindows, can_be_read_written_and_deleted_by_others_while_open) {
    testing::ScratchFolder folder;
    auto file = OutputFile::create_or_truncate(folder / "stderr.log");
    ASSERT_TRUE(file);
    const std::string_view text = "written through the handle";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(reinterpret_cast<HANDLE>(file->native_handle()), text.data(), static_cast<DWORD>(text.size()),
                          &written, nullptr));
    EXPECT_EQ(testing::read_text(folder / "stderr.log"), text);
    EXPECT_TRUE(platform::write_whole_file(folder / "stderr.log", std::string_view("replaced by another writer")));
    EXPECT_TRUE(platform::remove_file(folder / "stderr.log"));
}

TEST(FilesOnWindows, take_both_separators_in_a_path) {
    testing::ScratchFolder folder;
    ASSERT_TRUE(platform::create_folders(folder.path().wstring() + L"\\a/b\\c"));
    ASSERT_TRUE(platform::write_whole_file(folder.path().wstring() + L"/a\\b/c\\file.txt", std::string_view("x")));
    EXPECT_TRUE(platform::is_regular_file(folder / "a" / "b" / "c" / "file.txt"));
}

}  // namespace
}  // namespace larkspire::platform
