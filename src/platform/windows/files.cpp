#include "platform/files.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "platform/windows/nt_files.h"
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

namespace {

constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK folder_removal_access = DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;

bool is_plain_folder(ULONG attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

bool remove_all(const std::filesystem::path& path) {
    // The root by its path (a link there is removed, not followed); below it every entry by the name
    // its folder lists, through the NT calls that unpacking creates entries with, so a name that
    // the Win32 path rules would rewrite is still reached.
    UniqueHandle root(CreateFileW(path.c_str(), folder_removal_access | SYNCHRONIZE, share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!root.is_open()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(root.get(), &information)) return false;
    if (!is_plain_folder(information.dwFileAttributes)) return mark_for_deletion(root.get());

    // Depth first, one handle per level. Every step removes an entry, goes down into a folder or
    // fails, so an entry that cannot be removed (held open by someone, delete pending, refused)
    // ends the walk at once instead of being met again and again.
    std::vector<UniqueHandle> levels;
    std::vector<std::wstring> level_names{std::wstring()};  // each level's name in its parent
    levels.push_back(std::move(root));
    FolderEntry entry;
    // The entry of the current level marked last. Listed again, it is still there: delete pending
    // while another program holds it open (where the system has no POSIX semantics, as Wine), and
    // opening and marking it again would never end.
    std::wstring marked;
    while (!levels.empty()) {
        const Listing listing = first_entry(levels.back().get(), entry);
        if (listing == Listing::Failed) return false;
        if (listing == Listing::Entry && entry.name == marked) return false;
        marked.clear();
        if (listing == Listing::Empty) {
            // Closing the marked folder removes it, so its parent no longer lists it.
            if (!mark_for_deletion(levels.back().get())) return false;
            levels.pop_back();
            marked = std::move(level_names.back());
            level_names.pop_back();
            continue;
        }
        if (is_plain_folder(entry.attributes)) {
            UniqueHandle child =
                open_relative_as_given(levels.back().get(), entry.name, folder_removal_access, share_all, FILE_OPEN,
                                       FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT);
            if (!child.is_open()) return false;
            levels.push_back(std::move(child));
            level_names.push_back(std::move(entry.name));
            continue;
        }
        UniqueHandle child = open_relative_as_given(levels.back().get(), entry.name, DELETE | FILE_READ_ATTRIBUTES,
                                                    share_all, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
        if (!child.is_open() || !mark_for_deletion(child.get())) return false;
        marked = std::move(entry.name);
    }
    return true;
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
