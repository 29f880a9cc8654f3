/*
 * Builds the files the update tests serve and compare: release folders of a shell-script program,
 * a marker file and a few sub-folder files; those folders packed by tar into a .tar.gz (on
 * Windows, plain bytes); and a JSON feed whose Linux entry carries a .minisig text in Base64.
 * picture_of turns a tree into a map from relative path to kind, permission bits and content, so
 * two trees compare with one equality. make_installed_release and make_release_archive both go
 * through fill_release, so an expected folder and an unpacked archive of the same version picture
 * alike.
 */
#include "update/support/release_fixture.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "testing/file_text.h"
#if !defined(_WIN32)
#include <sys/wait.h>

#include "testing/ended_program.h"
#endif

namespace larkspire::testing {

namespace fs = std::filesystem;

namespace {

// Permissions are set after writing, so the result does not depend on the process umask. Parent
// folders are created first, so callers may pass deep paths.
void write(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

// The marker takes marker_version apart from version, so an archive can hold a program of one
// version and a marker claiming another.
void fill_release(const fs::path& folder, const std::string& version, const std::string& marker_version) {
    write(folder / "larkspire", "#!/bin/sh\necho larkspire " + version + "\n", fs::perms(0755));
    write(folder / "release", marker_version + "\n");
    write(folder / "icons" / "128x128.png", "icon of " + version);
    write(folder / "share" / "applications" / "larkspire.desktop", "[Desktop Entry]\nName=Larkspire\n");
}

}  // namespace

FolderPicture picture_of(const fs::path& root) {
    FolderPicture picture;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // symlink_status rather than status, so a link is pictured as a link with its target and
        // is not followed.
        const fs::file_status status = fs::symlink_status(it->path());
        std::string description = std::to_string(static_cast<int>(status.type())) + " " +
                                  std::to_string(static_cast<unsigned>(status.permissions())) + " ";
        if (status.type() == fs::file_type::regular) description += read_text(it->path());
        if (status.type() == fs::file_type::symlink) description += fs::read_symlink(it->path()).string();
        // Keys are paths relative to root, so trees at different places compare equal when their
        // contents match.
        picture[fs::relative(it->path(), root).string()] = description;
    }
    return picture;
}

void make_installed_release(const fs::path& folder, const std::string& version) {
    // Clearing the folder first keeps files of an earlier release out of the new picture.
    fs::remove_all(folder);
    fill_release(folder, version, version);
}

#if defined(_WIN32)

void make_release_archive(const fs::path& archive, const std::string& version, const std::string& marker_version) {
    // No tar here, and a Windows release is an installer: bytes that differ by version stand in.
    write(archive, "release " + version + " marked " + (marker_version.empty() ? version : marker_version) + "\n" +
                       std::string(70000, 'r'));
}

#else

void make_release_archive(const fs::path& archive, const std::string& version, const std::string& marker_version) {
    // The staging tree sits beside the archive and is removed before and after, so repeated calls
    // for one archive start empty.
    const fs::path staging = archive.parent_path() / (archive.filename().string() + ".staging");
    fs::remove_all(staging);
    fill_release(staging / "larkspire", version, marker_version.empty() ? version : marker_version);
    // With -C staging and the single member larkspire, every entry in the archive starts with the
    // top folder larkspire/.
    auto ended = run_to_end("/bin/tar", {"-czf", archive.string(), "-C", staging.string(), "larkspire"});
    ASSERT_TRUE(ended && WIFEXITED(ended->status) && WEXITSTATUS(ended->status) == 0);
    fs::remove_all(staging);
}

#endif

std::string feed_signature(const std::string& signature_file_text) {
    // The encoded length includes the terminating NUL; for example, 10 bytes encode to 16
    // characters, so the buffer holds 17.
    std::string text(sodium_base64_ENCODED_LEN(signature_file_text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(signature_file_text.data()),
                      signature_file_text.size(), sodium_base64_VARIANT_ORIGINAL);
    // Cuts at the NUL sodium wrote, so the result holds only the Base64 characters.
    text.resize(text.find('\0'));
    return text;
}

// Callers pass the raw .minisig text; it is Base64-encoded here. Only the linux-x86_64 entry takes
// the given address and signature, and the windows-x86_64 entry is fixed.
std::string release_feed(const std::string& version, const std::string& url, const std::string& signature) {
    return nlohmann::json{
        {"version", version},
        {"pub_date", "2026-12-15T20:00:00Z"},
        {"notes", "Fehlerbehebungen"},
        {"platforms",
         {{"linux-x86_64", {{"url", url}, {"signature", feed_signature(signature)}}},
          {"windows-x86_64", {{"url", "https://example.invalid/larkspire-setup.exe"}, {"signature", "AAAA"}}}}}}
        .dump(2);
}

}  // namespace larkspire::testing
