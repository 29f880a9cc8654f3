/*
 * Provides Linux file helpers: a fresh temporary folder, and a newly created file that is appended
 * to and then mapped read-only. WrittenFile owns its descriptor and MappedContent owns its
 * mapping; each releases it on destruction and leaves a moved-from object holding nothing.
 */
#include "platform/temporary_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace larkspire::platform {

std::optional<std::filesystem::path> create_temporary_folder(std::string_view prefix) {
    std::error_code error;
    // mkdtemp replaces the trailing six X's in place, so the string itself becomes the folder's
    // path; prefix "lark-" might give /tmp/lark-a1B2c3.
    std::string pattern = (std::filesystem::temp_directory_path(error) / prefix).string() + "XXXXXX";
    if (error || mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return std::filesystem::path(pattern);
}

MappedContent::~MappedContent() {
    if (data_ != nullptr) munmap(const_cast<void*>(data_), size_);
}

MappedContent::MappedContent(MappedContent&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

std::optional<WrittenFile> WrittenFile::create_new(const std::filesystem::path& path) {
    // O_EXCL fails if the path already exists; mode 0600 leaves the file to its owner alone.
    int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0) return std::nullopt;
    return WrittenFile(descriptor);
}

WrittenFile::~WrittenFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

WrittenFile::WrittenFile(WrittenFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

bool WrittenFile::append(std::span<const std::byte> bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        ssize_t wrote = write(static_cast<int>(handle_), bytes.data() + written, bytes.size() - written);
        if (wrote < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, so the loop cannot spin forever.
        if (wrote <= 0) return false;
        written += static_cast<std::size_t>(wrote);
    }
    return true;
}

std::optional<MappedContent> WrittenFile::map_content() const {
    struct stat status {};
    if (fstat(static_cast<int>(handle_), &status) != 0) return std::nullopt;
    auto size = static_cast<std::size_t>(status.st_size);
    // An empty file yields null, zero-size content, because mmap rejects a length of zero.
    if (size == 0) return MappedContent(nullptr, 0);
    // A read-only private mapping of the file's size at this moment; it stays valid after the
    // descriptor is closed.
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, static_cast<int>(handle_), 0);
    if (mapped == MAP_FAILED) return std::nullopt;
    return MappedContent(mapped, size);
}

}  // namespace larkspire::platform
