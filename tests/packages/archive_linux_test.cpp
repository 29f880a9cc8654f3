// Extraction cases that need what only Linux gives the tests: symbolic links and a FIFO inside the
// package folder, Info-ZIP's zip tool run through the shell, file modes that lock a folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "packages/archive.h"
#include "packages/support/extraction_fixture.h"
#include "packages/support/zip_writer.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"

namespace larkspire::packages {
namespace {

namespace fs = std::filesystem;
using testing::Extraction;
using testing::listing;
using testing::mixed_text;
using testing::read_text;
using testing::write_zip;
using testing::ZipEntrySpec;

// The package folder holds a link to a folder outside, a link to a file outside, a dangling link
// and a FIFO; any entry reaching through them must be refused. Opening the FIFO for writing would
// block with no reader, so a wrong extraction hangs instead of failing.
TEST_F(Extraction, links_inside_the_package_folder_are_never_followed) {
    const fs::path outside = scratch / "outside";
    fs::create_directory(outside);
    write_file(outside / "victim.txt", "untouched");
    fs::create_directory_symlink(outside, package_folder / "linked_folder");
    fs::create_symlink(outside / "victim.txt", package_folder / "linked_file");
    fs::create_symlink(outside / "absent.txt", package_folder / "dangling");
    ASSERT_EQ(mkfifo((package_folder / "fifo").c_str(), 0600), 0);

    const std::vector<ZipEntrySpec> entries = {
        {"linked_folder/new.txt", "x"}, {"linked_folder/sub/new.txt", "x"},
        {"linked_folder/sub/", ""},     {"linked_folder/victim.txt", "overwritten"},
        {"linked_file", "overwritten"}, {"dangling", "created"},
        {"fifo", "blocked?"},
    };
    // Each entry goes into its own archive, so one refusal cannot hide another entry's outcome.
    for (const auto& entry : entries)
        EXPECT_EQ(extract(write_zip({entry})), fail(messages::package_damaged)) << entry.name;
    // The outside folder keeps only its file, unchanged, so nothing was created or written through
    // a link.
    EXPECT_EQ(listing(outside), (std::set<std::string>{"victim.txt"}));
    EXPECT_EQ(read_text(outside / "victim.txt"), "untouched");
}

TEST_F(Extraction, a_symbolic_link_entry_becomes_a_file_holding_its_target) {
    // Info-ZIP marks links by Unix mode bits in the external attributes, which are not applied.
    const fs::path tree = scratch / "tree";
    fs::create_directory(tree);
    write_file(tree / "real.txt", "real");
    // The target climbs out of any folder, so applying it as a link would point outside the
    // package.
    fs::create_symlink("../../../etc/passwd", tree / "link");
    const fs::path archive_path = scratch / "links.zip";
    const std::string command =
        "cd '" + tree.string() + "' && zip -q -y -X '" + archive_path.string() + "' real.txt link";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string archive = read_text(archive_path);
    ASSERT_EQ(extract_package(std::as_bytes(std::span(archive)), package_folder), Result<void>{});
    // The entry's data is the link's target text, so it lands as a regular file holding that text.
    EXPECT_FALSE(fs::is_symlink(package_folder / "link"));
    EXPECT_EQ(read_text(package_folder / "link"), "../../../etc/passwd");
}

// Archives as the system's Info-ZIP zip writes them: plain, stored, ZIP64, streamed with data descriptors.
TEST_F(Extraction, archives_made_by_the_zip_tool_unpack_to_the_same_tree) {
    const fs::path tree = scratch / "tree";
    fs::create_directories(tree / "pkg/sub/deeper");
    // An empty folder with a blank in its name, which must survive as a folder entry.
    fs::create_directories(tree / "empty folder");
    write_file(tree / "pyproject.toml", "[project]\nname = \"demo\"\n");
    write_file(tree / "pkg/sub/text.txt", mixed_text(300000));
    std::string noise(100000, '\0');
    std::uint32_t state = 12345;
    // A linear congruential generator seeded with 12345 fills the noise with the top eight bits of
    // each state, giving data that hardly compresses.
    for (char& c : noise) c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
    write_file(tree / "pkg/sub/deeper/noise.bin", noise);
    // Info-ZIP stores the bytes of a non-ASCII name without the UTF-8 flag or a Unicode Path field,
    // so the name reads as code page 437.
    const std::string umlaut_name = "grün ß.txt";
    const std::string umlaut_read_as_cp437 = "gr├╝n ├ƒ.txt";
    write_file(tree / umlaut_name, "umlaut");
    // The expected tree is the source tree with the umlaut name swapped for its code page 437
    // reading.
    auto expected_names = listing(tree);
    expected_names.erase(umlaut_name);
    expected_names.insert(umlaut_read_as_cp437);

    // -r recurses, -0 stores without compression, -fz forces ZIP64 records and -9 compresses the
    // most.
    for (const std::string options : {"-r", "-r -0", "-r -fz", "-r -9"}) {
        const fs::path archive_path = scratch / "tool.zip";
        // zip adds to an existing archive, so the previous option's archive is removed first.
        fs::remove(archive_path);
        const std::string command =
            "cd '" + tree.string() + "' && zip -q -X " + options + " '" + archive_path.string() + "' .";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string archive = read_text(archive_path);
        // Each option unpacks into a fresh folder, which extract_task creates again.
        fs::remove_all(package_folder);
        ASSERT_EQ(extract_task(std::vector<std::byte>(std::as_bytes(std::span(archive)).begin(),
                                                      std::as_bytes(std::span(archive)).end()),
                               package_folder),
                  Result<void>{})
            << options;
        EXPECT_EQ(listing(package_folder), expected_names) << options;
        for (const auto& relative : listing(tree)) {
            // Only regular files are compared by content; the umlaut file is checked under its
            // decoded name.
            if (fs::is_regular_file(tree / relative) && relative != umlaut_name) {
                EXPECT_EQ(read_text(package_folder / relative), read_text(tree / relative)) << relative;
            }
        }
        EXPECT_EQ(read_text(package_folder / umlaut_read_as_cp437), "umlaut");
    }

    const fs::path streamed = scratch / "streamed.zip";
    // zip - - reads the data from standard input and writes the archive to standard output; the
    // entry is named "-".
    const std::string command = "printf 'from a pipe\\n' | zip -q - - > '" + streamed.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string archive = read_text(streamed);
    ASSERT_EQ(extract_package(std::as_bytes(std::span(archive)), package_folder), Result<void>{});
    EXPECT_EQ(read_text(package_folder / "-"), "from a pipe\n");
}

TEST(ExtractTask, a_folder_without_write_permission_is_reported_as_no_write_access) {
    larkspire::testing::ScratchFolder scratch;
    // Root writes into any folder: there the case cannot be made.
    if (geteuid() != 0) {
        fs::create_directory(scratch / "locked");
        fs::permissions(scratch / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        // Creating locked/pkg fails before the empty archive is looked at, so the folder error
        // wins over damage.
        EXPECT_EQ(extract_task({}, scratch / "locked/pkg"), fail(messages::data_folder_not_writable));
    }
}

}  // namespace
}  // namespace larkspire::packages
