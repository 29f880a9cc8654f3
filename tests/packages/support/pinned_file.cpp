#include "packages/support/pinned_file.h"

#if defined(_WIN32)
// winsock2.h before windows.h, as the test server's httplib (in the same unity batch) wants it.
#include <winsock2.h>
// After winsock2.h.
#include <windows.h>
#else
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace larkspire::testing {

#if defined(_WIN32)

PinnedFile::PinnedFile(const std::filesystem::path& path) : path_(path) {
    // Shared for reading and writing only: a request to delete it fails while this handle is open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    handle_ = file;
    applied_ = true;
}

PinnedFile::~PinnedFile() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

#else

namespace {

bool set_immutable(const std::filesystem::path& path, bool immutable) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    int flags = 0;
    bool done = ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(file);
    return done;
}

}  // namespace

PinnedFile::PinnedFile(const std::filesystem::path& path) : path_(path) { applied_ = set_immutable(path_, true); }

PinnedFile::~PinnedFile() {
    if (applied_) set_immutable(path_, false);
}

#endif

}  // namespace larkspire::testing
