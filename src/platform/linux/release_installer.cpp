/*
 * Installs a release archive in place of the running installation. A hidden staging folder is made
 * beside it, and the gzip tar's single top folder is unpacked into it through libarchive. The
 * program and release marker are then checked, and renameat2 with RENAME_EXCHANGE swaps staging
 * and installation in one step. RemovedAtEnd removes the staging folder on every return; after a
 * swap it holds the old installation. Failures come back as readable text in std::unexpected.
 */
#include "platform/release_installer.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>

namespace larkspire::platform {

namespace {

namespace fs = std::filesystem;

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using ArchiveWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::unexpected<std::string> refusal(std::string text) { return std::unexpected(std::move(text)); }

// A folder that goes, with everything in it, when this goes.
class RemovedAtEnd {
public:
    explicit RemovedAtEnd(fs::path path) : path_(std::move(path)) {}
    // Errors are ignored: removal is best effort and a destructor cannot report them.
    ~RemovedAtEnd() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

private:
    fs::path path_;
};

// The entry's name inside the top folder: "larkspire/bin/x" -> "bin/x"; "" for the top folder
// itself; none for a name outside a top folder named `top` (set by the first entry), an absolute
// name, or one with "." or ".." components.
std::optional<fs::path> inner_name(std::string_view name, std::string& top) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    // A folder entry's trailing slash goes first, so "larkspire/" yields the empty path of the top
    // folder.
    if (name.ends_with('/')) name.remove_suffix(1);
    auto slash = name.find('/');
    std::string_view first = name.substr(0, slash);
    // The first entry fixes the top folder; after "larkspire/bin", an entry "other/x" is refused.
    if (top.empty()) top = first;
    if (first != top || first == "." || first == "..") return std::nullopt;
    if (slash == std::string_view::npos) return fs::path();
    fs::path inner;
    std::string_view rest = name.substr(slash + 1);
    while (!rest.empty()) {
        auto end = rest.find('/');
        std::string_view part = rest.substr(0, end);
        // An empty part rejects doubled slashes such as "a//b".
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        inner /= std::string(part);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return inner;
}

// Unpacks the archive's regular files and folders, with their permission bits, into `folder`.
std::expected<void, std::string> unpack(const fs::path& package, const fs::path& folder) {
    ArchiveReader reader(archive_read_new(), &archive_read_free);
    ArchiveWriter writer(archive_write_disk_new(), &archive_write_free);
    if (!reader || !writer) return refusal("the archive reader could not be made");
    // Only gzip and tar are enabled, so other archives are not read.
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Names are checked here; libarchive also refuses to write through links and "..".
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(reader.get(), package.c_str(), 64 * 1024) != ARCHIVE_OK)
        return refusal("the release archive cannot be read");

    std::string top;
    bool any = false;
    archive_entry* entry = nullptr;
    while (true) {
        int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF) break;
        if (next != ARCHIVE_OK) return refusal("the release archive is damaged");
        const char* name = archive_entry_pathname(entry);
        // A missing pathname becomes empty and is refused as outside the top folder.
        auto inner = inner_name(name ? name : "", top);
        if (!inner) return refusal("the release archive holds an entry outside its top folder");
        const auto type = archive_entry_filetype(entry);
        // Links, hard links and special files are refused, so only plain data and folders reach
        // the disk.
        if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry) != nullptr)
            return refusal("the release archive holds an entry that is not a file or a folder");
        // The top folder itself is not written: the staging folder stands in for it.
        if (inner->empty()) continue;
        const std::string target = (folder / *inner).string();
        // The entry is renamed to its absolute place in the staging folder before its header is
        // written.
        archive_entry_set_pathname(entry, target.c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return refusal("the release could not be written beside the installation");
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            int read = ARCHIVE_OK;
            while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK)
                if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                    return refusal("the release could not be written beside the installation");
            // Only a clean end of data means the file was complete.
            if (read != ARCHIVE_EOF) return refusal("the release archive is damaged");
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return refusal("the release could not be written beside the installation");
        // Counts written entries, so an archive holding only its top folder counts as empty.
        any = true;
    }
    if (!any) return refusal("the release archive is empty");
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return refusal("the release could not be written beside the installation");
    return {};
}

// The release marker's text; none when it cannot be read or is unreasonably long.
std::optional<std::string> marker_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text(std::istreambuf_iterator<char>(file), {});
    // The marker holds a version line, so more than 64 bytes is refused before any comparison.
    if (text.size() > 64) return std::nullopt;
    return text;
}

std::expected<void, std::string> check_unpacked(const fs::path& folder, const ReleaseToInstall& release) {
    struct stat program {};
    // The program must be a regular file the owner may run.
    if (stat((folder / release.program_name).c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
        (program.st_mode & S_IXUSR) == 0)
        return refusal("the release archive holds no program");
    auto marker = marker_text(folder / release_marker_name);
    // The marker must be the offered version followed by exactly one newline and nothing more.
    if (!marker || *marker != release.version + "\n")
        return refusal("the release archive is not of the offered version");
    return {};
}

}  // namespace

std::expected<AfterInstall, std::string> install_release(const ReleaseToInstall& release) {
    const fs::path& installation = release.installation;
    std::error_code error;
    // Only an installed release is replaced, never a build folder or any other program's folder.
    if (!installation.is_absolute() || !fs::is_regular_file(installation / release_marker_name, error))
        return refusal("the running program is not an installed release");

    // For /opt/larkspire the pattern is /opt/.larkspire.update-XXXXXX; mkdtemp fills in the Xs and
    // creates the folder with mode 0700. It sits beside the installation because the exchange
    // renames within one parent folder.
    std::string staged_name = ".";
    staged_name += installation.filename().string();
    staged_name += ".update-XXXXXX";
    std::string pattern = (installation.parent_path() / staged_name).string();
    if (mkdtemp(pattern.data()) == nullptr) return refusal("no folder can be made beside the installation");
    const fs::path staged = pattern;
    // Before the swap this is the new release, after it the old installation: either goes.
    RemovedAtEnd removed(staged);
    // The installation's own permissions, so the swapped-in folder is as reachable as the old one.
    struct stat installed {};
    // The copy is best effort: a failed stat or chmod leaves the mkdtemp mode.
    if (stat(installation.c_str(), &installed) == 0) chmod(staged.c_str(), installed.st_mode & 07777);

    if (auto unpacked = unpack(release.package, staged); !unpacked) return std::unexpected(unpacked.error());
    if (auto checked = check_unpacked(staged, release); !checked) return std::unexpected(checked.error());
    // RENAME_EXCHANGE swaps two existing names in one step, so the installation path always names
    // a complete release.
    if (renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, installation.c_str(), RENAME_EXCHANGE) != 0)
        return refusal("the installation could not be swapped: " + std::string(std::strerror(errno)));
    // The new release is in place; the old one now sits under the staging name and goes with
    // `removed`.
    return AfterInstall::RestartWhenAsked;
}

}  // namespace larkspire::platform
