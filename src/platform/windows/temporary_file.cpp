/*
 * Makes uniquely named temporary folders, and new files that are written once and then read back
 * through a read-only mapping. `create_temporary_folder` tries random names under the system's
 * temporary path. `WrittenFile` keeps its handle as an integer, with -1 for none, converted
 * through `handle_of` and `value_of`. It appends in pieces, and `map_content` maps the whole file
 * into a `MappedContent`, which unmaps its view when dropped.
 */
#include "platform/temporary_file.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/random_source.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace larkspire::platform {

namespace {

// mkdtemp's alphabet and tries.
constexpr std::wstring_view name_characters = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// After 100 names that already exist, the folder is not made.
constexpr int folder_tries = 100;

std::wstring random_suffix() {
    std::array<std::uint8_t, 6> bytes{};
    fill_random(bytes);
    std::wstring suffix;
    // Each byte picks one of 62 characters: byte 200 gives 200 % 62 = 14, which is "O". Six
    // characters give 62^6 names.
    for (auto byte : bytes) suffix += name_characters[byte % name_characters.size()];
    return suffix;
}

}  // namespace

std::optional<std::filesystem::path> create_temporary_folder(std::string_view prefix) {
    std::array<wchar_t, MAX_PATH + 1> folder{};
    // GetTempPathW gives 0 on failure, and more than the buffer's size when the path does not fit.
    // Both end here.
    DWORD length = GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
    if (length == 0 || length > folder.size()) return std::nullopt;
    auto wide_prefix = wide_from_utf8(prefix);
    if (!wide_prefix) return std::nullopt;
    for (int attempt = 0; attempt < folder_tries; ++attempt) {
        std::filesystem::path path =
            std::filesystem::path(std::wstring(folder.data(), length)) / (*wide_prefix + random_suffix());
        // CreateDirectoryW fails on a name that exists, so an existing folder is never reused. Any
        // other error ends the tries at once.
        if (CreateDirectoryW(path.c_str(), nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
    }
    return std::nullopt;
}

MappedContent::~MappedContent() {
    if (data_ != nullptr) UnmapViewOfFile(data_);
}

// The moved-from object is left with a null view, so only one of the two unmaps it.
MappedContent::MappedContent(MappedContent&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

std::optional<WrittenFile> WrittenFile::create_new(const std::filesystem::path& path) {
    // Others may read it meanwhile, never write it; delete sharing lets its folder go while a
    // reader still holds it.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open()) return std::nullopt;
    // Ownership passes from `UniqueHandle` to the integer form kept by `WrittenFile`.
    return WrittenFile(value_of(file.release()));
}

WrittenFile::~WrittenFile() {
    if (handle_ != -1) CloseHandle(handle_of(handle_));
}

// The moved-from object holds -1, so its destructor closes nothing.
WrittenFile::WrittenFile(WrittenFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

bool WrittenFile::append(std::span<const std::byte> bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        // Pieces of at most 1 << 30 bytes (1 GiB) fit WriteFile's DWORD count.
        auto piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD wrote = 0;
        // A write of zero bytes counts as failure, which keeps the loop from spinning without
        // progress.
        if (!WriteFile(handle_of(handle_), bytes.data() + written, piece, &wrote, nullptr) || wrote == 0) return false;
        written += wrote;
    }
    return true;
}

std::optional<MappedContent> WrittenFile::map_content() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_of(handle_), &size) || size.QuadPart < 0) return std::nullopt;
    // A mapping of an empty file is refused (ERROR_FILE_INVALID).
    if (size.QuadPart == 0) return MappedContent(nullptr, 0);
    // A file larger than the address space can hold cannot be mapped whole.
    if (static_cast<std::uint64_t>(size.QuadPart) > SIZE_MAX) return std::nullopt;
    // Sizes of 0 and 0 map the whole file as it is now.
    UniqueHandle mapping(CreateFileMappingW(handle_of(handle_), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.is_open()) return std::nullopt;
    // The view keeps the mapping alive once its handle is closed.
    const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) return std::nullopt;
    return MappedContent(view, static_cast<std::size_t>(size.QuadPart));
}

}  // namespace larkspire::platform
