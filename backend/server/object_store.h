// The bytes of stored objects: `root`/<bucket>/<name>, one file per object. Names are checked
// before they become paths, so no name reaches outside its bucket's folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::backend {

// True for a bucket id of lower-case letters, digits, "-" and "_".
[[nodiscard]] bool valid_bucket_id(std::string_view bucket);
// True for an object name of "/"-separated non-empty segments, none "." or "..", without control
// characters or backslashes, at most 1,024 bytes.
[[nodiscard]] bool valid_object_name(std::string_view name);

// An open stored object for streaming: the descriptor is closed by the destructor.
class StoredFile {
public:
    StoredFile(int descriptor, std::uint64_t size) : descriptor_(descriptor), size_(size) {}
    StoredFile(StoredFile&& other) noexcept : descriptor_(other.descriptor_), size_(other.size_) {
        other.descriptor_ = -1;
    }
    StoredFile& operator=(StoredFile&&) = delete;
    StoredFile(const StoredFile&) = delete;
    ~StoredFile();
    [[nodiscard]] std::uint64_t size() const { return size_; }
    // Reads up to `length` bytes at `offset` into `buffer`; the count, or -1.
    [[nodiscard]] long read_at(char* buffer, std::size_t length, std::uint64_t offset) const;

private:
    int descriptor_;
    std::uint64_t size_;
};

class ObjectStore {
public:
    explicit ObjectStore(std::filesystem::path root) : root_(std::move(root)) {}

    // The object's file, opened for reading, or nullopt when the name is invalid or nothing is stored.
    [[nodiscard]] std::optional<StoredFile> open(std::string_view bucket, std::string_view name) const;
    // Stores a copy of `source` as the object, replacing an earlier one atomically.
    [[nodiscard]] std::expected<void, std::string> put(std::string_view bucket, std::string_view name,
                                                       const std::filesystem::path& source) const;

private:
    std::filesystem::path root_;
};

}  // namespace larkspire::backend
