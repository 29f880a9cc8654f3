// Test releases: an installed release folder, release archives made with `tar` (on Windows, which
// has none, stand-in bytes), their minisign signatures and a feed naming them, and a byte-for-byte
// picture of a folder tree.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace larkspire::testing {

// Every entry under `root` by relative path: its kind, permissions and content (links by target).
using FolderPicture = std::map<std::string, std::string>;
[[nodiscard]] FolderPicture picture_of(const std::filesystem::path& root);

// An installed release of `version` in `folder` (made, or replaced): the program `larkspire`
// (a shell script saying its version), the release marker, and a few files in sub-folders.
void make_installed_release(const std::filesystem::path& folder, const std::string& version);

// A release archive (.tar.gz, one top folder "larkspire") of `version` at `archive`; its files say
// `version` unless `marker_version` gives the release marker another.
void make_release_archive(const std::filesystem::path& archive, const std::string& version,
                          const std::string& marker_version = {});

// The Base64 text of a ".minisig" file, as the feed carries it.
[[nodiscard]] std::string feed_signature(const std::string& signature_file_text);

// A feed offering `version` for "linux-x86_64" at `url` with `signature` (".minisig" text).
[[nodiscard]] std::string release_feed(const std::string& version, const std::string& url,
                                       const std::string& signature);

}  // namespace larkspire::testing
