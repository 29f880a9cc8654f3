// Reads a ZIP archive (PKWARE APPNOTE) held whole in memory: the end records (ZIP64 included), the
// central directory, and each entry's data streamed through zlib's raw inflate with its CRC-32 checked.
//
// Errors: every failure is a `ZipError`; callers that show a message map all of them to one text.
// Thread: a reader and its entry streams are plain values; use each from one thread at a time.
// Ownership: the reader and its streams only view the archive bytes, which must outlive them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace larkspire::packages {

enum class ZipError {
    no_end_record,            // no end-of-central-directory record, or a ZIP64 one that cannot be read
    several_disks,            // the archive spans more than one disk
    damaged_directory,        // the central directory lies outside the archive or a record is cut short
    malformed_extra_field,    // a ZIP64, AES, timestamp, NTFS or Unicode comment field that does not parse
    bad_unicode_path,         // a Unicode Path field that is too short, has another CRC-32 or invalid UTF-8
    bad_local_header,         // no local header with its signature at the recorded offset, or data past the end
    unsupported_method,       // a compression method other than stored (0) and Deflate (8)
    encrypted,                // traditional or AES encryption
    invalid_compressed_data,  // Deflate data that is invalid or ends before its final block
    crc_mismatch,             // the data read does not have the recorded CRC-32
};

inline constexpr std::uint16_t zip_method_stored = 0;
inline constexpr std::uint16_t zip_method_deflate = 8;

// One entry as the central directory records it (after ZIP64 fields are applied).
struct ZipEntry {
    std::string name;  // decoded to UTF-8: flag bit 11, code page 437 or the Unicode Path field
    std::uint64_t uncompressed_size = 0;
    std::uint64_t compressed_size = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0;
    bool encrypted = false;
    std::uint64_t local_header_offset = 0;
};

// The decompressed data of one entry, read piece by piece.
class ZipEntryStream {
public:
    ~ZipEntryStream();
    ZipEntryStream(ZipEntryStream&& other) noexcept;
    ZipEntryStream& operator=(ZipEntryStream&& other) noexcept;
    ZipEntryStream(const ZipEntryStream&) = delete;
    ZipEntryStream& operator=(const ZipEntryStream&) = delete;

    // Fills `buffer` with the next bytes and answers how many; 0 means the data has ended and its
    // CRC-32 matched. Errors: invalid_compressed_data, crc_mismatch (raised once all data is out).
    [[nodiscard]] std::expected<std::size_t, ZipError> read(std::span<std::byte> buffer);

private:
    friend class ZipReader;
    struct Inflater;
    ZipEntryStream(std::span<const std::byte> data, std::uint16_t method, std::uint32_t expected_crc);

    std::span<const std::byte> remaining_;
    std::unique_ptr<Inflater> inflater_;  // null for stored data
    std::uint32_t expected_crc_;
    std::uint32_t crc_ = 0;
    bool finished_ = false;
    std::optional<ZipError> failure_;  // sticky: a failed stream keeps failing
};

class ZipReader {
public:
    // Finds the end record and reads the whole central directory. Records with the same decoded
    // name are merged: the later record's data takes the earlier record's place.
    // Errors: no_end_record, several_disks, damaged_directory, malformed_extra_field, bad_unicode_path.
    [[nodiscard]] static std::expected<ZipReader, ZipError> open(std::span<const std::byte> archive);

    // Entries in the order of their names' first appearance.
    [[nodiscard]] const std::vector<ZipEntry>& entries() const { return entries_; }

    // Checks the entry's encryption, method and local header and starts reading its data.
    // Errors: encrypted, unsupported_method, bad_local_header.
    [[nodiscard]] std::expected<ZipEntryStream, ZipError> open_entry(const ZipEntry& entry) const;

private:
    ZipReader(std::span<const std::byte> archive, std::vector<ZipEntry> entries)
        : archive_(archive), entries_(std::move(entries)) {}

    std::span<const std::byte> archive_;
    std::vector<ZipEntry> entries_;
};

// Decoders of entry names, exposed for their tests.
// UTF-8 with every invalid sequence (maximal subpart) replaced by U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::span<const std::byte> bytes);
// IBM code page 437: the lower half as ASCII, the upper half through the code page's table.
[[nodiscard]] std::string decode_cp437(std::span<const std::byte> bytes);
[[nodiscard]] bool is_valid_utf8(std::span<const std::byte> bytes);

}  // namespace larkspire::packages
