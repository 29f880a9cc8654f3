/*
 * Tests the ZIP reader against archives that write_zip builds in memory, where each ZipEntrySpec
 * or ZipArchiveOptions field bends one part of the format. The helpers open an archive with
 * ZipReader::open and walk ZipReader::entries() by calling next() until it yields nothing. They
 * read an entry through open_entry() and repeated read() calls until a read returns zero bytes.
 * Failures travel as a ZipError inside std::expected, so each test compares either the content or
 * std::unexpected of the expected code. Name decoding is also checked directly through
 * decode_utf8_lossy, is_valid_utf8 and decode_cp437.
 */
#include "packages/zip_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "packages/support/zip_writer.h"

namespace larkspire::packages {
namespace {

using testing::extra_field;
using testing::unicode_path_field;
using testing::write_zip;
using testing::ZipArchiveOptions;
using testing::ZipEntrySpec;

// Views the characters of text as bytes without copying, so the span points into the text's own
// storage and must not outlive it.
std::span<const std::byte> bytes_of(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Drains a fresh ZipEntries walk into a vector; each call starts again from the first entry, so
// two calls give two independent lists.
std::vector<ZipEntry> listed(const ZipReader& reader) {
    std::vector<ZipEntry> entries;
    ZipEntries walk = reader.entries();
    while (auto entry = walk.next()) entries.push_back(std::move(*entry));
    return entries;
}

// Passes an open failure on as the same ZipError, so a test can check either the entry list or the
// reason opening failed.
std::expected<std::vector<ZipEntry>, ZipError> entries_of(const std::vector<std::byte>& archive) {
    auto reader = ZipReader::open(archive);
    if (!reader) return std::unexpected(reader.error());
    return listed(*reader);
}

ZipError open_error(const std::vector<std::byte>& archive) {
    auto reader = ZipReader::open(archive);
    EXPECT_FALSE(reader.has_value());
    // On an unexpected success a default-constructed ZipError comes back, and the EXPECT_FALSE
    // above has already recorded the failure.
    return reader ? ZipError{} : reader.error();
}

// Reads the entry's data through `piece_size` bytes at a time.
std::expected<std::string, ZipError> read_all(const ZipReader& reader, const ZipEntry& entry,
                                              std::size_t piece_size = 8192) {
    auto stream = reader.open_entry(entry);
    if (!stream) return std::unexpected(stream.error());
    std::string content;
    // The buffer's size caps what one read may deliver; with piece_size 1, every byte of the entry
    // costs one read call.
    std::vector<std::byte> buffer(piece_size);
    for (;;) {
        auto piece = stream->read(buffer);
        if (!piece) return std::unexpected(piece.error());
        // A read of zero bytes marks the end of the data. An error, including one found only at
        // the end, is returned in place of the text gathered so far.
        if (*piece == 0) return content;
        content.append(reinterpret_cast<const char*>(buffer.data()), *piece);
    }
}

// Reads the single entry of an archive whole; an open failure and a read failure both come back as
// the ZipError.
std::expected<std::string, ZipError> read_only_entry(const std::vector<std::byte>& archive) {
    auto reader = ZipReader::open(archive);
    if (!reader) return std::unexpected(reader.error());
    EXPECT_EQ(listed(*reader).size(), 1u);
    // listed walks the entries again here, so the entry handed on comes from a second, independent
    // walk.
    return read_all(*reader, listed(*reader).front());
}

std::string repeated_text(std::size_t size) {
    std::string text;
    // Appends lines "line N" with N = i*7919 % 10007 until the text reaches size, then cuts it to
    // exactly size, so the last line may end partway. For example, i = 2 gives 15838 % 10007 =
    // 5831.
    for (std::size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i * 7919 % 10007) + "\n";
    text.resize(size);
    return text;
}

TEST(ZipNames, utf8_decoding_replaces_each_invalid_sequence_with_one_replacement_character) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"gr\xC3\xBCn.txt", "gr\xC3\xBCn.txt"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xE2\x82", "\xEF\xBF\xBD"},  // a cut-short sequence is one subpart
        {"\xE2\x82"
         "x",
         "\xEF\xBF\xBD"
         "x"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong forms are never valid
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogates
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
    };
    for (const auto& [bytes, expected] : cases) {
        // Each malformed sequence maps to replacement characters exactly as listed, never to a
        // dropped byte or to a failure.
        EXPECT_EQ(decode_utf8_lossy(bytes_of(bytes)), expected) << bytes;
        // A name counts as valid exactly when lossy decoding leaves its bytes unchanged, so the
        // two checks must agree case by case.
        EXPECT_EQ(is_valid_utf8(bytes_of(bytes)), bytes == expected) << bytes;
    }
}

TEST(ZipNames, code_page_437_keeps_ascii_and_maps_the_upper_half) {
    EXPECT_EQ(decode_cp437(bytes_of("a/b\\c.txt")), "a/b\\c.txt");
    EXPECT_EQ(decode_cp437(bytes_of("\x81\x84\x94\xE1")), "üäöß");
    EXPECT_EQ(decode_cp437(bytes_of("\x9E\xB0\xE0\xFB\xFF")), "₧░α√\u00A0");
    // The explicit length keeps the zero byte inside the view, and it is passed through as that
    // same single byte.
    EXPECT_EQ(decode_cp437(bytes_of(std::string_view("a\0b", 3))), std::string("a\0b", 3));
}

TEST(ZipReader, decodes_names_by_the_utf8_flag_and_otherwise_as_code_page_437) {
    // Four entries: UTF-8 bytes with the flag, the same bytes without it, a code page 437 name
    // that decodes to the first name, and invalid UTF-8 under the flag.
    const auto archive = write_zip({
        {.name = "gr\xC3\xBCn.txt", .content = "1", .flags = testing::zip_flag_utf8},
        {.name = "gr\xC3\xBCn.txt", .content = "2"},
        {.name = "gr\x81n.txt", .content = "3"},
        {.name = "bad\xFF.txt", .content = "4", .flags = testing::zip_flag_utf8},
    });
    const auto entries = entries_of(archive);
    ASSERT_TRUE(entries.has_value());
    // By the rule checked in the_later_of_two_equal_names_takes_the_earlier_place, the third entry
    // takes index 0, so the listing keeps the order first, second, fourth.
    ASSERT_EQ(entries->size(), 3u);  // the first and the third decode to the same name
    EXPECT_EQ((*entries)[0].name, "grün.txt");
    // Without the flag, the two UTF-8 bytes are read as two separate code page 437 characters.
    EXPECT_EQ((*entries)[1].name, "gr├╝n.txt");
    // Under the flag, the invalid byte becomes one replacement character instead of making the
    // archive fail.
    EXPECT_EQ((*entries)[2].name, "bad\uFFFD.txt");
}

TEST(ZipReader, a_unicode_path_field_with_the_stored_names_crc_replaces_the_name) {
    const std::string stored = "gr\x81n.txt";
    // The field sits in the central directory only. It carries the new name together with a CRC-32
    // of the stored name, which must match before the new name is used.
    const auto archive =
        write_zip({{.name = stored, .content = "x", .central_extra = unicode_path_field(stored, "grün/ö.txt")}});
    const auto entries = entries_of(archive);
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(entries->front().name, "grün/ö.txt");
}

TEST(ZipReader, a_unicode_path_field_that_does_not_fit_makes_the_whole_archive_fail) {
    const std::string stored = "name.txt";
    const std::string fields[] = {
        extra_field(0x7075, "\x01\x00\x00\x00"),                                  // too short for its CRC-32
        extra_field(0x7075, ""),                                                  // empty
        unicode_path_field(stored, "other.txt", testing::crc32_of(stored) ^ 1u),  // another CRC-32
        unicode_path_field(stored, "bad\xFF.txt"),                                // no valid UTF-8
    };
    for (const std::string& field : fields) {
        // fine.txt is well formed and comes first, so the expected failure shows that one bad
        // field rejects the whole open, not just its own entry.
        const auto archive = write_zip({{"fine.txt", "a"}, {.name = stored, .content = "b", .central_extra = field}});
        EXPECT_EQ(open_error(archive), ZipError::bad_unicode_path);
    }
}

TEST(ZipReader, a_malformed_extra_field_of_an_interpreted_kind_makes_the_archive_fail) {
    const std::string fields[] = {
        extra_field(0x0001, std::string(7, '\0')),  // ZIP64 field too short for the size it must hold
        extra_field(0x9901, std::string("\x02\x00"
                                        "AE\x03",
                                        5)),  // AES field of 5 bytes
        extra_field(0x9901, std::string("\x02\x00"
                                        "XY\x03\x08\x00",
                                        7)),
        extra_field(0x5455, ""),              // timestamp without its flags
        extra_field(0x5455, "\x01\x00\x00"),  // modification time cut short
        extra_field(0x000a, "\x00\x00"),      // NTFS without its reserved bytes
        extra_field(0x000a, std::string("\0\0\0\0\x01\x00\x18\x00", 8) + std::string(8, '\0')),
        extra_field(0x6375, "\x01\x00"),  // Unicode comment too short
        std::string("\x99\x99\x10\x00"
                    "abc",
                    7),  // a field running past the extra block
    };
    for (const std::string& field : fields) {
        ZipEntrySpec entry{.name = "a.txt", .content = "a", .central_extra = field};
        // Those two bytes are the little-endian header id of the ZIP64 case, so only that case
        // gets a size beyond 32 bits. That size makes the reader need the ZIP64 field, which is
        // too short to hold it.
        if (field.starts_with(std::string("\x01\x00", 2))) entry.uncompressed_size = 0xFFFFFFFFull + 1;
        // The fields are raw bytes, so their CRC-32 is streamed instead, to tell the failing case
        // apart in the output.
        EXPECT_EQ(open_error(write_zip({entry})), ZipError::malformed_extra_field) << testing::crc32_of(field);
    }
}

TEST(ZipReader, well_formed_and_unknown_extra_fields_are_accepted) {
    // Its header is followed by 24 zero bytes, where the malformed NTFS case in the previous test
    // supplied only 8.
    std::string ntfs("\0\0\0\0\x01\x00\x18\x00", 8);
    ntfs += std::string(24, '\0');
    const std::string comment = "a comment";
    std::string unicode_comment = "\x01";
    const std::uint32_t crc = testing::crc32_of(comment);
    // After the version byte comes the CRC-32 of the plain comment, low byte first, and then the
    // Unicode text.
    for (int shift = 0; shift < 32; shift += 8) unicode_comment.push_back(static_cast<char>((crc >> shift) & 0xFF));
    unicode_comment += "ein Kommentar";
    // Fields of interpreted kinds, one empty field and one field of an uninterpreted kind: all
    // must pass open, and the data must still read.
    const std::string extra = extra_field(0x5455, std::string("\x03\x01\x02\x03\x04", 5)) + extra_field(0x000a, ntfs) +
                              extra_field(0x6375, unicode_comment) + extra_field(0x7855, "") +
                              extra_field(0xCAFE, "whatever");
    const auto archive = write_zip({{.name = "a.txt", .content = "abc", .central_extra = extra, .comment = comment}});
    auto reader = ZipReader::open(archive);
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(read_all(*reader, listed(*reader).front()), "abc");
}

TEST(ZipReader, the_later_of_two_equal_names_takes_the_earlier_place) {
    const auto archive = write_zip({{"a.txt", "first"}, {"b.txt", "b"}, {"a.txt", "second"}, {"c.txt", "c"}});
    auto reader = ZipReader::open(archive);
    ASSERT_TRUE(reader.has_value());
    const auto& entries = listed(*reader);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "a.txt");
    EXPECT_EQ(entries[1].name, "b.txt");
    EXPECT_EQ(entries[2].name, "c.txt");
    // Entry 0 keeps the first a.txt's place in the listing but delivers the second a.txt's
    // content.
    EXPECT_EQ(read_all(*reader, entries[0]), "second");
}

TEST(ZipReader, finds_the_end_record_behind_a_comment_and_refuses_bytes_without_one) {
    // 65535 is the largest length the end record's 16-bit comment field holds, so the record sits
    // as far from the archive's end as it can.
    const auto commented = write_zip({{"a.txt", "abc"}}, {.comment = std::string(65535, 'c')});
    EXPECT_EQ(read_only_entry(commented), "abc");

    EXPECT_EQ(open_error({}), ZipError::no_end_record);
    // A hundred bytes with no end record signature among them.
    EXPECT_EQ(open_error(std::vector<std::byte>(100, std::byte{'x'})), ZipError::no_end_record);
    auto cut = write_zip({{"a.txt", "abc"}});
    // With no comment the end record finishes the archive, so dropping the last byte cuts into it.
    cut.resize(cut.size() - 1);
    EXPECT_EQ(open_error(cut), ZipError::no_end_record);
}

TEST(ZipReader, refuses_archives_that_span_several_disks) {
    EXPECT_EQ(open_error(write_zip({{"a.txt", "a"}}, {.disk_number = 1})), ZipError::several_disks);
    EXPECT_EQ(open_error(write_zip({{"a.txt", "a"}}, {.zip64_end = true, .zip64_disk_count = 2})),
              ZipError::several_disks);
}

TEST(ZipReader, refuses_a_central_directory_that_lies_about_where_or_how_large_it_is) {
    // Each option gives one count, offset or size a value the real central directory does not
    // match; with zip64_end set, the value goes into the ZIP64 end record.
    const std::vector<ZipArchiveOptions> lies = {
        {.entry_count = 2},
        {.entry_count = 1000},
        {.directory_offset = 1},
        {.directory_offset = 0xFFFFFF},
        {.directory_size = 10},
        {.zip64_end = true, .entry_count = 0xFFFFFFFFFFFFull},
        {.zip64_end = true, .directory_offset = 0xFFFFFFFFFFFFFFFFull},
    };
    for (const auto& options : lies) {
        const auto error = open_error(write_zip({{"a.txt", "a"}}, options));
        // A wrong value can also stop the reader from locating or accepting the end record at all,
        // so either error is accepted.
        EXPECT_TRUE(error == ZipError::damaged_directory || error == ZipError::no_end_record);
    }
}

TEST(ZipReader, honours_zip64_end_records_and_zip64_fields) {
    // Only a.txt carries ZIP64 fields, while the archive as a whole gets a ZIP64 end record, and
    // the plain entry after it must still be found.
    const auto archive =
        write_zip({{.name = "a.txt", .content = "zip64 data", .zip64 = true}, {"b.txt", "plain"}}, {.zip64_end = true});
    auto reader = ZipReader::open(archive);
    ASSERT_TRUE(reader.has_value());
    ASSERT_EQ(listed(*reader).size(), 2u);
    EXPECT_EQ(read_all(*reader, listed(*reader)[0]), "zip64 data");
    EXPECT_EQ(read_all(*reader, listed(*reader)[1]), "plain");

    // A size near the 64-bit maximum must come through unchanged in the listing; listing never
    // reads the data.
    const auto huge =
        entries_of(write_zip({{.name = "big", .content = "x", .uncompressed_size = 0xFFFFFFFFFFFFFFF0ull}}));
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(huge->front().uncompressed_size, 0xFFFFFFFFFFFFFFF0ull);
}

TEST(ZipReader, an_entry_needs_its_local_header_with_its_signature_at_the_recorded_offset) {
    // These errors only appear at open_entry: listing succeeds, and read_only_entry returns the
    // failure from the read.
    EXPECT_EQ(read_only_entry(write_zip({{.name = "a.txt", .content = "a", .local_signature = 0x04034b51}})),
              std::unexpected(ZipError::bad_local_header));
    EXPECT_EQ(read_only_entry(write_zip({{.name = "a.txt", .content = "a", .local_offset_shift = 1}})),
              std::unexpected(ZipError::bad_local_header));
    // A shift of 1 MiB points past the end of the archive altogether.
    EXPECT_EQ(read_only_entry(write_zip({{.name = "a.txt", .content = "a", .local_offset_shift = 1 << 20}})),
              std::unexpected(ZipError::bad_local_header));
    // Bytes in front of the archive move every header; the recorded offsets are taken as they are.
    EXPECT_EQ(open_error(write_zip({{"a.txt", "a"}}, {.prefix = "#!/bin/sh\n"})), ZipError::damaged_directory);
    // Compressed data that would run past the end of the archive.
    EXPECT_EQ(read_only_entry(write_zip({{.name = "a.txt", .content = "a", .method = 0, .compressed_size = 5000}})),
              std::unexpected(ZipError::bad_local_header));
}

TEST(ZipReader, sizes_and_crc_come_from_the_central_directory_whatever_the_local_header_says) {
    // Under the data descriptor flag, the sizes and CRC come from the central record; 20000 bytes
    // also take three reads of 8192.
    const auto descriptor =
        write_zip({{.name = "a.txt", .content = repeated_text(20000), .flags = testing::zip_flag_data_descriptor}});
    EXPECT_EQ(read_only_entry(descriptor), repeated_text(20000));

    // The local name and local extra field are longer than the central ones, so the data is found
    // only by skipping the local header's own name and extra lengths.
    const auto lying_name = write_zip({{.name = "a.txt",
                                        .content = "abc",
                                        .local_extra = extra_field(0x1234, "pad"),
                                        .local_name = "a much longer local name.txt"}});
    EXPECT_EQ(read_only_entry(lying_name), "abc");
}

TEST(ZipReader, accepts_only_stored_and_deflate_and_refuses_encryption) {
    // Every method besides stored and deflate is refused, but only when the entry is opened.
    for (int method : {1, 6, 9, 12, 14, 93, 95, 98, 99}) {
        EXPECT_EQ(
            read_only_entry(write_zip({{.name = "a", .content = "abc", .method = static_cast<std::uint16_t>(method)}})),
            std::unexpected(ZipError::unsupported_method))
            << method;
    }
    EXPECT_EQ(read_only_entry(write_zip({{.name = "a", .content = "abc", .flags = testing::zip_flag_encrypted}})),
              std::unexpected(ZipError::encrypted));
    const std::string aes = extra_field(0x9901, std::string("\x02\x00"
                                                            "AE\x03\x08\x00",
                                                            7));
    // Method 99 alone is unsupported in the loop above; with the AES field it reports encrypted
    // instead, so encryption is checked before the method.
    EXPECT_EQ(read_only_entry(write_zip({{.name = "a", .content = "abc", .method = 99, .central_extra = aes}})),
              std::unexpected(ZipError::encrypted));
}

TEST(ZipReader, reads_stored_and_deflate_data_in_pieces_of_any_size) {
    const std::string content = repeated_text(300000);
    for (std::uint16_t method : {testing::zip_stored, testing::zip_deflated}) {
        // The empty entry checks a stream whose first read already returns zero.
        const auto archive = write_zip({{"big.txt", content, method}, {"empty", "", method}});
        auto reader = ZipReader::open(archive);
        ASSERT_TRUE(reader.has_value());
        // The sizes run from one byte up to 1 MiB, which exceeds the 300000-byte content, so the
        // largest piece size takes everything in a single read.
        for (std::size_t piece : {1u, 7u, 8192u, 1u << 20}) {
            EXPECT_EQ(read_all(*reader, listed(*reader)[0], piece), content) << method << " " << piece;
            EXPECT_EQ(read_all(*reader, listed(*reader)[1], piece), "");
        }
    }
}

TEST(ZipReader, a_crc_mismatch_is_reported_only_after_all_data_has_been_read) {
    const std::string content = repeated_text(50000);
    // Only the recorded CRC-32 is off by one; the data itself is intact.
    const auto archive = write_zip({{.name = "a", .content = content, .crc32 = testing::crc32_of(content) + 1}});
    auto reader = ZipReader::open(archive);
    ASSERT_TRUE(reader.has_value());
    auto stream = reader->open_entry(listed(*reader).front());
    ASSERT_TRUE(stream.has_value());
    std::vector<std::byte> buffer(8192);
    // The loop ends on the first failing or empty read, and piece keeps that last result.
    std::size_t delivered = 0;
    std::expected<std::size_t, ZipError> piece;
    while ((piece = stream->read(buffer)) && *piece > 0) delivered += *piece;
    // Every byte reached the caller before the mismatch surfaced.
    EXPECT_EQ(delivered, content.size());
    EXPECT_EQ(piece, std::unexpected(ZipError::crc_mismatch));
    // The error repeats on a further read rather than turning into an end of data.
    EXPECT_EQ(stream->read(buffer), std::unexpected(ZipError::crc_mismatch));
}

TEST(ZipReader, invalid_or_cut_short_deflate_data_is_a_read_failure) {
    const std::string content = repeated_text(40000);
    const std::string deflated = testing::deflate_raw(content);
    // Cut to half, one byte short, empty, and a block of the reserved type.
    const std::string broken[] = {
        deflated.substr(0, deflated.size() / 2), deflated.substr(0, deflated.size() - 1), "",
        std::string("\xFF\xFF\xFF\xFF", 4),  // reserved block type
    };
    for (const std::string& data : broken) {
        const auto archive = write_zip({{.name = "a", .content = content, .raw_data = data}});
        EXPECT_EQ(read_only_entry(archive), std::unexpected(ZipError::invalid_compressed_data)) << data.size();
    }
}

TEST(ZipReader, data_that_inflates_to_more_than_declared_is_read_whole) {
    const std::string content = repeated_text(100000);
    // Only 10 bytes are declared, yet all 100000 come back, so the declared size is no limit on
    // reading.
    const auto archive = write_zip({{.name = "a", .content = content, .uncompressed_size = 10}});
    EXPECT_EQ(read_only_entry(archive), content);
}

TEST(ZipReader, entries_may_share_one_local_header) {
    // Entry b has no content of its own, and its central record points at a's local header, so
    // reading b yields a's data.
    const auto archive = write_zip({{"a", "shared data"}, {.name = "b", .share_local_header_of = 0}});
    auto reader = ZipReader::open(archive);
    ASSERT_TRUE(reader.has_value());
    EXPECT_EQ(read_all(*reader, listed(*reader)[1]), "shared data");
}

}  // namespace
}  // namespace larkspire::packages
