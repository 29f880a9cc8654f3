/*
 * Reads a ZIP archive held wholly in memory. open finds the end record, or its ZIP64 form, bounds
 * the central directory, reads every central record once and indexes names in a hash table holding
 * each name's first and last record offsets. ZipEntries walks the directory again and yields one
 * entry per distinct name, carrying the values of that name's last record. open_entry checks the
 * local header and bounds the entry's data, and ZipEntryStream copies or inflates it, comparing
 * the CRC-32 when the data ends. Names become UTF-8 from code page 437, from lossy UTF-8, or from
 * a Unicode Path field whose CRC matches.
 */
#include "packages/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

namespace larkspire::packages {
namespace {

// Record signatures compared as le32 values read from the first four bytes of each record.
constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t end_record_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_record_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;

// Sizes of each record's fixed part; the end record's 22 bytes reach its comment length, so the
// comment starts at at + 22.
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_record_size = 56;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t local_header_size = 30;
// The end record's comment length is 16 bits, so find_end_record searches no further back than
// this from the last place the record fits.
constexpr std::size_t max_comment_size = 0xFFFF;

// Extra field ids that read_central_record checks; any other id is skipped by its size without
// being looked at.
constexpr std::uint16_t extra_zip64 = 0x0001;
constexpr std::uint16_t extra_ntfs = 0x000a;
constexpr std::uint16_t extra_extended_timestamp = 0x5455;
constexpr std::uint16_t extra_unicode_comment = 0x6375;
constexpr std::uint16_t extra_unicode_path = 0x7075;
constexpr std::uint16_t extra_aes = 0x9901;

// Bits of the flags at offset 8 of a central record: either encryption bit marks the entry
// encrypted, and the UTF-8 bit chooses how its name is decoded.
constexpr std::uint16_t flag_encrypted = 1u << 0;
constexpr std::uint16_t flag_strong_encryption = 1u << 6;
constexpr std::uint16_t flag_utf8_name = 1u << 11;

// Little-endian fields of a byte range; callers check the bounds before reading.
std::uint16_t le16(std::span<const std::byte> bytes, std::size_t at) {
    // Low byte first: bytes 34 12 give 0x1234; le32 and le64 join two halves the same way, lower
    // half first.
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(bytes[at]) |
                                      (std::to_integer<unsigned>(bytes[at + 1]) << 8));
}

std::uint32_t le32(std::span<const std::byte> bytes, std::size_t at) {
    return static_cast<std::uint32_t>(le16(bytes, at)) | (static_cast<std::uint32_t>(le16(bytes, at + 2)) << 16);
}

std::uint64_t le64(std::span<const std::byte> bytes, std::size_t at) {
    return static_cast<std::uint64_t>(le32(bytes, at)) | (static_cast<std::uint64_t>(le32(bytes, at + 4)) << 32);
}

// Passing an earlier result as crc continues the checksum, so ZipEntryStream can sum its output
// chunk by chunk from zlib's start value 0.
std::uint32_t crc32_of(std::span<const std::byte> bytes, std::uint32_t crc = 0) {
    return static_cast<std::uint32_t>(
        crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

// Picks 1 to 4 bytes by range. Example: U+FFFD is below 0x10000, so it becomes 0xEF, 0xBF, 0xBD.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

// Walks UTF-8 and hands each well-formed sequence, or each maximal invalid subpart, to `on_piece`.
// Answers whether everything was well-formed.
template <class OnPiece>
bool walk_utf8(std::span<const std::byte> bytes, OnPiece on_piece) {
    // Once any piece fails, valid stays false, yet the walk goes on so a lossy decode sees every
    // piece.
    bool valid = true;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const unsigned lead = std::to_integer<unsigned>(bytes[at]);
        std::size_t continuation = 0;
        // low and high bound only the first continuation byte: E0 needs A0 to BF (no overlong
        // forms), ED needs 80 to 9F (no surrogates), F0 needs 90 to BF and F4 80 to 8F (nothing
        // past U+10FFFF); leads C0, C1, F5 to FF and bare continuation bytes fall to the else
        // branch as one-byte invalid pieces.
        unsigned low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            on_piece(at, at + 1, true);
            ++at;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead == 0xE0) {
            continuation = 2, low = 0xA0;
        } else if (lead == 0xED) {
            continuation = 2, high = 0x9F;
        } else if (lead >= 0xE1 && lead <= 0xEF) {
            continuation = 2;
        } else if (lead == 0xF0) {
            continuation = 3, low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            continuation = 3;
        } else if (lead == 0xF4) {
            continuation = 3, high = 0x8F;
        } else {
            valid = false;
            on_piece(at, at + 1, false);
            ++at;
            continue;
        }
        // end stops at the first byte that cannot continue, so that byte starts the next piece.
        // Example: E2 28 gives an invalid piece E2, then a valid 28; E2 82 at the end of input is
        // one invalid two-byte piece.
        std::size_t end = at + 1;
        bool complete = true;
        for (std::size_t i = 0; i < continuation; ++i, ++end) {
            if (end >= bytes.size()) {
                complete = false;
                break;
            }
            const unsigned next = std::to_integer<unsigned>(bytes[end]);
            if (next < low || next > high) {
                complete = false;
                break;
            }
            // After the first continuation byte, any of 80 to BF is accepted.
            low = 0x80, high = 0xBF;
        }
        valid = valid && complete;
        on_piece(at, end, complete);
        at = end;
    }
    return valid;
}

// Upper half of IBM code page 437, 0x80 to 0xFF.
constexpr std::array<char16_t, 128> cp437_upper_half = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Callers check at + length against the size first; span::subspan past the end is undefined.
std::span<const std::byte> slice(std::span<const std::byte> bytes, std::size_t at, std::size_t length) {
    return bytes.subspan(at, length);
}

// The 32-bit (or 16-bit) values of a central record, widened by a ZIP64 field where they are saturated.
struct RecordedValues {
    std::uint64_t uncompressed_size;
    std::uint64_t compressed_size;
    std::uint64_t local_header_offset;
    std::uint32_t disk_start;
};

// Reads only the values the record saturated, in the fixed order uncompressed size, compressed
// size, local header offset, disk start; the others keep their record values. Example: with only
// the offset at 0xFFFFFFFF, the field's first 8 bytes are the offset.
std::optional<ZipError> apply_zip64_field(std::span<const std::byte> data, RecordedValues& values,
                                          const RecordedValues& saturated_in_record) {
    std::size_t at = 0;
    auto take64 = [&](std::uint64_t& target) {
        // at only grows after this check, so the subtraction never underflows.
        if (data.size() - at < 8) return false;
        target = le64(data, at);
        at += 8;
        return true;
    };
    if (saturated_in_record.uncompressed_size == 0xFFFFFFFF && !take64(values.uncompressed_size))
        return ZipError::malformed_extra_field;
    if (saturated_in_record.compressed_size == 0xFFFFFFFF && !take64(values.compressed_size))
        return ZipError::malformed_extra_field;
    if (saturated_in_record.local_header_offset == 0xFFFFFFFF && !take64(values.local_header_offset))
        return ZipError::malformed_extra_field;
    // The disk start is saturated at 16 bits in the record but takes 4 bytes here; bytes left over
    // after the used values are ignored.
    if (saturated_in_record.disk_start == 0xFFFF) {
        if (data.size() - at < 4) return ZipError::malformed_extra_field;
        values.disk_start = le32(data, at);
    }
    return std::nullopt;
}

bool is_wellformed_aes_field(std::span<const std::byte> data) {
    // Exactly 7 bytes: vendor version 1 or 2, the letters AE, and strength 1 to 3; the last two
    // bytes are not looked at.
    if (data.size() != 7) return false;
    const std::uint16_t vendor_version = le16(data, 0);
    const bool vendor_is_ae = data[2] == std::byte{'A'} && data[3] == std::byte{'E'};
    const unsigned strength = std::to_integer<unsigned>(data[4]);
    return (vendor_version == 1 || vendor_version == 2) && vendor_is_ae && strength >= 1 && strength <= 3;
}

bool is_wellformed_timestamp_field(std::span<const std::byte> data) {
    // The flags byte is required, so an empty field fails.
    if (data.empty()) return false;
    // The central copy carries only the modification time, whatever other flags say.
    const bool has_modification_time = (std::to_integer<unsigned>(data[0]) & 1u) != 0;
    // Example: flag bit 0 set with 5 bytes passes, with 3 fails; with bit 0 clear any non-empty
    // field passes.
    return !has_modification_time || data.size() >= 5;
}

bool is_wellformed_ntfs_field(std::span<const std::byte> data) {
    // Four reserved bytes, then tag, size and data attributes that must end exactly at the field's
    // end; attribute tag 1 needs at least 24 bytes.
    if (data.size() < 4) return false;
    std::size_t at = 4;  // reserved
    while (at < data.size()) {
        if (data.size() - at < 4) return false;
        const std::uint16_t tag = le16(data, at);
        const std::uint16_t size = le16(data, at + 2);
        at += 4;
        if (size > data.size() - at) return false;
        if (tag == 0x0001 && size < 24) return false;
        at += size;
    }
    return true;
}

// Info-ZIP Unicode Path and Unicode Comment fields: version, CRC-32 of the stored text, UTF-8 text.
// Answers the UTF-8 text, or nothing when the field does not fit the stored text.
std::optional<std::span<const std::byte>> unicode_field_text(std::span<const std::byte> data,
                                                             std::span<const std::byte> stored) {
    // Needs the version byte and a 4-byte CRC; the version is not checked. A CRC unlike that of
    // the stored name or comment refuses the field.
    if (data.size() < 5) return std::nullopt;
    if (le32(data, 1) != crc32_of(stored)) return std::nullopt;
    auto text = data.subspan(5);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

// record_size lets the caller step to the next record in the directory.
struct CentralRecord {
    ZipEntry entry;
    std::size_t record_size;
};

// Parses the record at the start of directory, checking that the fixed part and its name, extra
// and comment fit before slicing them; answers the entry and the record's full size.
std::expected<CentralRecord, ZipError> read_central_record(std::span<const std::byte> directory) {
    if (directory.size() < central_header_size || le32(directory, 0) != central_header_signature)
        return std::unexpected(ZipError::damaged_directory);
    const std::uint16_t flags = le16(directory, 8);
    const std::size_t name_size = le16(directory, 28);
    const std::size_t extra_size = le16(directory, 30);
    const std::size_t comment_size = le16(directory, 32);
    // At most 46 + 3 × 65535, so the sum cannot overflow.
    const std::size_t record_size = central_header_size + name_size + extra_size + comment_size;
    if (directory.size() < record_size) return std::unexpected(ZipError::damaged_directory);

    const auto stored_name = slice(directory, central_header_size, name_size);
    const auto extra = slice(directory, central_header_size + name_size, extra_size);
    const auto comment = slice(directory, central_header_size + name_size + extra_size, comment_size);

    ZipEntry entry;
    entry.method = le16(directory, 10);
    entry.crc32 = le32(directory, 16);
    entry.encrypted = (flags & (flag_encrypted | flag_strong_encryption)) != 0;
    // Without the UTF-8 flag the name is read as code page 437; a Unicode Path field below can
    // still replace either result.
    entry.name = (flags & flag_utf8_name) != 0 ? decode_utf8_lossy(stored_name) : decode_cp437(stored_name);

    // RecordedValues order is uncompressed, compressed, offset, disk start, while the record keeps
    // the compressed size at 20 before the uncompressed size at 24.
    const RecordedValues recorded{le32(directory, 24), le32(directory, 20), le32(directory, 42), le16(directory, 34)};
    // recorded stays unchanged so apply_zip64_field tests saturation against the record, not
    // against values an earlier ZIP64 field already widened.
    RecordedValues values = recorded;

    std::size_t at = 0;
    // Walks id, size and data triples; a header or data running past the extra area fails, so the
    // fields must end exactly at its end.
    while (at < extra.size()) {
        if (extra.size() - at < 4) return std::unexpected(ZipError::malformed_extra_field);
        const std::uint16_t id = le16(extra, at);
        const std::size_t size = le16(extra, at + 2);
        at += 4;
        if (size > extra.size() - at) return std::unexpected(ZipError::malformed_extra_field);
        const auto data = slice(extra, at, size);
        at += size;
        switch (id) {
            case extra_zip64:
                if (auto error = apply_zip64_field(data, values, recorded)) return std::unexpected(*error);
                break;
            case extra_aes:
                if (!is_wellformed_aes_field(data)) return std::unexpected(ZipError::malformed_extra_field);
                // The AES field marks the entry encrypted even when neither flag bit does.
                entry.encrypted = true;
                break;
            case extra_extended_timestamp:
                if (!is_wellformed_timestamp_field(data)) return std::unexpected(ZipError::malformed_extra_field);
                break;
            case extra_ntfs:
                if (!is_wellformed_ntfs_field(data)) return std::unexpected(ZipError::malformed_extra_field);
                break;
            case extra_unicode_comment:
                // The comment text is validated against the stored comment but not kept.
                if (!unicode_field_text(data, comment)) return std::unexpected(ZipError::malformed_extra_field);
                break;
            case extra_unicode_path: {
                auto text = unicode_field_text(data, stored_name);
                // A Unicode Path whose CRC or UTF-8 fails rejects the whole record with its own
                // error; without such a field the decoded stored name stands.
                if (!text) return std::unexpected(ZipError::bad_unicode_path);
                entry.name.assign(reinterpret_cast<const char*>(text->data()), text->size());
                break;
            }
            default:
                break;
        }
    }
    // Checked after all fields so a disk start widened by ZIP64 counts too.
    if (values.disk_start != 0) return std::unexpected(ZipError::several_disks);
    entry.uncompressed_size = values.uncompressed_size;
    entry.compressed_size = values.compressed_size;
    entry.local_header_offset = values.local_header_offset;
    return CentralRecord{std::move(entry), record_size};
}

// Where the central directory lies, from the end record or from the ZIP64 end record.
struct DirectoryLocation {
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t entry_count;
    std::uint64_t end;  // where the end records begin; the directory must end before it
};

// Scans backwards from the last place a 22-byte end record fits, at most 65535 bytes further, and
// takes the first candidate whose comment length fits before the archive's end. Example: a
// 100-byte archive without comment has last = 78, and a signature there with comment length 0 is
// taken.
std::optional<std::size_t> find_end_record(std::span<const std::byte> archive) {
    if (archive.size() < end_record_size) return std::nullopt;
    const std::size_t last = archive.size() - end_record_size;
    const std::size_t first = last > max_comment_size ? last - max_comment_size : 0;
    // Counts down from last to first inclusive; the post-decrement test stops after first without
    // wrapping below zero.
    for (std::size_t at = last + 1; at-- > first;) {
        if (le32(archive, at) == end_record_signature &&
            le16(archive, at + 20) <= archive.size() - at - end_record_size)
            return at;
    }
    return std::nullopt;
}

std::expected<DirectoryLocation, ZipError> locate_directory(std::span<const std::byte> archive) {
    const auto end_record = find_end_record(archive);
    if (!end_record) return std::unexpected(ZipError::no_end_record);
    const std::size_t at = *end_record;

    std::uint64_t disk = le16(archive, at + 4);
    std::uint64_t directory_disk = le16(archive, at + 6);
    std::uint64_t entries_on_disk = le16(archive, at + 8);
    // Offset from 16, size from 12, total count from 10; the directory must end before the end
    // record itself.
    DirectoryLocation location{le32(archive, at + 16), le32(archive, at + 12), le16(archive, at + 10), at};

    // A ZIP64 locator sits directly before the end record; when present, its record's values
    // replace all of the end record's.
    if (at >= zip64_locator_size && le32(archive, at - zip64_locator_size) == zip64_locator_signature) {
        const std::size_t locator = at - zip64_locator_size;
        const std::uint32_t record_disk = le32(archive, locator + 4);
        const std::uint64_t record_offset = le64(archive, locator + 8);
        const std::uint32_t disk_count = le32(archive, locator + 16);
        if (record_disk != 0 || disk_count > 1) return std::unexpected(ZipError::several_disks);
        // The ZIP64 end record must lie wholly before the locator, which also keeps the subspan
        // and reads below inside the archive.
        if (record_offset > locator || locator - record_offset < zip64_end_record_size ||
            le32(archive, record_offset) != zip64_end_record_signature)
            return std::unexpected(ZipError::no_end_record);
        const auto record = archive.subspan(record_offset, zip64_end_record_size);
        disk = le32(record, 16);
        directory_disk = le32(record, 20);
        entries_on_disk = le64(record, 24);
        location.entry_count = le64(record, 32);
        location.size = le64(record, 40);
        location.offset = le64(record, 48);
        // The directory must then end before the ZIP64 end record instead.
        location.end = record_offset;
    }
    // Only single-disk archives: both disk numbers 0 and this disk's entry count equal to the
    // total.
    if (disk != 0 || directory_disk != 0 || entries_on_disk != location.entry_count)
        return std::unexpected(ZipError::several_disks);
    // Written as subtractions so large 64-bit values cannot wrap. Example for the count check
    // below: a 92-byte directory may claim at most 2 entries.
    if (location.offset > location.end || location.size > location.end - location.offset)
        return std::unexpected(ZipError::damaged_directory);
    // Every record takes at least its fixed part, so a larger count cannot be true.
    if (location.entry_count > location.size / central_header_size) return std::unexpected(ZipError::damaged_directory);
    return location;
}

}  // namespace

// Each invalid piece becomes one U+FFFD, so E2 82 41 decodes to U+FFFD then A; the reserve is only
// a start, since a one-byte piece grows to three.
std::string decode_utf8_lossy(std::span<const std::byte> bytes) {
    std::string out;
    out.reserve(bytes.size());
    walk_utf8(bytes, [&](std::size_t begin, std::size_t end, bool wellformed) {
        if (wellformed)
            out.append(reinterpret_cast<const char*>(bytes.data() + begin), end - begin);
        else
            append_utf8(out, U'\uFFFD');
    });
    return out;
}

bool is_valid_utf8(std::span<const std::byte> bytes) {
    // Only the answer matters, so each piece is ignored.
    return walk_utf8(bytes, [](std::size_t, std::size_t, bool) {});
}

std::string decode_cp437(std::span<const std::byte> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::byte byte : bytes) {
        const unsigned value = std::to_integer<unsigned>(byte);
        // Bytes below 0x80 stay as they are; each upper byte maps through the table to a
        // multi-byte UTF-8 sequence.
        append_utf8(out, value < 0x80 ? char32_t{value} : char32_t{cp437_upper_half[value - 0x80]});
    }
    return out;
}

// The shifts after the loop spread high bits into the low ones that hash % size depends on.
std::uint64_t NameTable::hash_of(std::string_view name) const {
    // FNV-1a from a per-reader basis, then a final mix; only equal hashes are compared by name.
    std::uint64_t hash = seed_;
    for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    return hash;
}

// Example: 10 names give 10 + 4 + 1 = 15 slots, 67 % full. There is always one slot more than
// names, so hash % size never divides by zero and every probe reaches an empty slot.
NameTable::NameTable(std::uint64_t names, std::uint64_t seed) : seed_(seed) {
    // At most 70 % full, so a probe ends soon.
    slots_.resize(static_cast<std::size_t>(names + names * 3 / 7 + 1));
}

template <class NameAt>
NameTable::Slot& NameTable::find(std::string_view name, NameAt&& name_at) {
    // Linear probing with wrap-around: stops at the first empty slot, stamping the hash there for
    // the caller to fill, or at a slot of equal hash whose first record's name, re-read through
    // name_at, equals name; slots keep offsets, not names.
    const std::uint64_t hash = hash_of(name);
    std::size_t at = static_cast<std::size_t>(hash % slots_.size());
    for (;;) {
        Slot& slot = slots_[at];
        if (slot.first == Slot::empty) {
            slot.hash = hash;
            return slot;
        }
        if (slot.hash == hash && name_at(slot.first) == name) return slot;
        at = at + 1 == slots_.size() ? 0 : at + 1;
    }
}

// Locates the directory, then reads each record once, rejecting the archive at the first bad one,
// and files its offset under its name.
std::expected<ZipReader, ZipError> ZipReader::open(std::span<const std::byte> archive) {
    const auto location = locate_directory(archive);
    if (!location) return std::unexpected(location.error());
    // Record offsets are kept in 32 bits; an archive this program accepts is far smaller.
    if (location->size > NameTable::Slot::empty) return std::unexpected(ZipError::damaged_directory);

    const auto directory = archive.subspan(location->offset, location->size);
    // Steady-clock time mixed with the archive's address varies the basis per reader and per run,
    // so slot placement is not fixed by the names alone.
    const auto seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      reinterpret_cast<std::uintptr_t>(archive.data());
    // The reader exists before the loop so name_at can re-read names of records already filed.
    ZipReader reader(archive, directory, location->entry_count, NameTable(location->entry_count, seed));
    std::size_t offset = 0;
    for (std::uint64_t i = 0; i < location->entry_count; ++i) {
        auto record = read_central_record(directory.subspan(offset));
        if (!record) return std::unexpected(record.error());
        // Records of one name share a slot: first keeps the earliest record's offset, last moves
        // to each later one.
        NameTable::Slot& slot =
            reader.names_.find(record->entry.name, [&](std::uint32_t at) { return reader.name_at(at); });
        // offset never passes location->size, which was checked above against the 32-bit limit.
        const auto here = static_cast<std::uint32_t>(offset);
        if (slot.first == NameTable::Slot::empty) slot.first = here;
        slot.last = here;
        offset += record->record_size;
    }
    return reader;
}

// An empty string on failure; records filed by open have all been read once, so lookups compare
// real names.
std::string ZipReader::name_at(std::uint32_t offset) const {
    auto record = read_central_record(directory_.subspan(offset));
    return record ? std::move(record->entry.name) : std::string();
}

// Walks records in directory order and yields each distinct name once, at its first record's
// position, with the entry of its last record. Example: records a, b, a yield a (the third
// record's entry), then b.
std::optional<ZipEntry> ZipEntries::next() {
    while (index_ < reader_->entry_count_) {
        // Every record was read once by `open`, so reading it again cannot fail.
        auto record = read_central_record(reader_->directory_.subspan(offset_));
        if (!record) return std::nullopt;
        const auto here = static_cast<std::uint32_t>(offset_);
        offset_ += record->record_size;
        ++index_;
        const NameTable::Slot& slot =
            reader_->names_.find(record->entry.name, [&](std::uint32_t at) { return reader_->name_at(at); });
        // A later record of a name seen before: its data took the first record's place.
        if (slot.first != here) continue;
        if (slot.last == here) return std::move(record->entry);
        auto last = read_central_record(reader_->directory_.subspan(slot.last));
        if (!last) return std::nullopt;
        return std::move(last->entry);
    }
    return std::nullopt;
}

// Refuses encrypted entries and methods other than stored and Deflate, then bounds the data before
// making a stream over it.
std::expected<ZipEntryStream, ZipError> ZipReader::open_entry(const ZipEntry& entry) const {
    if (entry.encrypted) return std::unexpected(ZipError::encrypted);
    if (entry.method != zip_method_stored && entry.method != zip_method_deflate)
        return std::unexpected(ZipError::unsupported_method);
    const std::uint64_t offset = entry.local_header_offset;
    if (offset > archive_.size() || archive_.size() - offset < local_header_size ||
        le32(archive_, offset) != local_header_signature)
        return std::unexpected(ZipError::bad_local_header);
    // Name and extra lengths at 26 and 28 of the local header may differ from the central ones, so
    // the data start is taken from the local header; with offset inside the archive the 64-bit sum
    // cannot overflow.
    const std::uint64_t data_offset =
        offset + local_header_size + le16(archive_, offset + 26) + le16(archive_, offset + 28);
    // The compressed size comes from the central record and must fit between the data start and
    // the archive's end.
    if (data_offset > archive_.size() || entry.compressed_size > archive_.size() - data_offset)
        return std::unexpected(ZipError::bad_local_header);
    auto data = archive_.subspan(data_offset, entry.compressed_size);
    ZipEntryStream stream(data, entry.method, entry.crc32);
    // A failed inflateInit2 leaves the stream without an inflater, which is reported here.
    if (entry.method == zip_method_deflate && !stream.inflater_)
        return std::unexpected(ZipError::invalid_compressed_data);
    return stream;
}

// Held through unique_ptr so the z_stream keeps its address when a ZipEntryStream moves; ended
// records that Z_STREAM_END was seen.
struct ZipEntryStream::Inflater {
    z_stream stream{};
    bool ended = false;
    Inflater() = default;
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() { inflateEnd(&stream); }
};

// Stored data gets no inflater and is copied as it is.
ZipEntryStream::ZipEntryStream(std::span<const std::byte> data, std::uint16_t method, std::uint32_t expected_crc)
    : remaining_(data), expected_crc_(expected_crc) {
    if (method != zip_method_deflate) return;
    auto inflater = std::make_unique<Inflater>();
    // Negative window bits: raw Deflate data without a zlib header, as ZIP stores it.
    if (inflateInit2(&inflater->stream, -MAX_WBITS) == Z_OK) inflater_ = std::move(inflater);
}

ZipEntryStream::~ZipEntryStream() = default;
ZipEntryStream::ZipEntryStream(ZipEntryStream&& other) noexcept = default;
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&& other) noexcept = default;

std::expected<std::size_t, ZipError> ZipEntryStream::read(std::span<std::byte> buffer) {
    // Once set, a failure is answered by every later call.
    if (failure_) return std::unexpected(*failure_);
    // An empty buffer answers 0 without progress or CRC check; after the end every call answers 0.
    if (finished_ || buffer.empty()) return 0;

    std::size_t produced = 0;
    bool data_ended = false;
    if (!inflater_) {
        // Stored data: copy what fits; a call that copies nothing marks the end.
        produced = std::min(buffer.size(), remaining_.size());
        std::memcpy(buffer.data(), remaining_.data(), produced);
        remaining_ = remaining_.subspan(produced);
        data_ended = produced == 0;
    } else {
        z_stream& stream = inflater_->stream;
        // A call may consume input without output (empty stored blocks), so go on until something comes.
        while (produced == 0 && !inflater_->ended) {
            // Capped at UINT_MAX because z_stream counts are uInt; later passes take the rest.
            const auto in_size = static_cast<uInt>(std::min<std::size_t>(remaining_.size(), UINT_MAX));
            const auto out_size = static_cast<uInt>(std::min<std::size_t>(buffer.size(), UINT_MAX));
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(remaining_.data()));
            stream.avail_in = in_size;
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = out_size;
            const int status = inflate(&stream, Z_NO_FLUSH);
            // Advance by what inflate consumed, whatever its status.
            remaining_ = remaining_.subspan(in_size - stream.avail_in);
            produced = out_size - stream.avail_out;
            // Z_STREAM_END with output answers that output; the next call finds ended, produces
            // nothing and checks the CRC. Bytes after the end of the Deflate stream are left
            // unread.
            if (status == Z_STREAM_END) {
                inflater_->ended = true;
            } else if (status != Z_OK) {
                // Z_BUF_ERROR here means the input ran out before the final block.
                failure_ = ZipError::invalid_compressed_data;
                return std::unexpected(*failure_);
            }
        }
        data_ended = produced == 0;
    }

    // The CRC is compared only when a call produces nothing, so every byte has been handed out
    // before a mismatch is reported; the check happens only for a caller who reads on until 0.
    if (data_ended) {
        finished_ = true;
        if (crc_ != expected_crc_) {
            failure_ = ZipError::crc_mismatch;
            return std::unexpected(*failure_);
        }
        return 0;
    }
    // A running CRC over each chunk handed out, continued from the previous chunks.
    crc_ = crc32_of(buffer.first(produced), crc_);
    return produced;
}

}  // namespace larkspire::packages
