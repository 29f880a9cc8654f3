/*
 * Tests extraction of ZIP archives built in memory by write_zip from ZipEntrySpec records, mostly
 * through the Extraction fixture's extract and fail, which compare Result<void> values. They cover
 * how entry names map to paths and which names are refused, the size limit on declared and on
 * written bytes, damaged archives, the order in which an entry's checks run, and how extract_task
 * creates the package folder. outside_package against expected_outside checks that nothing changed
 * beside the package folder.
 */
#include "packages/archive.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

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

TEST_F(Extraction, writes_every_entry_under_its_relative_path) {
    const std::string big = mixed_text(200000);
    // The same 200000 bytes go in once stored and once deflated, and a name with backslashes must
    // become nested folders.
    ASSERT_EQ(extract(write_zip({
                  {"pyproject.toml", "[project]\nname = \"x\"\n"},
                  {"src/", ""},
                  {"src/app/main.py", "print('hi')\n"},
                  {"data/big.txt", big, testing::zip_stored},
                  {"data/big.deflated", big},
                  {"empty.txt", ""},
                  {"win\\style\\name.txt", "backslashes separate"},
              })),
              Result<void>{});
    // The listing holds every folder on the way to a file, such as src/app and win/style, not only
    // the folders named by entries.
    EXPECT_EQ(listing(package_folder),
              (std::set<std::string>{"pyproject.toml", "src", "src/app", "src/app/main.py", "data", "data/big.txt",
                                     "data/big.deflated", "empty.txt", "win", "win/style", "win/style/name.txt"}));
    EXPECT_EQ(read_text(package_folder / "src/app/main.py"), "print('hi')\n");
    EXPECT_EQ(read_text(package_folder / "data/big.txt"), big);
    EXPECT_EQ(read_text(package_folder / "data/big.deflated"), big);
    EXPECT_EQ(read_text(package_folder / "win/style/name.txt"), "backslashes separate");
    EXPECT_EQ(outside_package(), expected_outside());
}

TEST_F(Extraction, an_archive_without_entries_leaves_the_folder_empty) {
    // An archive with no entries succeeds and writes nothing.
    EXPECT_EQ(extract(write_zip({})), Result<void>{});
    EXPECT_TRUE(fs::is_empty(package_folder));
}

TEST_F(Extraction, names_ending_in_a_separator_are_folders_whatever_else) {
    // A trailing slash or backslash makes a folder even when the entry carries data; "./" names
    // the package folder itself and adds nothing.
    ASSERT_EQ(extract(write_zip({{"a/", ""}, {"b\\", ""}, {"c/d\\", "content is ignored"}, {"./", ""}})),
              Result<void>{});
    EXPECT_TRUE(fs::is_directory(package_folder / "a"));
    EXPECT_TRUE(fs::is_directory(package_folder / "b"));
    EXPECT_TRUE(fs::is_directory(package_folder / "c/d"));
}

TEST_F(Extraction, unsafe_names_are_refused_and_nothing_lands_outside_the_package_folder) {
    // Parent escapes with either separator, absolute and drive paths, UNC and device paths, and
    // embedded NULs. The explicit lengths 19 and 9 keep each NUL inside the string instead of
    // ending it there.
    const std::string names[] = {
        "../escape.txt",
        "..\\escape.txt",
        "..",
        "../",
        "a/../../escape.txt",
        "a\\..\\..\\escape.txt",
        "a/./../b/../../escape.txt",
        "/escape.txt",
        "\\escape.txt",
        "/tmp/escape.txt",
        "C:escape.txt",
        "C:\\escape.txt",
        "c:/escape.txt",
        "\\\\server\\share\\escape.txt",
        "//server/share/escape.txt",
        "\\\\?\\C:\\escape.txt",
        "\\\\.\\device",
        std::string("a\0/../../escape.txt", 19),
        std::string("fine\0.txt", 9),
    };
    // Each name is refused as a file entry, as a folder entry, and by safe_entry_components
    // directly.
    for (const std::string& name : names) {
        EXPECT_EQ(extract(write_zip({{name, "x"}})), fail(messages::package_damaged)) << name;
        EXPECT_EQ(extract(write_zip({{name + "/", ""}})), fail(messages::package_damaged)) << name;
        EXPECT_FALSE(safe_entry_components(name).has_value()) << name;
    }
    EXPECT_TRUE(fs::is_empty(package_folder));
    EXPECT_EQ(outside_package(), expected_outside());
}

TEST_F(Extraction, dot_components_that_stay_inside_are_resolved_within_the_folder) {
    ASSERT_EQ(extract(write_zip({{"a/../b.txt", "b"}, {"./c.txt", "c"}, {"x/y/../../z/./w.txt", "w"}})),
              Result<void>{});
    EXPECT_EQ(listing(package_folder), (std::set<std::string>{"b.txt", "c.txt", "z", "z/w.txt"}));
    EXPECT_EQ(read_text(package_folder / "b.txt"), "b");
    EXPECT_EQ(outside_package(), expected_outside());
}

TEST(SafeEntryComponents, splits_at_both_separators_and_resolves_dots) {
    using Components = std::vector<std::string>;
    EXPECT_EQ(safe_entry_components("a/b\\c"), (Components{"a", "b", "c"}));
    // Empty components from doubled or trailing separators are dropped.
    EXPECT_EQ(safe_entry_components("a//b///"), (Components{"a", "b"}));
    EXPECT_EQ(safe_entry_components("a/../b"), (Components{"b"}));
    EXPECT_EQ(safe_entry_components("./a/."), (Components{"a"}));
    // A name that resolves to the package folder itself gives an empty list, which is a value and
    // not a refusal.
    EXPECT_EQ(safe_entry_components("a/.."), Components{});
    EXPECT_EQ(safe_entry_components(""), Components{});
    // Dots that are not a whole component form an ordinary name.
    EXPECT_EQ(safe_entry_components("...x").value(), Components{"...x"});
}

// Windows would drop a trailing dot or blank, open a device, or write an alternate data stream,
// so such an entry could be unpacked there through NT calls but never removed again.
TEST_F(Extraction, names_that_windows_rewrites_or_cannot_reach_are_damage_on_every_system) {
    // Trailing dots or blanks in any component, reserved device names in any case and with any
    // extension, and names holding a colon.
    const std::vector<std::string> refused = {
        "notes.",
        "docs /readme.txt",
        "pkg/aux.py",
        "a./b.txt",
        "trailing blank ",
        "...",
        "  ",
        "CON",
        "con.txt",
        "Prn.tar.gz",
        "src/NUL",
        "nul .txt",
        "AUX/inner.txt",
        "com1",
        "COM9.log",
        "lpt5",
        "LPT9.py",
        "COM\xC2\xB9",
        "lpt\xC2\xB2.txt",
        "COM\xC2\xB3",
        "file:stream",
        "file.txt::$DATA",
        "dir:x/y.txt",
        "ab:c",
        "1:x",
    };
    // Stored as UTF-8 names, so each reaches the rule as written here.
    auto archive_of = [](const std::string& name) {
        // The UTF-8 flag keeps the bytes from being read as code page 437.
        return write_zip({{.name = name, .content = "x", .flags = testing::zip_flag_utf8}});
    };
    for (const std::string& name : refused) {
        EXPECT_FALSE(safe_entry_components(name).has_value()) << name;
        EXPECT_EQ(extract(archive_of(name)), fail(messages::package_damaged)) << name;
        EXPECT_EQ(extract(archive_of(name + "/")), fail(messages::package_damaged)) << name;
        // A refused name leaves nothing behind, not even a folder.
        EXPECT_TRUE(fs::is_empty(package_folder)) << name;
    }
    // The rule meets the decoded name: code page 437's 0xFD is "²".
    EXPECT_EQ(extract(write_zip({{"LPT\xFD", "x"}})), fail(messages::package_damaged));
    // Only the refused entry's own work is left undone: nothing of it, not even its folder.
    EXPECT_EQ(extract(write_zip({{"first.txt", "1"}, {"pkg/aux.py", "x"}, {"later.txt", "2"}})),
              fail(messages::package_damaged));
    // first.txt was written, pkg was never created for the refused entry, and later.txt was not
    // reached, so extraction stops at the first refusal.
    EXPECT_EQ(listing(package_folder), (std::set<std::string>{"first.txt"}));

    // Names that merely look alike are ordinary names.
    const std::vector<std::string> accepted = {
        "console.py", "auxiliary/x.txt", "nul-device.txt",  "com0",    "COM10",
        "lpt",        "LPT0.txt",        "con_fig",         ".hidden", "a.b/c.txt",
        " leading",   "COM\xC2\xB4",     "aux/../fine.txt",
    };
    // Each accepted name unpacks into a fresh folder. "aux/../fine.txt" shows that a component
    // removed by ".." is not judged.
    for (const std::string& name : accepted) {
        EXPECT_TRUE(safe_entry_components(name).has_value()) << name;
        fs::remove_all(package_folder);
        fs::create_directories(package_folder);
        EXPECT_EQ(extract(archive_of(name)), Result<void>{}) << name;
    }
}

TEST_F(Extraction, declared_sizes_may_add_up_to_exactly_the_limit) {
    // (limit - 100) + 60 + 40 is exactly the limit; the size a folder entry declares counts too.
    ASSERT_EQ(extract(write_zip({{.name = "a", .content = "a", .uncompressed_size = unpacked_limit - 100},
                                 {.name = "dir/", .uncompressed_size = 60},
                                 {.name = "b", .content = "b", .uncompressed_size = 40}})),
              Result<void>{});
    EXPECT_EQ(read_text(package_folder / "b"), "b");
}

TEST_F(Extraction, the_entry_that_crosses_the_limit_fails_before_anything_of_it_is_written) {
    // With 41 the running total is limit + 1 at b, so b fails before any of it is written and c is
    // never reached.
    EXPECT_EQ(extract(write_zip({{.name = "a", .content = "a", .uncompressed_size = unpacked_limit - 100},
                                 {.name = "dir/", .uncompressed_size = 60},
                                 {.name = "b", .content = "b", .uncompressed_size = 41},
                                 {"c", "c"}})),
              fail(messages::package_too_large));
    EXPECT_EQ(listing(package_folder), (std::set<std::string>{"a", "dir"}));
}

TEST_F(Extraction, the_total_of_declared_sizes_never_wraps_around) {
    // The whole 64-bit range is over the limit by itself.
    EXPECT_EQ(extract(write_zip({{.name = "huge", .content = "x", .uncompressed_size = 0xFFFFFFFFFFFFFFFFull}})),
              fail(messages::package_too_large));
    // Two sizes of 2^63 add up to 2^64, which wraps to 0 in 64 bits; the folder staying empty
    // shows that the first one already fails.
    EXPECT_EQ(extract(write_zip({{.name = "a", .content = "a", .uncompressed_size = 1ull << 63},
                                 {.name = "b", .content = "b", .uncompressed_size = 1ull << 63},
                                 {"c", "c"}})),
              fail(messages::package_too_large));
    EXPECT_TRUE(fs::is_empty(package_folder));
}

TEST_F(Extraction, checks_run_in_the_order_open_name_size) {
    const std::uint64_t too_large = unpacked_limit + 1;
    // Each of these entries is unreadable (methods 12 and 14, the encrypted flag, a zeroed local
    // signature), and also has a bad name and a size over the limit, yet reports damage.
    const ZipEntrySpec unreadable[] = {
        {.name = "../x", .content = "x", .method = 12, .uncompressed_size = too_large},
        {.name = "../x", .content = "x", .method = 14, .uncompressed_size = too_large},
        {.name = "../x", .content = "x", .flags = testing::zip_flag_encrypted, .uncompressed_size = too_large},
        {.name = "../x", .content = "x", .uncompressed_size = too_large, .local_signature = 0},
    };
    for (const auto& entry : unreadable) EXPECT_EQ(extract(write_zip({entry})), fail(messages::package_damaged));
    // A bad name with a size over the limit also reports damage; only a good name reaches the size
    // check.
    EXPECT_EQ(extract(write_zip({{.name = "/x", .content = "x", .uncompressed_size = too_large}})),
              fail(messages::package_damaged));
    EXPECT_EQ(extract(write_zip({{.name = "x", .content = "x", .uncompressed_size = too_large}})),
              fail(messages::package_too_large));
    EXPECT_TRUE(fs::is_empty(package_folder));
}

TEST_F(Extraction, a_crc_mismatch_fails_after_the_file_is_written_completely) {
    const std::string content = mixed_text(50000);
    // Flipping one bit of the CRC makes bad.txt fail its check only after all its bytes are on
    // disk; never.txt is not reached.
    EXPECT_EQ(extract(write_zip({{"ok.txt", "ok"},
                                 {.name = "bad.txt", .content = content, .crc32 = testing::crc32_of(content) ^ 4u},
                                 {"never.txt", "n"}})),
              fail(messages::package_damaged));
    EXPECT_EQ(read_text(package_folder / "bad.txt"), content);
    EXPECT_EQ(listing(package_folder), (std::set<std::string>{"ok.txt", "bad.txt"}));
}

TEST_F(Extraction, damaged_archives_fail_and_write_nothing) {
    auto cut = write_zip({{"a.txt", mixed_text(1000)}});
    cut.resize(cut.size() / 2);
    const std::string text = "this is no zip archive";
    // Empty input, plain text, an archive cut in half, a second disk, a central count of 3 for one
    // entry, and a rejected Unicode Path extra field.
    const std::vector<std::vector<std::byte>> archives = {
        {},
        std::vector<std::byte>(reinterpret_cast<const std::byte*>(text.data()),
                               reinterpret_cast<const std::byte*>(text.data() + text.size())),
        cut,
        write_zip({{"a", "a"}}, {.disk_number = 2}),
        write_zip({{"a", "a"}}, {.entry_count = 3}),
        write_zip({{.name = "a", .content = "a", .central_extra = testing::unicode_path_field("a", "b", 1)}}),
    };
    for (const auto& archive : archives) EXPECT_EQ(extract(archive), fail(messages::package_damaged));
    EXPECT_TRUE(fs::is_empty(package_folder));
    EXPECT_EQ(outside_package(), expected_outside());
}

TEST_F(Extraction, the_bytes_written_may_not_pass_the_limit_whatever_the_entries_declare) {
    // The limit is passed explicitly here: 64 KiB, so half is 32768 bytes.
    constexpr std::uint64_t limit = 64 * 1024;
    const std::string half(limit / 2, 'z');
    struct Case {
        const char* name;
        std::vector<ZipEntrySpec> entries;
        Result<void> expected;
        std::uint64_t most_written;
    };
    // Two halves declared as empty fill exactly the limit; one byte more fails; a stored entry of
    // four halves declared as 1 byte fails.
    const std::vector<Case> cases = {
        {"exactly the limit, declared as nothing",
         {{.name = "a", .content = half, .uncompressed_size = 0},
          {.name = "b", .content = half, .uncompressed_size = 0}},
         Result<void>{},
         limit},
        {"one byte more, declared as nothing",
         {{.name = "a", .content = half, .uncompressed_size = 0},
          {.name = "b", .content = half + "!", .uncompressed_size = 0}},
         fail(messages::package_too_large),
         limit},
        {"one stored entry twice the limit, declared small",
         {{.name = "a", .content = half + half + half + half, .method = testing::zip_stored, .uncompressed_size = 1}},
         fail(messages::package_too_large),
         limit},
    };
    for (const auto& c : cases) {
        fs::remove_all(package_folder);
        fs::create_directories(package_folder);
        EXPECT_EQ(extract_package(write_zip(c.entries), package_folder, limit), c.expected) << c.name;
        std::uint64_t written = 0;
        for (const auto& path : listing(package_folder)) written += fs::file_size(package_folder / path);
        // Whatever the outcome, the bytes on disk never pass the limit, so writing stops at the
        // limit rather than after the entry.
        EXPECT_LE(written, c.most_written) << c.name;
    }
}

TEST_F(Extraction, an_entry_named_like_the_ready_marker_at_the_root_is_damage) {
    // At the root the ready marker name is refused in any letter case, reached through dots, or
    // used as a folder.
    const std::vector<std::string> refused = {".kavri-ready",        "./.kavri-ready", ".KAVRI-Ready",
                                              "sub/../.kavri-ready", ".kavri-ready/",  ".kavri-ready/inside.txt"};
    for (const auto& name : refused) {
        EXPECT_EQ(extract(write_zip({{name, "0123"}})), fail(messages::package_damaged)) << name;
        EXPECT_FALSE(fs::exists(package_folder / ".kavri-ready")) << name;
    }
    // The same name one folder down is an ordinary file.
    ASSERT_EQ(extract(write_zip({{"sub/.kavri-ready", "0123"}})), Result<void>{});
    EXPECT_EQ(read_text(package_folder / "sub" / ".kavri-ready"), "0123");
}

TEST_F(Extraction, invalid_deflate_data_fails_with_the_damaged_message) {
    const std::string deflated = testing::deflate_raw(mixed_text(10000));
    // The raw data is cut to the first 100 deflated bytes.
    EXPECT_EQ(extract(write_zip({{.name = "a", .content = mixed_text(10000), .raw_data = deflated.substr(0, 100)}})),
              fail(messages::package_damaged));
}

TEST_F(Extraction, data_that_inflates_past_its_declared_size_is_written_whole) {
    const std::string content = mixed_text(300000);
    // A declared size of 3 does not cap an entry; all 300000 inflated bytes are written.
    ASSERT_EQ(extract(write_zip({{.name = "a", .content = content, .uncompressed_size = 3}})), Result<void>{});
    EXPECT_EQ(read_text(package_folder / "a"), content);
}

TEST_F(Extraction, later_records_of_one_file_replace_earlier_ones) {
    // Slash and backslash name the same file, so the later record wins in both pairs.
    ASSERT_EQ(extract(write_zip({{"same.txt", "first"},
                                 {"dir/file.txt", "slash"},
                                 {"same.txt", "second"},
                                 {"dir\\file.txt", "backslash"}})),
              Result<void>{});
    EXPECT_EQ(read_text(package_folder / "same.txt"), "second");
    EXPECT_EQ(read_text(package_folder / "dir/file.txt"), "backslash");
}

TEST_F(Extraction, a_file_whose_name_is_taken_by_a_folder_fails) {
    // A file over an existing folder, a path through an existing file, and "a/.." naming the
    // package folder itself as a file all fail.
    EXPECT_EQ(extract(write_zip({{"taken/", ""}, {"taken", "x"}})), fail(messages::package_damaged));
    EXPECT_EQ(extract(write_zip({{"file", "x"}, {"file/inner.txt", "y"}})), fail(messages::package_damaged));
    EXPECT_EQ(extract(write_zip({{"a/..", "x"}})), fail(messages::package_damaged));
}

TEST(ExtractTask, creates_the_package_folder_with_its_parents) {
    larkspire::testing::ScratchFolder scratch;
    const fs::path folder = scratch / "a/packages/slug/1.0.0";
    // All missing parents of the package folder are created.
    ASSERT_EQ(extract_task(write_zip({{"x.txt", "x"}}), folder), Result<void>{});
    EXPECT_EQ(read_text(folder / "x.txt"), "x");
    // An existing folder is accepted as it is.
    EXPECT_EQ(extract_task(write_zip({{"y.txt", "y"}}), folder), Result<void>{});
    // The second extraction adds to the folder without clearing it.
    EXPECT_EQ(listing(folder), (std::set<std::string>{"x.txt", "y.txt"}));
}

TEST(ExtractTask, a_folder_that_cannot_be_created_is_reported_as_no_write_access) {
    larkspire::testing::ScratchFolder scratch;
    std::ofstream(scratch / "file", std::ios::binary) << "in the way";
    // A path under a regular file, or the file itself, cannot become a folder and is reported as
    // not writable.
    EXPECT_EQ(extract_task(write_zip({{"x.txt", "x"}}), scratch / "file/pkg"),
              fail(messages::data_folder_not_writable));
    EXPECT_EQ(extract_task(write_zip({{"x.txt", "x"}}), scratch / "file"), fail(messages::data_folder_not_writable));
}

TEST(ExtractTask, a_damaged_archive_leaves_the_created_folder_empty) {
    larkspire::testing::ScratchFolder scratch;
    // With a folder that can be created, the empty archive reports damage and leaves the new
    // folder empty.
    EXPECT_EQ(extract_task({}, scratch / "pkg"), fail(messages::package_damaged));
    EXPECT_TRUE(fs::is_directory(scratch / "pkg"));
    EXPECT_TRUE(fs::is_empty(scratch / "pkg"));
}

}  // namespace
}  // namespace larkspire::packages
