// Folders and files below a root on Windows: opened one component at a time relative to its parent.
#include <gtest/gtest.h>

#include "platform/contained_folder.h"
#include "platform/files.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"

namespace larkspire::platform {
namespace {

using testing::ScratchFolder;

TEST(ContainedFolderOnWindows, makes_folders_and_files_below_the_root_only) {
    ScratchFolder scratch;
    auto root = ContainedFolder::open(scratch.path());
    ASSERT_TRUE(root);
    // The second component is UTF-8 bytes; the path read back at the end spells the same name
    // outside ASCII, so components are taken as UTF-8.
    const std::vector<std::string> folder = {"src", "gr\xC3\xBC\xC3\x9F"};
    ASSERT_TRUE(root->create_folders(folder));
    // Creating folders that already exist is not an error.
    ASSERT_TRUE(root->create_folders(folder));  // an existing folder is fine
    auto file = root->create_file(folder, "main.py");
    ASSERT_TRUE(file);
    const std::string_view text = "print('hi')\n";
    ASSERT_TRUE(file->write_all(std::as_bytes(std::span(text.data(), text.size()))));
    ASSERT_TRUE(file->finish());
    EXPECT_EQ(testing::read_text(scratch / "src" / u8"gr\u00fc\u00df" / "main.py"), text);

    for (const std::vector<std::string>& refused :
         std::vector<std::vector<std::string>>{{"a\\b"}, {"a/b"}, {""}, {"src", "gr\xC3\xBC\xC3\x9F", "main.py"}}) {
        EXPECT_FALSE(root->create_folders(refused)) << refused.back();
    }
    const std::vector<std::string> missing = {"missing"};
    const std::vector<std::string> top;
    EXPECT_FALSE(root->create_file(missing, "main.py"));
    EXPECT_FALSE(root->create_file(top, "src"));  // a folder is no file
    // A component that steps up to the parent is refused, and no file appears beside the scratch
    // folder.
    EXPECT_FALSE(root->create_file(top, "..\\escape.txt"));
    EXPECT_FALSE(platform::exists_following_links(scratch.path().parent_path() / "escape.txt"));
    // The root must be a folder, so opening a file as one fails.
    EXPECT_FALSE(ContainedFolder::open(scratch / "src" / u8"gr\u00fc\u00df" / "main.py"));
}

}  // namespace
}  // namespace larkspire::platform
