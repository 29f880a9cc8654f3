// File-system operations whose failures the callers map to their own messages. None throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace larkspire::platform {

// True when `path` names a regular file, links followed.
bool is_regular_file(const std::filesystem::path& path);
// True when `path` exists for this user at all (metadata readable, links followed).
bool exists_following_links(const std::filesystem::path& path);
// Creates the folder and every missing parent; an existing folder is success.
bool create_folders(const std::filesystem::path& path);
// Creates the folder and every missing parent, then lets only this user into the folder itself,
// also one that was there (Linux 0700; on Windows a folder in the user's profile already is).
bool create_private_folders(const std::filesystem::path& path);
// Removes the path and everything below it; a path that does not exist is success. Links are
// removed, never followed. Linux: the walk needs no descriptor per level, so any depth can be
// removed. Windows: each entry is reached by the name its folder lists, through NT calls, so names
// that the Win32 path rules would rewrite go too. False, at the first entry that cannot be
// removed (held open by another program, for instance); the walk never waits for one.
bool remove_all(const std::filesystem::path& path);
// Removes one file; false when it could not be removed (absent counts as failure).
bool remove_file(const std::filesystem::path& path);
// Writes the whole file, creating it or truncating an existing one.
bool write_whole_file(const std::filesystem::path& path, std::span<const std::byte> bytes);
bool write_whole_file(const std::filesystem::path& path, std::string_view text);
// As `write_whole_file`, readable and writable by this user only (Linux 0600, also when the file
// was there), for files that hold secrets.
bool write_private_file(const std::filesystem::path& path, std::string_view text);

// A file opened for writing, created or emptied; handed to a child process as an output target.
class OutputFile {
public:
    static std::optional<OutputFile> create_or_truncate(const std::filesystem::path& path);
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The platform's handle (a file descriptor on Linux, a HANDLE on Windows).
    std::intptr_t native_handle() const { return handle_; }

private:
    explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

// A lock on a file, held until it is dropped, that several holders may share while one who wants it
// alone is refused (Linux: flock; Windows: LockFileEx). The file is created, for this user only,
// when it is missing; it is never removed, so every holder locks the same file. A child process
// can hold it too (`SpawnOptions::held_lock`).
class FileLock {
public:
    // Waits while someone holds the lock alone. Empty when the file cannot be opened or locked.
    [[nodiscard]] static std::optional<FileLock> hold_shared(const std::filesystem::path& path);
    // Empty when anyone holds the lock, shared or alone, or the file cannot be opened.
    [[nodiscard]] static std::optional<FileLock> hold_alone_if_free(const std::filesystem::path& path);
    ~FileLock();
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // The platform's handle of the locked file (a file descriptor on Linux, a HANDLE on Windows).
    std::intptr_t native_handle() const { return handle_; }

private:
    explicit FileLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

}  // namespace larkspire::platform
