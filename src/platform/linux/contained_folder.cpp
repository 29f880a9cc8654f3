/*
 * Opens folders and files only below one root folder: every path component is opened with openat
 * relative to the descriptor of the one before, with O_NOFOLLOW, so a symbolic link at any step
 * fails the open instead of leading elsewhere. ContainedFolder holds the root's descriptor;
 * open_folder walks a component list, creating missing folders when asked, and create_file opens a
 * name in such a folder for writing. The resulting ContainedFile writes with write_all and closes
 * with finish; both types own one descriptor each and can be moved, not copied.
 */
#include "platform/contained_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace larkspire::platform {
namespace {

// O_DIRECTORY refuses anything that is not a folder and O_NOFOLLOW refuses a name that is a link.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

void close_descriptor(std::intptr_t descriptor) {
    if (descriptor >= 0) ::close(fd_of(descriptor));
}

}  // namespace

ContainedFile::~ContainedFile() { close_descriptor(handle_); }

ContainedFile::ContainedFile(ContainedFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ContainedFile& ContainedFile::operator=(ContainedFile&& other) noexcept {
    if (this != &other) {
        close_descriptor(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

bool ContainedFile::write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_of(handle_), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // A write that takes no bytes would never finish.
        if (written <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Closes at once and reports close's result; afterwards the destructor has nothing left to close.
bool ContainedFile::finish() {
    const std::intptr_t descriptor = std::exchange(handle_, -1);
    return ::close(fd_of(descriptor)) == 0;
}

std::optional<ContainedFolder> ContainedFolder::open(const std::filesystem::path& root) {
    // The root itself is opened without O_NOFOLLOW; only the components below it are held to that.
    const int descriptor = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    return ContainedFolder(descriptor);
}

ContainedFolder::~ContainedFolder() { close_descriptor(handle_); }

ContainedFolder::ContainedFolder(ContainedFolder&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ContainedFolder& ContainedFolder::operator=(ContainedFolder&& other) noexcept {
    if (this != &other) {
        close_descriptor(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

std::intptr_t ContainedFolder::open_folder(std::span<const std::string> components, bool create) const {
    // Walks on a duplicate so each level, the first included, can be closed while the root stays
    // open; an empty component list gives a duplicate of the root.
    int current = ::fcntl(fd_of(handle_), F_DUPFD_CLOEXEC, 0);
    for (const std::string& component : components) {
        if (current < 0) return -1;
        int next = ::openat(current, component.c_str(), folder_flags);
        // Only a missing entry is created; a link or a file in the way fails the walk.
        if (next < 0 && errno == ENOENT && create) {
            // Another writer may make it between the two calls; an existing folder is fine.
            if (::mkdirat(current, component.c_str(), 0777) == 0 || errno == EEXIST)
                next = ::openat(current, component.c_str(), folder_flags);
        }
        // Each parent is closed once its child is open, so at most two walk descriptors are held
        // at a time.
        close_descriptor(current);
        current = next;
    }
    return current;
}

bool ContainedFolder::create_folders(std::span<const std::string> components) const {
    const std::intptr_t folder = open_folder(components, true);
    close_descriptor(folder);
    return folder >= 0;
}

std::optional<ContainedFile> ContainedFolder::create_file(std::span<const std::string> folder,
                                                          const std::string& name) const {
    // The folder is not created here; it must already exist.
    const std::intptr_t parent = open_folder(folder, false);
    if (parent < 0) return std::nullopt;
    // Non-blocking so that a planted FIFO cannot stall the open; only a regular file is accepted.
    const int descriptor =
        ::openat(fd_of(parent), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    close_descriptor(parent);
    if (descriptor < 0) return std::nullopt;
    // Wrapped at once so every later failure closes the descriptor.
    ContainedFile file(descriptor);
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const int flags = ::fcntl(descriptor, F_GETFL);
    // Blocking again, so write_all's writes wait rather than fail with EAGAIN.
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::nullopt;
    return file;
}

}  // namespace larkspire::platform
