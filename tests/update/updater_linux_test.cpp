// The installation of a downloaded release on Linux: unpacked beside the installation and swapped
// in, or refused with the installation left whole. The archives are made with tar.
#include <sys/wait.h>

#include "testing/ended_program.h"
#include "update/support/self_update_fixture.h"
#include "update/updater.h"

namespace larkspire::update {
namespace {

namespace fs = std::filesystem;

// Expects RestartWhenAsked, and expects the installation to become a byte-for-byte 0.1.3 release.
TEST_F(SelfUpdate, a_downloaded_release_is_swapped_in) {
    RecordedProgress progress;
    auto downloaded = download_the_offer(progress);
    ASSERT_TRUE(downloaded) << downloaded.error();

    auto installed = install(*downloaded);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, platform::AfterInstall::RestartWhenAsked);

    // The installation is now exactly the new release, with nothing left beside it.
    testing::make_installed_release(root / "expected" / "larkspire", "0.1.3");
    EXPECT_EQ(testing::picture_of(installation), testing::picture_of(root / "expected" / "larkspire"));
    // The picture of opt holds the installation's entries plus the larkspire folder itself, so
    // exactly one more entry means nothing was left beside the installation.
    EXPECT_EQ(testing::picture_of(opt).size(), testing::picture_of(installation).size() + 1);
    { auto gone = std::move(*downloaded); }
    EXPECT_TRUE(fs::is_empty(temporary));
}

// Signed archives that must still not replace the installation.
TEST_F(SelfUpdate, a_release_that_cannot_be_installed_leaves_the_installation_whole) {
    // Each archive is signed with the test key, so every case passes the download's verification
    // and only install can refuse it.
    auto tar = [&](const std::string& name, const std::vector<std::string>& members) {
        std::vector<std::string> arguments{"-czf", (published / name).string(), "-C", (root / "staging").string()};
        arguments.insert(arguments.end(), members.begin(), members.end());
        auto ended = testing::run_to_end("/bin/tar", arguments);
        ASSERT_TRUE(ended && WIFEXITED(ended->status) && WEXITSTATUS(ended->status) == 0);
        testing::minisign_sign(published / name, testing::update_signing_test_key());
    };
    testing::make_installed_release(root / "staging" / "larkspire", "0.1.3");
    testing::make_installed_release(root / "staging" / "beside", "0.1.3");
    tar("two-top-folders.tar.gz", {"larkspire", "beside"});
    // Lists files instead of the top folder, one of them reached through a .. path.
    tar("loose-files.tar.gz", {"larkspire/larkspire", "larkspire/release", "../staging/larkspire/icons"});
    // The link points at a file outside the release tree.
    fs::create_symlink("/etc/passwd", root / "staging" / "larkspire" / "link");
    tar("with-a-link.tar.gz", {"larkspire"});
    fs::remove(root / "staging" / "larkspire" / "link");
    fs::remove(root / "staging" / "larkspire" / "larkspire");
    tar("without-the-program.tar.gz", {"larkspire"});
    // The program and files say 0.1.3, matching the offered version, while the marker says 0.1.4.
    publish("marked-0.1.4.tar.gz", "0.1.3", "0.1.4");
    // Plain text signed as if it were an archive: it verifies, then cannot be unpacked.
    std::ofstream(published / "not-an-archive.tar.gz") << "plain text";
    testing::minisign_sign(published / "not-an-archive.tar.gz", testing::update_signing_test_key());

    auto picture = before();
    for (std::string name : {"two-top-folders.tar.gz", "loose-files.tar.gz", "with-a-link.tar.gz",
                             "without-the-program.tar.gz", "marked-0.1.4.tar.gz", "not-an-archive.tar.gz"}) {
        RecordedProgress progress;
        {
            auto downloaded = download_release(
                updater(), offered("/" + name, testing::read_text(published / (name + ".minisig"))), progress);
            ASSERT_TRUE(downloaded) << name << ": " << downloaded.error();
            EXPECT_FALSE(install(*downloaded)) << name;
        }
        expect_untouched(picture, name);
    }
}

TEST_F(SelfUpdate, a_program_that_is_not_an_installed_release_is_never_replaced) {
    // Without the release marker, install is expected to refuse even the good, signed archive.
    fs::remove(installation / "release");
    auto picture = before();
    RecordedProgress progress;
    {
        auto downloaded =
            download_release(updater(), offered("/larkspire-0.1.3-linux-x86_64.tar.gz", signature), progress);
        ASSERT_TRUE(downloaded);
        EXPECT_FALSE(install(*downloaded));
    }
    expect_untouched(picture, "build folder");
}

}  // namespace
}  // namespace larkspire::update
