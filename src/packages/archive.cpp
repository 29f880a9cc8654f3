#include "packages/archive.h"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include "common/ascii_case.h"
#include "packages/package_ref.h"
#include "packages/zip_reader.h"
#include "platform/contained_folder.h"

namespace larkspire::packages {
namespace {

constexpr std::size_t copy_buffer_size = 8 * 1024;

bool is_separator(char character) { return character == '/' || character == '\\'; }

bool is_ascii_letter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
}

// A device name in every folder: CON, PRN, AUX, NUL, and COM or LPT with a digit 1 to 9, where
// Windows counts the superscripts "¹", "²" and "³" (UTF-8 C2 B9, C2 B2, C2 B3) as digits too.
// Windows looks only at what comes before the first "." and trailing blanks there, so "aux.py"
// and "nul .txt" are devices.
bool is_device_name(std::string_view component) {
    std::string_view stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    if (stem.size() == 3) {
        for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
            if (equals_ignoring_ascii_case(stem, device)) return true;
        }
        return false;
    }
    if (stem.size() < 4) return false;
    const std::string_view prefix = stem.substr(0, 3);
    if (!equals_ignoring_ascii_case(prefix, "COM") && !equals_ignoring_ascii_case(prefix, "LPT")) return false;
    const std::string_view digit = stem.substr(3);
    return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}

// Names that the Win32 path rules rewrite or cannot reach, though NT calls create them as given:
// a trailing "." or " " (dropped), a device name, a ":" (an alternate data stream). Such an entry
// could be unpacked on Windows but never removed again through ordinary paths.
bool is_unreachable_on_windows(std::string_view component) {
    return component.back() == '.' || component.back() == ' ' || component.find(':') != std::string_view::npos ||
           is_device_name(component);
}

std::uint64_t saturating_add(std::uint64_t total, std::uint64_t size) {
    return size > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                    : total + size;
}

// The package folder is opened only when the first entry needs it, so an archive that fails to
// open, or has no entries, touches nothing.
class LazyRoot {
public:
    explicit LazyRoot(const std::filesystem::path& path) : path_(path) {}

    const platform::ContainedFolder* get() {
        if (!folder_) {
            std::error_code error;
            std::filesystem::create_directories(path_, error);
            if (error) return nullptr;
            folder_ = platform::ContainedFolder::open(path_);
        }
        return folder_ ? &*folder_ : nullptr;
    }

private:
    const std::filesystem::path& path_;
    std::optional<platform::ContainedFolder> folder_;
};

// Copies one entry's data; `written_total` counts the bytes of all entries, which may not pass
// `limit` whatever the entries declare.
Result<void> copy_entry_data(ZipEntryStream& stream, platform::ContainedFile& file, std::uint64_t& written_total,
                             std::uint64_t limit) {
    std::array<std::byte, copy_buffer_size> buffer;
    for (;;) {
        auto piece = stream.read(buffer);
        if (!piece) return fail(messages::package_damaged);
        if (*piece == 0) return {};
        written_total = saturating_add(written_total, *piece);
        if (written_total > limit) return fail(messages::package_too_large);
        if (!file.write_all(std::span(buffer).first(*piece))) return fail(messages::package_damaged);
    }
}

Result<void> extract_entries(std::span<const std::byte> archive, const std::filesystem::path& package_folder,
                             std::uint64_t limit) {
    auto reader = ZipReader::open(archive);
    if (!reader) return fail(messages::package_damaged);

    LazyRoot root(package_folder);
    std::uint64_t declared_total = 0;
    std::uint64_t written_total = 0;
    ZipEntries entries = reader->entries();
    while (const std::optional<ZipEntry> next = entries.next()) {
        const ZipEntry& entry = *next;
        auto stream = reader->open_entry(entry);
        if (!stream) return fail(messages::package_damaged);

        const auto components = safe_entry_components(entry.name);
        if (!components) return fail(messages::package_damaged);
        // Only a successful preparation may make the folder ready.
        if (!components->empty() && equals_ignoring_ascii_case(components->front(), ready_marker_name)) {
            return fail(messages::package_damaged);
        }

        // Directory entries count too; the total saturates instead of wrapping round.
        declared_total = saturating_add(declared_total, entry.uncompressed_size);
        if (declared_total > limit) return fail(messages::package_too_large);

        const platform::ContainedFolder* folder = root.get();
        if (folder == nullptr) return fail(messages::package_damaged);

        if (!entry.name.empty() && is_separator(entry.name.back())) {
            if (!folder->create_folders(*components)) return fail(messages::package_damaged);
            continue;
        }
        // A file name that resolves to the package folder itself cannot be created as a file.
        if (components->empty()) return fail(messages::package_damaged);
        const auto parent = std::span(*components).first(components->size() - 1);
        if (!folder->create_folders(parent)) return fail(messages::package_damaged);
        auto file = folder->create_file(parent, components->back());
        if (!file) return fail(messages::package_damaged);
        if (auto copied = copy_entry_data(*stream, *file, written_total, limit); !copied) return copied;
        if (!file->finish()) return fail(messages::package_damaged);
    }
    return {};
}

}  // namespace

std::optional<std::vector<std::string>> safe_entry_components(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    // Root, UNC, device and verbatim forms all begin with a separator.
    if (!name.empty() && is_separator(name.front())) return std::nullopt;
    if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return std::nullopt;

    std::vector<std::string> components;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view component = name.substr(start, end - start);
        if (component == "..") {
            if (components.empty()) return std::nullopt;
            components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.emplace_back(component);
        }
        start = end + 1;
    }
    // The same on every system, so that a package unpacks alike everywhere.
    if (std::ranges::any_of(components, is_unreachable_on_windows)) return std::nullopt;
    return components;
}

Result<void> extract_package(std::span<const std::byte> archive, const std::filesystem::path& package_folder,
                             std::uint64_t limit) {
    try {
        return extract_entries(archive, package_folder, limit);
    } catch (...) {
        // Only allocation can throw here; the installation reports it as an unpacking that broke off.
        return fail(messages::unpack_failed);
    }
}

Result<void> extract_task(std::vector<std::byte> archive, std::filesystem::path package_folder) {
    // Moved into locals so that both are gone by the time the caller sees the result.
    const std::vector<std::byte> bytes = std::move(archive);
    const std::filesystem::path folder = std::move(package_folder);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return fail(messages::data_folder_not_writable);
    return extract_package(bytes, folder);
}

}  // namespace larkspire::packages
