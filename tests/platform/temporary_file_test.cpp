/*
 * Tests temporary folders and WrittenFile on the real file system. create_temporary_folder must
 * give distinct, empty, prefixed folders directly under the system's temporary folder.
 * WrittenFile::create_new only makes files that do not exist yet; append calls accumulate, and
 * map_content maps all bytes written so far. The tests also check that a mapping stays readable
 * after its file object is gone, and that dropping both leaves the folder removable.
 */
#include "platform/temporary_file.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/files.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"

namespace larkspire::platform {
namespace {

using testing::read_text;
using testing::ScratchFolder;

// Views the text's bytes without copying them.
std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

// Copies the mapped bytes into a string for comparison.
std::string text_of(const MappedContent& content) {
    return {reinterpret_cast<const char*>(content.bytes().data()), content.bytes().size()};
}

TEST(TemporaryFolder, is_new_empty_and_named_with_the_prefix_in_the_system_temporary_folder) {
    auto first = create_temporary_folder("larkspire-test-temporary-");
    auto second = create_temporary_folder("larkspire-test-temporary-");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);
    for (const auto& folder : {*first, *second}) {
        // Both as folder paths: the system's may end in a separator.
        EXPECT_EQ((folder.parent_path() / "").lexically_normal(),
                  (std::filesystem::temp_directory_path() / "").lexically_normal());
        auto name = folder.filename().string();
        // The name is the prefix followed by exactly six more characters.
        EXPECT_EQ(name.size(), std::string_view("larkspire-test-temporary-").size() + 6) << name;
        EXPECT_TRUE(name.starts_with("larkspire-test-temporary-")) << name;
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        // Removes each folder so the test leaves nothing behind.
        EXPECT_TRUE(platform::remove_all(folder));
    }
}

TEST(WrittenFile, is_only_ever_a_new_file) {
    ScratchFolder folder;
    ASSERT_TRUE(write_whole_file(folder / "there", std::string_view("kept")));
    // An existing file is refused and left unchanged.
    EXPECT_FALSE(WrittenFile::create_new(folder / "there").has_value());
    EXPECT_EQ(read_text(folder / "there"), "kept");
    // A missing parent folder is not created.
    EXPECT_FALSE(WrittenFile::create_new(folder / "missing-folder" / "file").has_value());
}

TEST(WrittenFile, maps_everything_written_so_far_and_an_empty_file_as_no_bytes) {
    ScratchFolder folder;
    auto file = WrittenFile::create_new(folder / "download");
    ASSERT_TRUE(file.has_value());
    auto empty = file->map_content();
    ASSERT_TRUE(empty.has_value());
    // An empty file maps to zero bytes rather than failing.
    EXPECT_TRUE(empty->bytes().empty());

    ASSERT_TRUE(file->append(bytes_of("first ")));
    ASSERT_TRUE(file->append(bytes_of("")));
    // 3 MiB plus 7 bytes, so the content spans many pages and does not end on a page boundary.
    std::string large(3 * 1024 * 1024 + 7, 'x');
    ASSERT_TRUE(file->append(bytes_of(large)));
    ASSERT_TRUE(file->append(bytes_of(" last")));
    auto content = file->map_content();
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(text_of(*content), "first " + large + " last");

    // The mapping outlives the file's handle; once both are dropped the folder can go.
    file.reset();
    EXPECT_EQ(text_of(*content), "first " + large + " last");
    auto moved = std::move(*content);
    content.reset();
    // 11 is the length of "first " (6) plus " last" (5).
    EXPECT_EQ(moved.bytes().size(), large.size() + 11);
    EXPECT_EQ(read_text(folder / "download"), "first " + large + " last");
}

TEST(WrittenFile, lets_its_folder_be_removed_once_dropped) {
    auto folder = create_temporary_folder("larkspire-test-temporary-");
    ASSERT_TRUE(folder.has_value());
    {
        auto file = WrittenFile::create_new(*folder / "release.exe");
        ASSERT_TRUE(file.has_value());
        ASSERT_TRUE(file->append(bytes_of("MZ")));
        auto content = file->map_content();
        ASSERT_TRUE(content.has_value());
    }
    // Removal succeeds only if no handle or mapping inside the folder is left open.
    EXPECT_TRUE(platform::remove_all(*folder));
    EXPECT_FALSE(std::filesystem::exists(*folder));
}

}  // namespace
}  // namespace larkspire::platform
