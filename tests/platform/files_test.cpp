/*
 * Checks the portable file helpers by the true or false each one reports, with every test working
 * in its own ScratchFolder. Each test first builds its fixture with write_whole_file and
 * create_folders, so those two helpers carry the checks on kind and existence, removal, creation,
 * whole-file writes, the OutputFile handle and the FileLock modes. A missing path, a folder where
 * a file is wanted, or a file where a folder is wanted must come back as false.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "testing/file_text.h"
#include "testing/scratch_folder.h"

namespace larkspire::platform {
namespace {

using testing::read_text;
using testing::ScratchFolder;

// The case "file/below-a-file" treats a regular file as a folder, and that must count as neither
// regular nor existing.
TEST(Files, tell_regular_files_and_existence) {
    ScratchFolder folder;
    ASSERT_TRUE(platform::write_whole_file(folder / "file", std::string_view("x")));
    ASSERT_TRUE(platform::create_folders(folder / "folder"));
    struct Case {
        const char* name;
        bool regular;
        bool exists;
    };
    for (const auto& c : std::vector<Case>{{"file", true, true},
                                           {"folder", false, true},
                                           {"missing", false, false},
                                           {"file/below-a-file", false, false}}) {
        // Each case streams its name into the failure message, so a failing row names itself.
        EXPECT_EQ(platform::is_regular_file(folder / c.name), c.regular) << c.name;
        EXPECT_EQ(platform::exists_following_links(folder / c.name), c.exists) << c.name;
    }
}

TEST(Files, remove_all_takes_a_tree_and_accepts_a_missing_path) {
    ScratchFolder folder;
    ASSERT_TRUE(platform::create_folders(folder / "tree" / "below"));
    ASSERT_TRUE(platform::write_whole_file(folder / "tree" / "below" / "file", std::string_view("x")));
    // A two-level tree with a file at the bottom goes in one call.
    EXPECT_TRUE(platform::remove_all(folder / "tree"));
    EXPECT_FALSE(platform::exists_following_links(folder / "tree"));
    // A missing path still reports success, so the call can be used to make sure a path is absent.
    EXPECT_TRUE(platform::remove_all(folder / "missing"));
}

TEST(Files, create_folders_makes_missing_parents_and_accepts_an_existing_folder) {
    ScratchFolder folder;
    EXPECT_TRUE(platform::create_folders(folder / "a" / "b" / "c"));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a" / "b" / "c"));
    // Creating a folder that already exists succeeds.
    EXPECT_TRUE(platform::create_folders(folder / "a" / "b"));
    ASSERT_TRUE(platform::write_whole_file(folder / "file", std::string_view("x")));
    // A regular file in the way fails, and a path below that file fails too, since its parent
    // can't be a folder.
    EXPECT_FALSE(platform::create_folders(folder / "file"));
    EXPECT_FALSE(platform::create_folders(folder / "file" / "below"));
}

TEST(Files, remove_file_reports_an_absent_file_or_a_folder_as_failure) {
    ScratchFolder folder;
    ASSERT_TRUE(platform::write_whole_file(folder / "file", std::string_view("x")));
    ASSERT_TRUE(platform::create_folders(folder / "folder"));
    EXPECT_TRUE(platform::remove_file(folder / "file"));
    EXPECT_FALSE(platform::exists_following_links(folder / "file"));
    // Removing the same file a second time reports false, unlike remove_all on a missing path.
    EXPECT_FALSE(platform::remove_file(folder / "file"));
    // remove_file refuses a folder rather than removing it.
    EXPECT_FALSE(platform::remove_file(folder / "folder"));
}

TEST(Files, write_whole_file_replaces_the_content_byte_for_byte) {
    ScratchFolder folder;
    const auto path = folder / "data";
    // The first content is longer than the next one, so a write that did not truncate would leave
    // trailing bytes after the 5 new ones.
    ASSERT_TRUE(platform::write_whole_file(path, std::string_view("a much longer first content\r\n")));
    // The explicit length 5 keeps the leading NUL byte, and the CR LF pair would show any newline
    // translation.
    const std::string binary("\0\xff\r\n\xc3", 5);
    // This exercises the byte-span overload, where the other writes use string_view.
    ASSERT_TRUE(platform::write_whole_file(path, std::as_bytes(std::span(binary.data(), binary.size()))));
    EXPECT_EQ(read_text(path), binary);
    // An empty view must leave a zero-length file, not the old content.
    ASSERT_TRUE(platform::write_whole_file(path, std::string_view()));
    EXPECT_EQ(read_text(path), "");
}

TEST(Files, write_whole_file_fails_where_it_cannot_write) {
    ScratchFolder folder;
    ASSERT_TRUE(platform::create_folders(folder / "folder"));
    // write_whole_file does not create a missing parent folder.
    EXPECT_FALSE(platform::write_whole_file(folder / "missing" / "data", std::string_view("x")));
    EXPECT_FALSE(platform::write_whole_file(folder / "folder", std::string_view("x")));
}

TEST(OutputFile, empties_an_existing_file_and_creates_a_new_one) {
    ScratchFolder folder;
    ASSERT_TRUE(platform::write_whole_file(folder / "old", std::string_view("old content")));
    // The file is emptied as soon as it is opened, before anything is written.
    auto old = OutputFile::create_or_truncate(folder / "old");
    ASSERT_TRUE(old);
    EXPECT_EQ(read_text(folder / "old"), "");
    auto created = OutputFile::create_or_truncate(folder / "new");
    ASSERT_TRUE(created);
    // -1 is the value for holding no handle, as the next test relies on.
    EXPECT_NE(created->native_handle(), -1);
    EXPECT_TRUE(platform::is_regular_file(folder / "new"));
    EXPECT_FALSE(OutputFile::create_or_truncate(folder / "missing" / "file"));
}

// After the move the source reports -1, so only the new object carries the handle.
TEST(OutputFile, hands_its_handle_on_when_moved) {
    ScratchFolder folder;
    auto file = OutputFile::create_or_truncate(folder / "file");
    ASSERT_TRUE(file);
    const auto handle = file->native_handle();
    OutputFile moved = std::move(*file);
    EXPECT_EQ(moved.native_handle(), handle);
    EXPECT_EQ(file->native_handle(), -1);
}

// Several shares of one lock file can coexist, an alone hold succeeds only when no share or alone
// hold exists, and reset drops a hold.
TEST(FileLock, is_shared_by_many_and_taken_alone_only_when_nobody_holds_it) {
    ScratchFolder folder;
    const auto path = folder / "run.lock";
    {
        auto first = FileLock::hold_shared(path);
        auto second = FileLock::hold_shared(path);
        ASSERT_TRUE(first && second) << "shares of one lock";
        EXPECT_FALSE(FileLock::hold_alone_if_free(path)) << "while two share it";
        // The lock stays taken after only one of the two shares is dropped.
        first.reset();
        EXPECT_FALSE(FileLock::hold_alone_if_free(path)) << "while one shares it";
    }
    // The scope above has ended, so the second share is gone as well.
    auto alone = FileLock::hold_alone_if_free(path);
    ASSERT_TRUE(alone) << "once every share is dropped";
    EXPECT_FALSE(FileLock::hold_alone_if_free(path)) << "while it is held alone";
    alone.reset();
    EXPECT_TRUE(FileLock::hold_alone_if_free(path)) << "once it is free again";
    // Releasing the lock does not delete its file.
    EXPECT_TRUE(platform::is_regular_file(path)) << "the file stays";
    // hold_shared creates no missing folders.
    EXPECT_FALSE(FileLock::hold_shared(folder / "missing" / "run.lock")) << "in a folder that is not there";
}

}  // namespace
}  // namespace larkspire::platform
