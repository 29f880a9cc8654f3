#include "update/support/minisign_tool.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "testing/ended_program.h"
#include "testing/file_text.h"

namespace larkspire::testing {

namespace {

void run_minisign(std::vector<std::string> arguments) {
    auto ended = run_to_end("/usr/bin/minisign", std::move(arguments));
    if (!ended) {
        ADD_FAILURE() << "minisign could not be started (scripts/install-deps.sh installs it)";
        return;
    }
    EXPECT_TRUE(WIFEXITED(ended->status) && WEXITSTATUS(ended->status) == 0) << ended->standard_error;
}

}  // namespace

std::filesystem::path update_signing_test_key() {
    return std::filesystem::path(LARKSPIRE_FIXTURES_DIR) / "update-signing-test-key.minisign";
}

std::string minisign_sign(const std::filesystem::path& file, const std::filesystem::path& secret_key, MinisignForm form,
                          const std::string& trusted_comment) {
    std::vector<std::string> arguments{"-S", "-s", secret_key.string(), "-m", file.string()};
    if (form == MinisignForm::Legacy) arguments.push_back("-l");
    if (!trusted_comment.empty()) arguments.insert(arguments.end(), {"-t", trusted_comment});
    run_minisign(std::move(arguments));
    return read_text(file.string() + ".minisig");
}

std::filesystem::path minisign_new_key(const std::filesystem::path& folder) {
    auto secret = folder / "key.secret";
    run_minisign({"-G", "-W", "-f", "-p", (folder / "key.pub").string(), "-s", secret.string()});
    return secret;
}

}  // namespace larkspire::testing
