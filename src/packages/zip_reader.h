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
#include <string_view>
#include <utility>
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

// The distinct names of a central directory, each with where its first and its last record begin:
// 16 bytes per name, the names themselves stay in the archive. Probing compares hashes; only equal
// hashes are told apart by decoding the earlier record's name again.
class NameTable {
public:
    struct Slot {
        static constexpr std::uint32_t empty = 0xFFFFFFFF;
        std::uint64_t hash = 0;
        std::uint32_t first = empty;  // offsets into the central directory
        std::uint32_t last = 0;
    };

    NameTable(std::uint64_t names, std::uint64_t seed);
    // The slot of `name`, a fresh one (`first` empty) when it is new; `name_at(offset)` decodes the
    // name of the record at that offset.
    template <class NameAt>
    Slot& find(std::string_view name, NameAt&& name_at);
    template <class NameAt>
    const Slot& find(std::string_view name, NameAt&& name_at) const {
        return const_cast<NameTable*>(this)->find(name, std::forward<NameAt>(name_at));
    }

private:
    std::uint64_t hash_of(std::string_view name) const;
    std::uint64_t seed_;
    std::vector<Slot> slots_;
};

class ZipReader;

// The entries in the order of their names' first appearance, each as the last record of its name
// describes it. Decodes one record at a time; nothing of the directory is held beside the reader's
// name table.
class ZipEntries {
public:
    // The next entry; empty after the last.
    [[nodiscard]] std::optional<ZipEntry> next();

private:
    friend class ZipReader;
    explicit ZipEntries(const ZipReader& reader) : reader_(&reader) {}
    const ZipReader* reader_;
    std::uint64_t index_ = 0;
    std::size_t offset_ = 0;
};

class ZipReader {
public:
    // Finds the end record and reads the whole central directory once, checking every record.
    // Records with the same decoded name are merged: the later record's data takes the earlier
    // record's place.
    // Errors: no_end_record, several_disks, damaged_directory, malformed_extra_field, bad_unicode_path.
    [[nodiscard]] static std::expected<ZipReader, ZipError> open(std::span<const std::byte> archive);

    // Entries in the order of their names' first appearance.
    [[nodiscard]] ZipEntries entries() const { return ZipEntries(*this); }

    // Checks the entry's encryption, method and local header and starts reading its data.
    // Errors: encrypted, unsupported_method, bad_local_header.
    [[nodiscard]] std::expected<ZipEntryStream, ZipError> open_entry(const ZipEntry& entry) const;

private:
    friend class ZipEntries;
    ZipReader(std::span<const std::byte> archive, std::span<const std::byte> directory, std::uint64_t entry_count,
              NameTable names)
        : archive_(archive), directory_(directory), entry_count_(entry_count), names_(std::move(names)) {}
    std::string name_at(std::uint32_t offset) const;

    std::span<const std::byte> archive_;
    std::span<const std::byte> directory_;
    std::uint64_t entry_count_;
    NameTable names_;
};

// Decoders of entry names, exposed for their tests.
// UTF-8 with every invalid sequence (maximal subpart) replaced by U+FFFD.
[[nodiscard]] std::string decode_utf8_lossy(std::span<const std::byte> bytes);
// IBM code page 437: the lower half as ASCII, the upper half through the code page's table.
[[nodiscard]] std::string decode_cp437(std::span<const std::byte> bytes);
[[nodiscard]] bool is_valid_utf8(std::span<const std::byte> bytes);

}  // namespace larkspire::packages
