/*
 * Collects the regular files below a folder, leaving out whatever left_out names, and sorts their
 * relative paths. It then writes them into a fresh ZIP in that order with fixed compression and a
 * fixed time, so repeated runs over the same files give the same archive. A symbolic link outside
 * the left-out parts stops the whole run.
 */
#include "package_archive.h"

#include <zip.h>

#include <algorithm>
#include <ctime>
#include <vector>

namespace larkspire::backend {

namespace {

// 2020-01-01 00:00:00 UTC.
constexpr std::time_t archive_time = 1577836800;

bool left_out(const std::filesystem::path& relative) {
    // Every component is checked, so "lib/.git/x" or "a/__pycache__/b.py" is left out at any
    // depth; a ".pyc" file anywhere is left out too.
    for (const auto& part : relative) {
        const auto name = part.string();
        if (name == ".venv" || name == "__pycache__" || name == ".kavri-ready" || name == ".git") return true;
    }
    return relative.extension() == ".pyc";
}

}  // namespace

std::expected<void, std::string> write_package_archive(const std::filesystem::path& folder,
                                                       const std::filesystem::path& archive) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return std::unexpected(folder.string() + " is no folder");
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const auto relative = it->path().lexically_relative(folder);
        if (left_out(relative)) {
            // The left-out folder is skipped without descending into it, so nothing below it is
            // visited or reported.
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink()) return std::unexpected(it->path().string() + " is a symbolic link");
        if (it->is_regular_file()) files.push_back(relative);
    }
    if (error) return std::unexpected("cannot read " + folder.string());
    if (files.empty()) return std::unexpected(folder.string() + " holds no files");
    // Directory iteration order is unspecified; sorting makes the entry order, and with it the
    // archive bytes, repeatable.
    std::sort(files.begin(), files.end());

    int zip_error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zip_error);
    if (!zip) return std::unexpected("cannot create " + archive.string());
    for (const auto& relative : files) {
        const auto source_path = (folder / relative).string();
        zip_source_t* source = zip_source_file(zip, source_path.c_str(), 0, -1);
        // generic_string joins components with "/", the separator ZIP entry names use.
        const auto name = relative.generic_string();
        const zip_int64_t index = source ? zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // The source belongs to the caller until zip_file_add succeeds, so it is freed only on
            // this path; zip_discard then drops the unfinished archive.
            if (source) zip_source_free(source);
            zip_discard(zip);
            return std::unexpected("cannot add " + source_path + " to the archive");
        }
        const auto entry = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(zip, entry, ZIP_CM_DEFLATE, 9) != 0 ||
            zip_file_set_mtime(zip, entry, archive_time, 0) != 0) {
            zip_discard(zip);
            return std::unexpected("cannot set up the archive entry " + name);
        }
    }
    if (zip_close(zip) != 0) {
        // The message is copied first because zip_discard frees the archive whose error text it
        // is.
        const std::string message = zip_strerror(zip);
        zip_discard(zip);
        return std::unexpected("cannot write " + archive.string() + ": " + message);
    }
    return {};
}

}  // namespace larkspire::backend
