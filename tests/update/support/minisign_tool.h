// Debian's `minisign`, run by the tests to make real signatures and keys.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace larkspire::testing {

// The secret half of the update-signing test key (its public half is the build's default key).
std::filesystem::path update_signing_test_key();

enum class MinisignForm { Prehashed, Legacy };

// Signs `file` into `file` + ".minisig" with `secret_key`; a trusted comment when given. Returns the
// signature file's text; a failing minisign fails the calling test.
std::string minisign_sign(const std::filesystem::path& file, const std::filesystem::path& secret_key,
                          MinisignForm form = MinisignForm::Prehashed, const std::string& trusted_comment = {});

// A new key pair in `folder`: answers the secret key's path (the public key is "key.pub" beside it).
std::filesystem::path minisign_new_key(const std::filesystem::path& folder);

}  // namespace larkspire::testing
