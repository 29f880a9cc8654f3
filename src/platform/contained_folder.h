// Creates folders and files below one root folder without ever leaving it: every path component is
// opened relative to its parent and a symbolic link is never followed, so a link found inside the
// root (planted by anyone) makes the operation fail instead of leading elsewhere.
//
// Components are plain names (no separators, no "." or ".."); callers resolve those first.
// Errors: failures answer false or an empty optional; details are dropped.
// Thread: use one object from one thread at a time. Ownership: each object owns its handle (a file
// descriptor on Linux, a HANDLE on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace larkspire::platform {

// A file being written; closed by `finish` (which reports a failed close) or by the destructor.
class ContainedFile {
public:
    ~ContainedFile();
    ContainedFile(ContainedFile&& other) noexcept;
    ContainedFile& operator=(ContainedFile&& other) noexcept;
    ContainedFile(const ContainedFile&) = delete;
    ContainedFile& operator=(const ContainedFile&) = delete;

    // Writes all of `bytes`; false when any part could not be written (a full disk included).
    [[nodiscard]] bool write_all(std::span<const std::byte> bytes);
    // Closes the file; false when the system reports that written data may be lost.
    [[nodiscard]] bool finish();

private:
    friend class ContainedFolder;
    explicit ContainedFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

class ContainedFolder {
public:
    // Opens the root, which must be a folder (links to it are followed: the root itself is trusted).
    [[nodiscard]] static std::optional<ContainedFolder> open(const std::filesystem::path& root);
    ~ContainedFolder();
    ContainedFolder(ContainedFolder&& other) noexcept;
    ContainedFolder& operator=(ContainedFolder&& other) noexcept;
    ContainedFolder(const ContainedFolder&) = delete;
    ContainedFolder& operator=(const ContainedFolder&) = delete;

    // Creates the folder `components` with every missing parent; existing folders are accepted.
    [[nodiscard]] bool create_folders(std::span<const std::string> components) const;
    // Creates the file `name` in the existing folder `folder`, or empties an existing regular file.
    [[nodiscard]] std::optional<ContainedFile> create_file(std::span<const std::string> folder,
                                                           const std::string& name) const;

private:
    explicit ContainedFolder(std::intptr_t handle) : handle_(handle) {}
    // Opens (and with `create`, makes) each component in turn; answers the last folder's handle.
    [[nodiscard]] std::intptr_t open_folder(std::span<const std::string> components, bool create) const;
    std::intptr_t handle_;
};

}  // namespace larkspire::platform
