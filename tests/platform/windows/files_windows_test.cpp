// The error log's handle on Windows: shared for reading, writing and deleting, written through
// the handle itself.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "platform/files.h"
#include "platform/windows/nt_files.h"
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

// platform::remove_all on a thread of its own, waited for at most a minute. A removal that does not
// end by then ends this test program, since the thread cannot be stopped and would go on spinning.
bool remove_all_within_a_minute(const std::filesystem::path& path) {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([path, done] { done->set_value(platform::remove_all(path)); }).detach();
    if (result.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        std::fprintf(stderr, "platform::remove_all(%ls) did not end within a minute\n", path.c_str());
        std::_Exit(1);
    }
    return result.get();
}

// A folder as an older version's unpacking left it: names made through NT calls exactly as the
// archive gave them, which the Win32 path rules would rewrite (a trailing "." or " ") or take for
// a device.
class OddlyNamedTree : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::create_folders(tree));
        UniqueHandle root(CreateFileW(tree.c_str(),
                                      FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        ASSERT_TRUE(root.is_open());
        make(root.get(), L"notes.", Kind::File);
        make(root.get(), L"trailing ", Kind::File);
        make(root.get(), L"CON", Kind::File);
        UniqueHandle docs = make(root.get(), L"docs ", Kind::Folder);
        make(docs.get(), L"readme.txt", Kind::File);
        UniqueHandle pkg = make(root.get(), L"pkg", Kind::Folder);
        make(pkg.get(), L"aux.py", Kind::File);
        UniqueHandle deep = make(pkg.get(), L"deep.", Kind::Folder);
        make(deep.get(), L"nul", Kind::File);
    }

    enum class Kind { File, Folder };
    UniqueHandle make(HANDLE parent, std::wstring_view name, Kind kind) {
        UniqueHandle made = open_relative_as_given(
            parent, name, FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_TRAVERSE | GENERIC_WRITE,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_CREATE,
            kind == Kind::Folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
        EXPECT_TRUE(made.is_open()) << "could not make \"" << std::filesystem::path(name).string() << "\"";
        return made;
    }

    testing::ScratchFolder scratch;
    std::filesystem::path tree = scratch / "old";
};

TEST_F(OddlyNamedTree, is_removed_whole_by_the_names_its_folders_list) {
    EXPECT_TRUE(remove_all_within_a_minute(tree));
    EXPECT_FALSE(platform::exists_following_links(tree));
}

TEST_F(OddlyNamedTree, an_entry_held_open_without_delete_sharing_fails_the_removal_at_once) {
    UniqueHandle held(CreateFileW((tree / "pkg" / "held.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.is_open());
    EXPECT_FALSE(remove_all_within_a_minute(tree));
    held.reset();
    EXPECT_TRUE(remove_all_within_a_minute(tree));
    EXPECT_FALSE(platform::exists_following_links(tree));
}

// Marked for deletion, such an entry stays listed until the other handle closes, unless the system
// takes its name at once (POSIX semantics, which Wine lacks).
TEST_F(OddlyNamedTree, an_entry_held_open_with_delete_sharing_ends_the_removal_with_the_truth) {
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "an empty folder" : "a file");
        // Made anew for the second case (the first removes the tree); never left for the scratch
        // folder's own removal, which cannot reach its names.
        if (folder) SetUp();
        ASSERT_TRUE(platform::create_folders(tree / "pkg" / "empty"));
        const std::filesystem::path held_path = tree / "pkg" / (folder ? "empty" : "held.txt");
        UniqueHandle held(CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                      folder ? OPEN_EXISTING : CREATE_ALWAYS,
                                      folder ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held.is_open());
        const bool removed = remove_all_within_a_minute(tree);
        EXPECT_EQ(removed, !platform::exists_following_links(tree));
        held.reset();
        EXPECT_TRUE(remove_all_within_a_minute(tree));
        EXPECT_FALSE(platform::exists_following_links(tree));
    }
}

}  // namespace
}  // namespace larkspire::platform
