#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/linux/unique_fd.h"

namespace larkspire::platform {
namespace {

// Created with rw-r--r-- before the umask, the usual mode for a user's files.
UniqueFd open_for_writing(const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

bool write_all(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

bool is_regular_file(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool exists_following_links(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

bool create_folders(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (!error) return true;
    // Another process may have made it meanwhile; a folder that is there is what was asked for.
    return std::filesystem::is_directory(path, error);
}

bool remove_all(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
}

bool remove_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0; }

bool write_whole_file(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    UniqueFd file = open_for_writing(path);
    if (!file.is_open() || !write_all(file.get(), bytes)) return false;
    // A failed close can be the first report of a failed write (NFS, quota).
    return ::close(file.release()) == 0;
}

bool write_whole_file(const std::filesystem::path& path, std::string_view text) {
    return write_whole_file(path, std::as_bytes(std::span(text.data(), text.size())));
}

std::optional<OutputFile> OutputFile::create_or_truncate(const std::filesystem::path& path) {
    UniqueFd file = open_for_writing(path);
    if (!file.is_open()) return std::nullopt;
    return OutputFile(file.release());
}

OutputFile::~OutputFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

}  // namespace larkspire::platform
