/*
 * POSIX file operations for Linux: stat checks, whole-file writes, recursive removal, and the
 * move-only OutputFile and FileLock owners. Writers open through open_for_writing and push bytes
 * through write_all; locks come from locked_file and flock. Each descriptor sits in a UniqueFd
 * until it is released into an owner or closed by hand, so a close failure can be returned to the
 * caller.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/linux/unique_fd.h"

namespace larkspire::platform {
namespace {

// Created with rw-r--r-- before the umask, the usual mode for a user's files.
UniqueFd open_for_writing(const std::filesystem::path& path, mode_t mode = 0644) {
    // Retried while the open is interrupted by a signal; any other failure leaves -1, which the
    // returned UniqueFd reports as not open.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

// Loops because write may take fewer bytes than asked: with 10 bytes and a first write of 4, the
// span shrinks to the last 6. Interrupted writes are retried; any other error returns false.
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
    // stat follows links, so a link to a regular file counts and a dangling link does not.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool exists_following_links(const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

namespace {

// Device and inode name a folder independently of its path, so a folder reached again by ".." can
// be checked against the one left.
struct Identity {
    dev_t device;
    ino_t inode;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    return Identity{status.st_dev, status.st_ino};
}

// O_NOFOLLOW makes opening a link fail and O_DIRECTORY refuses anything but a folder.
constexpr int walk_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The first entry of the folder other than "." and ".."; empty when there is none; false on a
// failed read.
bool first_entry(int folder, std::string& name, bool& is_folder) {
    // A duplicate, because closedir closes the descriptor fdopendir took while `folder` must stay
    // open. The duplicate shares its read offset, hence the rewind before listing.
    const int listing_fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0) return false;
    DIR* listing = ::fdopendir(listing_fd);
    if (listing == nullptr) {
        ::close(listing_fd);
        return false;
    }
    ::rewinddir(listing);
    name.clear();
    // Cleared so the null that readdir returns at the end of the listing can be told from a read
    // error.
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view entry_name(entry->d_name);
        if (entry_name == "." || entry_name == "..") continue;
        name = entry_name;
        break;
    }
    const bool read_ok = errno == 0;
    ::closedir(listing);
    if (!read_ok) return false;
    if (name.empty()) return true;
    struct stat status {};
    // Links are not followed, so a link to a folder is unlinked, not entered. An entry gone
    // meanwhile still counts as success; its unlink then meets ENOENT, which the caller accepts.
    if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    is_folder = S_ISDIR(status.st_mode);
    return true;
}

}  // namespace

bool remove_all(const std::filesystem::path& path) {
    struct stat status {};
    // lstat, so a link, even one to a folder, is unlinked itself; a missing path counts as
    // removed.
    if (::lstat(path.c_str(), &status) != 0) return errno == ENOENT;
    if (!S_ISDIR(status.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;

    // Depth first with one folder open at a time (plus its listing): going up is ".." checked
    // against the folder we came from, so a folder moved meanwhile stops the walk instead of
    // leading elsewhere. Links are removed, never followed.
    UniqueFd current(::open(path.c_str(), walk_flags));
    if (!current.is_open()) return false;
    std::vector<Identity> parents;
    std::vector<std::string> names;  // of the open folder and its parents below the root
    std::string name;
    // One entry per pass: enter a subfolder, unlink anything else, or climb out of an empty folder
    // and remove it. For path/a/f: enter a, unlink f, climb to path and remove a, then rmdir path.
    for (;;) {
        bool is_folder = false;
        if (!first_entry(current.get(), name, is_folder)) return false;
        if (!name.empty() && is_folder) {
            UniqueFd child(::openat(current.get(), name.c_str(), walk_flags));
            // The identity of the folder being left, which the climb back through ".." must match.
            const auto parent = identity_of(current.get());
            if (!child.is_open() || !parent) return false;
            parents.push_back(*parent);
            names.push_back(name);
            current = std::move(child);
        } else if (!name.empty()) {
            if (::unlinkat(current.get(), name.c_str(), 0) != 0 && errno != ENOENT) return false;
        } else if (parents.empty()) {
            // Closed before the root folder is removed by its path.
            current.reset();
            return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
        } else {
            UniqueFd parent(::openat(current.get(), "..", walk_flags));
            if (!parent.is_open() || identity_of(parent.get()) != parents.back()) return false;
            current = std::move(parent);
            // The emptied child is removed by the name recorded when it was entered.
            if (::unlinkat(current.get(), names.back().c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return false;
            parents.pop_back();
            names.pop_back();
        }
    }
}

bool create_private_folders(const std::filesystem::path& path) {
    if (!create_folders(path)) return false;
    const UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder.is_open() && ::fchmod(folder.get(), 0700) == 0;
}

// Unlike remove_all, a missing file is a failure.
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

bool write_private_file(const std::filesystem::path& path, std::string_view text) {
    UniqueFd file = open_for_writing(path, 0600);
    // An existing file keeps its mode through the open; it is narrowed before anything is written.
    if (!file.is_open() || ::fchmod(file.get(), 0600) != 0) return false;
    if (!write_all(file.get(), std::as_bytes(std::span(text.data(), text.size())))) return false;
    // Released first so the UniqueFd does not close the descriptor a second time.
    return ::close(file.release()) == 0;
}

std::optional<OutputFile> OutputFile::create_or_truncate(const std::filesystem::path& path) {
    UniqueFd file = open_for_writing(path);
    if (!file.is_open()) return std::nullopt;
    return OutputFile(file.release());
}

OutputFile::~OutputFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

// The source is left at -1, so only one object ever closes the descriptor.
OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

namespace {

// The file opened (created, this user only, when missing) and locked with `operation`.
UniqueFd locked_file(const std::filesystem::path& path, int operation) {
    int fd = -1;
    do {
        // Created with rw------- when missing; an existing file is opened as it is.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    UniqueFd file(fd);
    if (!file.is_open()) return file;
    int locked = -1;
    do {
        // A non-blocking request on a lock held elsewhere fails at once and is not retried; only
        // interruptions are.
        locked = ::flock(file.get(), operation);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) file.reset();
    return file;
}

}  // namespace

std::optional<FileLock> FileLock::hold_shared(const std::filesystem::path& path) {
    UniqueFd file = locked_file(path, LOCK_SH);
    if (!file.is_open()) return std::nullopt;
    return FileLock(file.release());
}

std::optional<FileLock> FileLock::hold_alone_if_free(const std::filesystem::path& path) {
    UniqueFd file = locked_file(path, LOCK_EX | LOCK_NB);
    if (!file.is_open()) return std::nullopt;
    return FileLock(file.release());
}

FileLock::~FileLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

}  // namespace larkspire::platform
