#include "platform/files.h"

#include <windows.h>

#include <system_error>
#include <utility>

#include "platform/windows/unique_handle.h"

namespace larkspire::platform {
namespace {

// Links are followed (no FILE_FLAG_OPEN_REPARSE_POINT); folders need backup semantics to open.
UniqueHandle open_for_attributes(const std::filesystem::path& path) {
    return UniqueHandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// Shared for reading, writing and deleting, so a reader (or the user deleting it) is never locked out.
UniqueHandle open_for_writing(const std::filesystem::path& path) {
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool write_all(HANDLE file, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes = bytes.subspan(written);
    }
    return true;
}

}  // namespace

bool is_regular_file(const std::filesystem::path& path) {
    UniqueHandle file = open_for_attributes(path);
    if (!file.is_open()) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    return GetFileType(file.get()) == FILE_TYPE_DISK && GetFileInformationByHandle(file.get(), &information) &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool exists_following_links(const std::filesystem::path& path) { return open_for_attributes(path).is_open(); }

// A folder in the user's profile is the user's own already: its access list comes from there.
bool create_private_folders(const std::filesystem::path& path) { return create_folders(path); }

bool remove_all(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    return !error;
}

bool remove_file(const std::filesystem::path& path) { return DeleteFileW(path.c_str()) != 0; }

bool write_whole_file(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    UniqueHandle file = open_for_writing(path);
    if (!file.is_open() || !write_all(file.get(), bytes)) return false;
    return CloseHandle(file.release()) != 0;
}

bool write_whole_file(const std::filesystem::path& path, std::string_view text) {
    return write_whole_file(path, std::as_bytes(std::span(text.data(), text.size())));
}

// As for folders: the profile's access list already keeps other users out.
bool write_private_file(const std::filesystem::path& path, std::string_view text) {
    return write_whole_file(path, text);
}

std::optional<OutputFile> OutputFile::create_or_truncate(const std::filesystem::path& path) {
    UniqueHandle file = open_for_writing(path);
    if (!file.is_open()) return std::nullopt;
    return OutputFile(value_of(file.release()));
}

OutputFile::~OutputFile() {
    if (handle_ != -1) CloseHandle(handle_of(handle_));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) CloseHandle(handle_of(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

namespace {

// The file opened (created when missing) and locked with `flags`; not inherited by children.
UniqueHandle locked_file(const std::filesystem::path& path, DWORD flags) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.is_open()) return file;
    OVERLAPPED start{};
    if (!LockFileEx(file.get(), flags, 0, 1, 0, &start)) return UniqueHandle();
    return file;
}

}  // namespace

std::optional<FileLock> FileLock::hold_shared(const std::filesystem::path& path) {
    UniqueHandle file = locked_file(path, 0);
    if (!file.is_open()) return std::nullopt;
    return FileLock(value_of(file.release()));
}

std::optional<FileLock> FileLock::hold_alone_if_free(const std::filesystem::path& path) {
    UniqueHandle file = locked_file(path, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
    if (!file.is_open()) return std::nullopt;
    return FileLock(value_of(file.release()));
}

FileLock::~FileLock() {
    if (handle_ != -1) CloseHandle(handle_of(handle_));
}

FileLock::FileLock(FileLock&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) CloseHandle(handle_of(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

}  // namespace larkspire::platform
