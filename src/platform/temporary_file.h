// Where a download waits until it is checked (the self-update's release): a new private folder in
// the system's temporary folder, and a file in it written once and then read back as a whole
// through a read-only mapping. None throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace larkspire::platform {

// Creates a folder that did not exist, named `prefix` and six random characters, in the system's
// temporary folder (Linux: std::filesystem's, then mkdtemp, mode 0700; Windows: GetTempPathW, then
// CreateDirectoryW in the user's profile). Empty when none can be made. The caller removes it.
[[nodiscard]] std::optional<std::filesystem::path> create_temporary_folder(std::string_view prefix);

// The whole content of a file as it was when mapped, read-only, until dropped. An empty file has
// no bytes and needs no mapping.
class MappedContent {
public:
    ~MappedContent();
    MappedContent(MappedContent&& other) noexcept;
    MappedContent& operator=(MappedContent&&) = delete;
    MappedContent(const MappedContent&) = delete;
    MappedContent& operator=(const MappedContent&) = delete;

    [[nodiscard]] std::span<const std::byte> bytes() const {
        return {static_cast<const std::byte*>(data_), data_ == nullptr ? 0 : size_};
    }

private:
    friend class WrittenFile;
    MappedContent(const void* data, std::size_t size) : data_(data), size_(size) {}
    const void* data_;
    std::size_t size_;
};

// A file created new (never one that was there), for this user only (Linux 0600), open for
// writing from its start and for reading back. Closed when dropped; the file stays.
class WrittenFile {
public:
    // Empty when the file exists already or cannot be created.
    [[nodiscard]] static std::optional<WrittenFile> create_new(const std::filesystem::path& path);
    ~WrittenFile();
    WrittenFile(WrittenFile&& other) noexcept;
    WrittenFile& operator=(WrittenFile&&) = delete;
    WrittenFile(const WrittenFile&) = delete;
    WrittenFile& operator=(const WrittenFile&) = delete;

    // Writes all of `bytes` after what was written before; false when the system refuses.
    [[nodiscard]] bool append(std::span<const std::byte> bytes);
    // Everything written so far (Linux mmap; Windows CreateFileMappingW and MapViewOfFile). Empty
    // when it cannot be mapped.
    [[nodiscard]] std::optional<MappedContent> map_content() const;

private:
    explicit WrittenFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;  // a file descriptor on Linux, a HANDLE on Windows; -1 once moved from
};

}  // namespace larkspire::platform
