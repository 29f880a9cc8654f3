/*
 * Writes files under a root folder, reaching each folder and file by name relative to the handle
 * of the folder above it. No link or junction in those names is followed. `ContainedFolder` holds
 * the root's handle, and `open_folder` walks from a copy of it. `create_folders` makes any missing
 * folders along the way. `create_file` opens existing folders only and creates or empties a
 * regular file there, handed out as a `ContainedFile`. `ContainedFile` writes in chunks and closes
 * with `finish`.
 */
#include "platform/contained_folder.h"

#include <utility>

#include "platform/windows/nt_files.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace larkspire::platform {
namespace {

// Opens `name` relative to the folder `parent`, never through a link or junction:
// FILE_OPEN_REPARSE_POINT opens such an entry itself, which is then refused. Without
// FILE_SHARE_DELETE, nobody can rename or replace the opened entry while it is held.
UniqueHandle open_relative(HANDLE parent, const std::string& name, ACCESS_MASK access, ULONG disposition,
                           ULONG options) {
    // A name that is not valid UTF-8 gives an empty handle.
    auto wide = wide_from_utf8(name);
    if (!wide) return UniqueHandle();
    UniqueHandle handle = open_relative_as_given(parent, *wide, access, FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                                                 options | FILE_OPEN_REPARSE_POINT);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!handle.is_open() || !GetFileInformationByHandle(handle.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return UniqueHandle();
    }
    return handle;
}

// FILE_READ_ATTRIBUTES is what lets `GetFileInformationByHandle` check each opened folder.
constexpr ACCESS_MASK folder_access =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_READ_ATTRIBUTES;

void close_handle(std::intptr_t handle) {
    if (handle != -1) CloseHandle(handle_of(handle));
}

}  // namespace

ContainedFile::~ContainedFile() { close_handle(handle_); }

ContainedFile::ContainedFile(ContainedFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ContainedFile& ContainedFile::operator=(ContainedFile&& other) noexcept {
    if (this != &other) {
        close_handle(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

bool ContainedFile::write_all(std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        // Each write is at most 0x40000000 bytes, so the size fits a DWORD; a larger buffer takes
        // several loops.
        const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        // A write that takes no bytes would never finish.
        if (!WriteFile(handle_of(handle_), bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        // A partial write goes on with the bytes that are left.
        bytes = bytes.subspan(written);
    }
    return true;
}

bool ContainedFile::finish() {
    // The handle is taken first, so the destructor will not close it a second time. The result
    // reports whether closing succeeded.
    const std::intptr_t handle = std::exchange(handle_, -1);
    return CloseHandle(handle_of(handle)) != 0;
}

// The root is opened with FILE_FLAG_BACKUP_SEMANTICS, which a folder needs to be opened at all.
std::optional<ContainedFolder> ContainedFolder::open(const std::filesystem::path& root) {
    // The root itself is trusted: links to it are followed.
    UniqueHandle folder(CreateFileW(root.c_str(), folder_access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    // The root must be a folder.
    if (!folder.is_open() || !GetFileInformationByHandle(folder.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::nullopt;
    }
    return ContainedFolder(value_of(folder.release()));
}

ContainedFolder::~ContainedFolder() { close_handle(handle_); }

ContainedFolder::ContainedFolder(ContainedFolder&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ContainedFolder& ContainedFolder::operator=(ContainedFolder&& other) noexcept {
    if (this != &other) {
        close_handle(handle_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

// Starts from a duplicate, so that replacing `current` at each step closes the folder before it
// but never the root. With no components, it returns a copy of the root. The caller owns the
// result, which is -1 on failure.
std::intptr_t ContainedFolder::open_folder(std::span<const std::string> components, bool create) const {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), handle_of(handle_), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return -1;
    }
    UniqueHandle current(copy);
    // Each component is opened relative to the folder opened before it.
    for (const std::string& component : components) {
        // FILE_OPEN_IF: an existing folder is fine, also one another writer has just made.
        current = open_relative(current.get(), component, folder_access, create ? FILE_OPEN_IF : FILE_OPEN,
                                FILE_DIRECTORY_FILE);
        if (!current.is_open()) return -1;
    }
    return value_of(current.release());
}

bool ContainedFolder::create_folders(std::span<const std::string> components) const {
    const std::intptr_t folder = open_folder(components, true);
    close_handle(folder);
    return folder != -1;
}

std::optional<ContainedFile> ContainedFolder::create_file(std::span<const std::string> folder,
                                                          const std::string& name) const {
    // Here the folders must already exist (`create` is false).
    UniqueHandle parent(handle_of(open_folder(folder, false)));
    // FILE_OVERWRITE_IF empties an existing file, or creates the file when there is none.
    if (!parent.is_open()) return std::nullopt;
    // Only a regular file: FILE_NON_DIRECTORY_FILE refuses a folder, the reparse check a link.
    UniqueHandle file = open_relative(parent.get(), name, GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_OVERWRITE_IF,
                                      FILE_NON_DIRECTORY_FILE);
    if (!file.is_open()) return std::nullopt;
    return ContainedFile(value_of(file.release()));
}

}  // namespace larkspire::platform
