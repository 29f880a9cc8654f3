/*
 * Writes ZIP archives into one string in a single forward pass. First, for each entry, it writes
 * the local header and data, and keeps the header's offset, the data size and the CRC-32 in a
 * WrittenEntry list. Then it writes the central directory from that list and from each entry's
 * overrides. Next come an optional ZIP64 end record with its locator and the classic end record,
 * and last the prefix is put in front. zlib supplies CRC-32 and raw Deflate, and put16, put32 and
 * put64 write every multi-byte field least significant byte first.
 */
#include "packages/support/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace larkspire::testing {
namespace {

// Keeps only the low 16 bits of value; any higher bits are dropped.
void put16(std::string& out, std::uint64_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
// Low half first: 0x12345678 gives the bytes 78 56 34 12.
void put32(std::string& out, std::uint64_t value) {
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t value) {
    put32(out, value & 0xFFFFFFFF);
    put32(out, value >> 32);
}

// The 32-bit field value that sends a reader to the ZIP64 extra field for the real number.
constexpr std::uint64_t saturated32 = 0xFFFFFFFF;

// What the central record needs from the local part: where the header starts, how many data bytes
// follow it, and the CRC-32 of the entry's content.
struct WrittenEntry {
    std::uint64_t local_offset;
    std::uint64_t compressed_size;
    std::uint32_t crc;
};

}  // namespace

// Starts from zlib's initial CRC value 0; crc32_z takes a z_size_t length, so large inputs are not
// cut to uInt.
std::uint32_t crc32_of(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(bytes.size())));
}

std::string deflate_raw(std::string_view content) {
    // The negative window size makes zlib write raw Deflate with no zlib header or Adler-32
    // trailer.
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound leaves room for all the output, so one deflate call with Z_FINISH can end the
    // stream; the string is then cut to total_out.
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Freed before the status check, so the stream's memory is released even when the exception
    // follows.
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

std::string extra_field(std::uint16_t id, std::string_view data) {
    std::string out;
    put16(out, id);
    put16(out, data.size());
    out.append(data);
    return out;
}

std::string unicode_path_field(std::string_view stored_name, std::string_view utf8_name,
                               std::optional<std::uint32_t> crc) {
    // Version byte 1, then the CRC-32 of the stored name, then the UTF-8 name with no length of
    // its own, since the field's size bounds it.
    std::string data(1, '\x01');
    put32(data, crc.value_or(crc32_of(stored_name)));
    data.append(utf8_name);
    return extra_field(0x7075, data);
}

std::string to_string(const std::vector<std::byte>& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<std::byte> write_zip(const std::vector<ZipEntrySpec>& entries, const ZipArchiveOptions& options) {
    std::string out;
    std::vector<WrittenEntry> written;

    for (const ZipEntrySpec& entry : entries) {
        std::string data;
        // raw_data wins over method, so any method number can be paired with any bytes; methods
        // other than 8 store content unchanged.
        if (entry.raw_data)
            data = *entry.raw_data;
        else if (entry.method == zip_deflated)
            data = deflate_raw(entry.content);
        else
            data = entry.content;
        // Taken from content, never from data, so raw_data or a broken Deflate stream leaves the
        // recorded CRC that of the intended content.
        const std::uint32_t true_crc = crc32_of(entry.content);
        const bool descriptor = (entry.flags & zip_flag_data_descriptor) != 0;
        const std::string& local_name = entry.local_name ? *entry.local_name : entry.name;

        // Taken before the header is written, so local_offset is where this entry's signature
        // starts.
        written.push_back({out.size(), data.size(), true_crc});
        put32(out, entry.local_signature.value_or(0x04034b50));
        put16(out, entry.zip64 ? 45 : 20);
        put16(out, entry.flags);
        put16(out, entry.method);
        put32(out, 0);  // time and date
        put32(out, descriptor ? 0 : true_crc);
        // Sizes of 0xFFFFFFFF or more are saturated here; the local header gets a ZIP64 field only
        // if local_extra holds one.
        put32(out, descriptor ? 0 : std::min<std::uint64_t>(data.size(), saturated32));
        put32(out, descriptor ? 0 : std::min<std::uint64_t>(entry.content.size(), saturated32));
        put16(out, local_name.size());
        put16(out, entry.local_extra.size());
        out += local_name;
        out += entry.local_extra;
        out += data;
        // The descriptor's sizes go through put32, which keeps only their low 32 bits.
        if (descriptor) {
            put32(out, 0x08074b50);
            put32(out, true_crc);
            put32(out, data.size());
            put32(out, entry.content.size());
        }
    }

    const std::uint64_t directory_offset = out.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntrySpec& entry = entries[i];
        const WrittenEntry& own = written[i];
        // The entry whose local header this record points at; without share_local_header_of it is
        // the entry itself.
        const WrittenEntry& header = written[entry.share_local_header_of.value_or(i)];
        const std::uint64_t uncompressed = entry.uncompressed_size.value_or(entry.content.size());
        const std::uint64_t compressed =
            entry.compressed_size.value_or(entry.share_local_header_of ? header.compressed_size : own.compressed_size);
        // The signed shift is added through int64, so a header at 100 with a shift of -30 is
        // recorded at 70.
        const auto offset =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(header.local_offset) + entry.local_offset_shift);
        // ZIP64 is used when asked for or when any value reaches the marker, e.g. an
        // uncompressed_size of 5 GiB.
        const bool zip64 =
            entry.zip64 || uncompressed >= saturated32 || compressed >= saturated32 || offset >= saturated32;

        std::string extra;
        // The ZIP64 field carries all three values in this order, even ones that fit in 32 bits,
        // matching the three fields saturated below.
        if (zip64) {
            std::string data;
            put64(data, uncompressed);
            put64(data, compressed);
            put64(data, offset);
            extra = extra_field(0x0001, data);
        }
        extra += entry.central_extra;

        put32(out, 0x02014b50);
        put16(out, 0x031E);  // made by Unix, 3.0
        put16(out, zip64 ? 45 : 20);
        put16(out, entry.flags);
        put16(out, entry.method);
        put32(out, 0);
        put32(out, entry.crc32.value_or(entry.share_local_header_of ? header.crc : own.crc));
        put32(out, zip64 ? saturated32 : compressed);
        put32(out, zip64 ? saturated32 : uncompressed);
        put16(out, entry.name.size());
        put16(out, extra.size());
        put16(out, entry.comment.size());
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, 0);  // external attributes
        put32(out, zip64 ? saturated32 : offset);
        out += entry.name;
        out += extra;
        out += entry.comment;
    }
    // Each recorded value can be replaced from options, so the end records may disagree with what
    // was actually written.
    const std::uint64_t directory_size = out.size() - directory_offset;
    const std::uint64_t count = options.entry_count.value_or(entries.size());
    const std::uint64_t recorded_offset = options.directory_offset.value_or(directory_offset);
    const std::uint64_t recorded_size = options.directory_size.value_or(directory_size);
    const std::uint16_t disk = options.disk_number.value_or(0);

    // The ZIP64 end record follows the directory, and its locator points back at record_offset;
    // both come before the classic end record.
    if (options.zip64_end) {
        const std::uint64_t record_offset = out.size();
        put32(out, 0x06064b50);
        // The record's size without its signature and this 8-byte size field.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, disk);
        put32(out, disk);
        put64(out, count);
        put64(out, count);
        put64(out, recorded_size);
        put64(out, recorded_offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, record_offset);
        put32(out, options.zip64_disk_count.value_or(1));
    }
    put32(out, 0x06054b50);
    // With a ZIP64 end every classic field is saturated, which sends a reader to the ZIP64 record.
    put16(out, options.zip64_end ? 0xFFFF : disk);
    put16(out, options.zip64_end ? 0xFFFF : disk);
    put16(out, options.zip64_end ? 0xFFFF : count);
    put16(out, options.zip64_end ? 0xFFFF : count);
    put32(out, options.zip64_end ? saturated32 : recorded_size);
    put32(out, options.zip64_end ? saturated32 : recorded_offset);
    put16(out, options.comment.size());
    out += options.comment;

    // Inserted last, so every recorded offset still counts from the archive without the prefix:
    // with 10 prefix bytes the first header sits at 10 while records say 0.
    out.insert(0, options.prefix);
    std::vector<std::byte> bytes(out.size());
    std::memcpy(bytes.data(), out.data(), out.size());
    return bytes;
}

}  // namespace larkspire::testing
