// Minisign signatures and keys for the tests: Debian's `minisign` where it runs (Linux); on
// Windows, which cannot run it, the tests' own signer in minisign's formats, which a Linux test
// holds equal to minisign's output.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace larkspire::testing {

// The secret half of the update-signing test key (its public half is the build's default key).
std::filesystem::path update_signing_test_key();

enum class MinisignForm { Prehashed, Legacy };

// Signs `file` into `file` + ".minisig" with `secret_key`; a trusted comment when given. Returns the
// signature file's text; a failing signer fails the calling test.
std::string minisign_sign(const std::filesystem::path& file, const std::filesystem::path& secret_key,
                          MinisignForm form = MinisignForm::Prehashed, const std::string& trusted_comment = {});

// A new key pair in `folder`: answers the secret key's path (the public key is "key.pub" beside it).
std::filesystem::path minisign_new_key(const std::filesystem::path& folder);

// The tests' own signer: the signature file's text for `file`, signed with a secret key file that
// is not encrypted (minisign -W), as minisign writes it; empty when the key does not read.
std::string sign_like_minisign(const std::filesystem::path& file, const std::filesystem::path& secret_key,
                               MinisignForm form, const std::string& trusted_comment);

}  // namespace larkspire::testing
