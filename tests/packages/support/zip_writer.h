// Builds ZIP archives in memory for tests: sound ones from a list of {name, content, method}, and
// the broken forms a reader must refuse (lying headers, bad CRC-32s, other methods, encryption flags,
// huge declared sizes, ZIP64 records, Unicode Path fields, code page 437 names, repeated names).
//
//   auto archive = write_zip({{"pkg/main.py", "print(1)"}, {"data.bin", bytes, zip_stored}});
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace larkspire::testing {

inline constexpr std::uint16_t zip_stored = 0;
inline constexpr std::uint16_t zip_deflated = 8;

struct ZipEntrySpec {
    std::string name{};  // bytes as stored; decoded as UTF-8 only with zip_flag_utf8 in `flags`
    std::string content{};
    // 0 stores, 8 deflates; any other number is recorded as it is, with `content` as the raw data.
    std::uint16_t method = zip_deflated;

    // Every member has an initializer so that callers may name only the ones they need.
    // Recorded general-purpose flags (bit 0 encryption, bit 3 data descriptor, bit 11 UTF-8 name).
    std::uint16_t flags = 0;
    // Lies recorded in the central directory instead of the true values.
    std::optional<std::uint32_t> crc32{};
    std::optional<std::uint64_t> uncompressed_size{};
    std::optional<std::uint64_t> compressed_size{};
    // The entry's data instead of `content` compressed by `method` (for example, broken Deflate data).
    std::optional<std::string> raw_data{};
    // Extra fields (whole fields: id, size, data; see `extra_field`) of the central record and the local header.
    std::string central_extra{};
    std::string local_extra{};
    // The local header's name, if it should differ from the central one.
    std::optional<std::string> local_name{};
    // Replaces the local header's signature, e.g. to 0 for a missing header.
    std::optional<std::uint32_t> local_signature{};
    // Point the central record at another entry's local header (index into the list): overlapping entries.
    std::optional<std::size_t> share_local_header_of{};
    // Add to the recorded local-header offset (a lying offset).
    std::int64_t local_offset_shift = 0;
    // Record sizes and offset through a ZIP64 extended-information field (also done for sizes over 32 bits).
    bool zip64 = false;
    // Extra bytes in the record's comment.
    std::string comment{};
};

struct ZipArchiveOptions {
    // Write a ZIP64 end record and its locator, with the classic end record's fields saturated.
    bool zip64_end = false;
    // Bytes put in front of the finished archive without changing its recorded offsets, as a
    // self-extracting stub does; a reader that takes the offsets as they are then misses the headers.
    std::string prefix{};
    std::string comment{};
    // Lies in the end record(s).
    std::optional<std::uint16_t> disk_number{};
    std::optional<std::uint32_t> zip64_disk_count{};
    std::optional<std::uint64_t> entry_count{};
    std::optional<std::uint64_t> directory_offset{};
    std::optional<std::uint64_t> directory_size{};
};

[[nodiscard]] std::vector<std::byte> write_zip(const std::vector<ZipEntrySpec>& entries,
                                               const ZipArchiveOptions& options = {});

// One extra field: 16-bit id, 16-bit size, data.
[[nodiscard]] std::string extra_field(std::uint16_t id, std::string_view data);
// An Info-ZIP Unicode Path field (0x7075) for `stored_name`, naming `utf8_name`; `crc` overrides the
// CRC-32 of the stored name that it should carry.
[[nodiscard]] std::string unicode_path_field(std::string_view stored_name, std::string_view utf8_name,
                                             std::optional<std::uint32_t> crc = std::nullopt);
[[nodiscard]] std::uint32_t crc32_of(std::string_view bytes);
// Raw Deflate data of `content`, as ZIP stores it.
[[nodiscard]] std::string deflate_raw(std::string_view content);
[[nodiscard]] std::string to_string(const std::vector<std::byte>& bytes);

inline constexpr std::uint16_t zip_flag_encrypted = 1u << 0;
inline constexpr std::uint16_t zip_flag_data_descriptor = 1u << 3;
inline constexpr std::uint16_t zip_flag_utf8 = 1u << 11;

}  // namespace larkspire::testing
