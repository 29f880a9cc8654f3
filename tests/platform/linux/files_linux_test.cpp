// Files on Linux: links, permissions, modes and devices.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "platform/files.h"
#include "platform/temporary_file.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"

namespace larkspire::platform {
namespace {

using testing::read_text;
using testing::ScratchFolder;

// A folder with one regular file, one folder, a link to each and a dangling link.
class FileKinds : public ::testing::Test {
protected:
    // The links use absolute targets; "dangling" points at a name that is never created.
    void SetUp() override {
        ASSERT_TRUE(platform::write_whole_file(folder / "file", std::string_view("x")));
        ASSERT_TRUE(platform::create_folders(folder / "folder"));
        std::filesystem::create_symlink(folder / "file", folder / "link-to-file");
        std::filesystem::create_symlink(folder / "folder", folder / "link-to-folder");
        std::filesystem::create_symlink(folder / "missing", folder / "dangling");
    }
    ScratchFolder folder;
};

// Both queries look through links: the file link is regular, the folder link exists but is not
// regular, and the dangling link is neither.
TEST_F(FileKinds, tell_regular_files_and_existence_through_links) {
    struct Case {
        const char* name;
        bool regular;
        bool exists;
    };
    for (const auto& c :
         std::vector<Case>{{"link-to-file", true, true}, {"link-to-folder", false, true}, {"dangling", false, false}}) {
        EXPECT_EQ(platform::is_regular_file(folder / c.name), c.regular) << c.name;
        EXPECT_EQ(platform::exists_following_links(folder / c.name), c.exists) << c.name;
    }
}

TEST_F(FileKinds, remove_all_takes_a_link_but_not_what_it_points_to) {
    // Only the link goes; the folder it points to remains.
    EXPECT_TRUE(platform::remove_all(folder / "link-to-folder"));
    EXPECT_TRUE(platform::exists_following_links(folder / "folder"));
    // Removing the whole scratch folder, links included, must then succeed.
    EXPECT_TRUE(platform::remove_all(folder.path()));
    EXPECT_FALSE(platform::exists_following_links(folder.path()));
}

// Holds this process to a few open descriptors for one test.
class DescriptorLimit {
public:
    // Only the soft limit is lowered, and the hard limit is kept, which lets the destructor raise
    // it back; the return values are not checked.
    explicit DescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &previous_);
        rlimit lowered = previous_;
        lowered.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit previous_{};
};

// The tree is 1100 levels of "d"; every 100th level holds a file, a link outside the tree and a
// side branch. Under a limit of 64 descriptors, a removal that kept one open per level would run
// out.
TEST(FilesOnLinux, remove_all_needs_no_descriptor_per_level_and_follows_no_link) {
    ScratchFolder folder;
    ASSERT_TRUE(platform::create_folders(folder / "outside"));
    ASSERT_TRUE(platform::write_whole_file(folder / "outside" / "kept", std::string_view("kept")));
    const std::filesystem::path root = folder / "package";
    std::filesystem::path deep = root;
    for (int level = 0; level < 1100; ++level) {
        deep /= "d";
        if (level % 100 == 0) {
            // The levels in between come into being as the missing parents of these calls.
            ASSERT_TRUE(platform::create_folders(deep));
            ASSERT_TRUE(platform::write_whole_file(deep / "file", std::string_view("x")));
            std::filesystem::create_symlink(folder / "outside", deep / "link-to-outside");
            ASSERT_TRUE(platform::create_folders(deep / "side" / "branch"));
        }
    }
    ASSERT_TRUE(platform::create_folders(deep));
    ASSERT_TRUE(platform::write_whole_file(deep / "deepest", std::string_view("x")));
    {
        DescriptorLimit limit(64);
        EXPECT_TRUE(platform::remove_all(root));
    }
    // symlink_status makes a leftover link at the root count as existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root)));
    // The untouched file shows that the links inside the tree were not followed.
    EXPECT_EQ(read_text(folder / "outside" / "kept"), "kept");
}

TEST(FilesOnLinux, write_whole_file_fails_in_a_folder_without_write_permission) {
    ScratchFolder folder;
    ASSERT_TRUE(platform::create_folders(folder / "folder"));
    // Because root bypasses the permission bits, the check runs only for other users.
    if (::geteuid() != 0) {  // root writes through permissions
        std::filesystem::permissions(folder / "folder",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_FALSE(platform::write_whole_file(folder / "folder" / "data", std::string_view("x")));
    }
}

TEST(FilesOnLinux, write_whole_file_fails_when_the_device_is_full) {
    if (!platform::exists_following_links("/dev/full")) GTEST_FAIL() << "no /dev/full on this system";
    // Every write to /dev/full fails with no space left, and that failure must be reported.
    EXPECT_FALSE(platform::write_whole_file("/dev/full", std::string_view("x")));
}

TEST(OutputFileOnLinux, creates_a_file_with_mode_0644_and_writes_through_its_descriptor) {
    ScratchFolder folder;
    // Under umask 022, a requested mode of either 0666 or 0644 ends up as 0644; the old umask is
    // put back at once.
    const mode_t previous = ::umask(022);
    auto created = OutputFile::create_or_truncate(folder / "new");
    ::umask(previous);
    ASSERT_TRUE(created);
    struct stat status {};
    ASSERT_EQ(::stat((folder / "new").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    const std::string_view text = "written through the descriptor";
    // The raw descriptor accepts write(2), and its bytes can be read back through the path.
    EXPECT_EQ(::write(static_cast<int>(created->native_handle()), text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    EXPECT_EQ(read_text(folder / "new"), text);
}

TEST(TemporaryFileOnLinux, keeps_folder_and_file_to_this_user_whatever_the_umask) {
    // With umask 0 nothing is masked, so 0700 and 0600 must come from the modes the helpers
    // request.
    const mode_t previous = ::umask(0);
    auto folder = create_temporary_folder("larkspire-test-temporary-");
    // The file is only attempted when the folder was made.
    auto file = folder ? WrittenFile::create_new(*folder / "download") : std::nullopt;
    ::umask(previous);
    ASSERT_TRUE(folder.has_value());
    ASSERT_TRUE(file.has_value());
    struct stat status {};
    ASSERT_EQ(::stat(folder->c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((*folder / "download").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // The file object is dropped before the folder is removed.
    file.reset();
    EXPECT_TRUE(platform::remove_all(*folder));
}

}  // namespace
}  // namespace larkspire::platform
