// The ZIP reader's memory on a huge central directory, measured by the process's peak resident
// size (getrusage), which only Linux reports this way.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "packages/zip_reader.h"

namespace larkspire::packages {
namespace {

// Writers that append least significant byte first; put16 keeps only the low 16 bits of value.
void put16(std::vector<std::byte>& out, unsigned value) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::byte>(value >> (8 * i)));
}
void put32(std::vector<std::byte>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::byte>(value >> (8 * i)));
}
void put64(std::vector<std::byte>& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::byte>(value >> (8 * i)));
}
// One byte per char, with no terminator.
void put_text(std::vector<std::byte>& out, std::string_view text) {
    for (char c : text) out.push_back(static_cast<std::byte>(c));
}

// A ZIP64 archive of `records` central records that all share one empty stored file; record i is
// named after i modulo `names`, so the last records repeat the first names.
std::vector<std::byte> archive_with_a_huge_directory(std::uint32_t records, std::uint32_t names) {
    std::vector<std::byte> out;
    // 31 bytes for the local header with its one-byte name, 54 per central record and 98 for the
    // end records: the exact final size, so out never reallocates.
    out.reserve(31 + std::size_t{records} * 54 + 98);
    put32(out, 0x04034b50);
    // Version 20, then flags, method 0 (stored), time and date, all zero; the CRC and both sizes
    // below are zero too, for an empty file.
    for (unsigned field : {20, 0, 0, 0, 0}) put16(out, field);
    for (int i = 0; i < 3; ++i) put32(out, 0);
    put16(out, 1);
    put16(out, 0);
    put_text(out, "x");
    // The directory starts right after the name "x", at offset 31.
    const std::size_t directory_offset = out.size();
    std::vector<std::byte> record;
    put32(record, 0x02014b50);
    for (unsigned field : {20, 20, 0, 0, 0, 0}) put16(record, field);
    for (int j = 0; j < 3; ++j) put32(record, 0);
    // Name length 8; the extra and comment lengths, the disk and the internal attributes are zero,
    // and the two zero words that follow are the external attributes and a local-header offset of
    // 0, the one header.
    for (unsigned field : {8, 0, 0, 0, 0}) put16(record, field);
    put32(record, 0);
    put32(record, 0);
    const std::size_t name_at = record.size();
    record.resize(name_at + 8);
    // Grown once to hold every record; each record is then copied into its slot.
    out.resize(directory_offset + std::size_t{records} * record.size());
    for (std::uint32_t i = 0; i < records; ++i) {
        std::uint32_t number = i % names;
        // Writes the number right to left as eight zero-padded decimal digits: i = 1,800,005 with
        // 1,800,000 names gives 5, the name "00000005".
        for (std::size_t digit = 8; digit-- > 0; number /= 10) {
            record[name_at + digit] = static_cast<std::byte>('0' + number % 10);
        }
        std::memcpy(out.data() + directory_offset + std::size_t{i} * record.size(), record.data(), record.size());
    }
    const std::size_t directory_size = out.size() - directory_offset;
    const std::size_t zip64_end = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, records);
    put64(out, records);
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, zip64_end);
    put32(out, 1);
    put32(out, 0x06054b50);
    // Disk numbers zero and both counts saturated, then the size and offset saturated, so only the
    // ZIP64 record gives the real values.
    for (unsigned field : {0, 0, 0xFFFF, 0xFFFF}) put16(out, field);
    put32(out, 0xFFFFFFFF);
    put32(out, 0xFFFFFFFF);
    put16(out, 0);
    return out;
}

std::uint64_t peak_resident_bytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss counts kilobytes on Linux, hence the factor 1024.
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST(ZipReaderMemory, a_huge_central_directory_is_walked_without_being_held) {
    constexpr std::uint32_t records = 2'000'000;
    constexpr std::uint32_t names = 1'800'000;
    const std::vector<std::byte> archive = archive_with_a_huge_directory(records, names);
    // Taken after the archive is built, so the archive's own pages already count in before.
    const std::uint64_t before = peak_resident_bytes();

    auto reader = ZipReader::open(archive);
    ASSERT_TRUE(reader);
    std::uint64_t count = 0;
    std::string first;
    std::string last;
    ZipEntries walk = reader->entries();
    while (auto entry = walk.next()) {
        if (count == 0) first = entry->name;
        last = entry->name;
        ++count;
    }
    const std::uint64_t used = peak_resident_bytes() - before;
    // The 200,000 records after the first 1,800,000 repeat earlier names, and the walk yields each
    // name only once.
    EXPECT_EQ(count, names);
    EXPECT_EQ(first, "00000000");
    EXPECT_EQ(last, "01799999");
    // A few bytes per record beside the archive (about 23 per name here, sanitizers included).
    std::printf("archive %zu bytes, reader's peak %llu bytes for %u records\n", archive.size(),
                static_cast<unsigned long long>(used), records);
    // The allowance is 16 MiB plus 32 bytes per record: 16,777,216 + 64,000,000 = 80,777,216 bytes
    // for two million records.
    EXPECT_LT(used, (16ull << 20) + 32ull * records);
}

}  // namespace
}  // namespace larkspire::packages
