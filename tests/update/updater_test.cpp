// The feed check and the release download, on every system (the installation differs by system:
// updater_linux_test.cpp, and the installer start in windows/).
#include "update/updater.h"

#include "update/support/self_update_fixture.h"

namespace larkspire::update {
namespace {

namespace fs = std::filesystem;

TEST_F(SelfUpdate, check_offers_only_a_newer_version) {
    struct Case {
        std::string offered;
        bool newer;
    };
    for (const auto& [offered, newer] : std::vector<Case>{{"0.1.3", true},
                                                          {"0.1.10", true},
                                                          {"0.2", true},
                                                          {"1.0.0", true},
                                                          {"0.1.2.1", true},
                                                          {"0.1.2", false},
                                                          {"0.1.2.0", false},
                                                          {"0.1.1", false},
                                                          {"0.1", false},
                                                          {"0.0.99", false}}) {
        // Only the feed's version changes; the address and signature stay those of the 0.1.3
        // archive.
        feed = testing::release_feed(offered, server.url("/larkspire-0.1.3-linux-x86_64.tar.gz"), signature);
        auto checked = check_for_update(updater());
        ASSERT_TRUE(checked) << offered << ": " << checked.error();
        ASSERT_EQ(checked->has_value(), newer) << offered;
        if (newer) {
            EXPECT_EQ((*checked)->version, offered);
            // The feed carries the signature in Base64, and the check is expected to give back the
            // original .minisig text.
            EXPECT_EQ((*checked)->signature, signature);
        }
    }
}

TEST_F(SelfUpdate, check_fails_for_a_feed_it_cannot_fetch_or_read) {
    const std::string url = server.url("/larkspire-0.1.3-linux-x86_64.tar.gz");
    // A well-formed platform entry, so each bad case below differs from a readable feed in one
    // field.
    const std::string good_entry =
        R"({"url":")" + url + R"(","signature":")" + testing::feed_signature(signature) + "\"}";
    // Each text must make the check fail: empty, not JSON, wrong top type, missing or wrongly
    // typed fields, a non-numeric or prefixed version, no usable entry for this platform, a
    // signature that is not Base64, or an address on another scheme.
    const std::vector<std::string> unreadable{
        "",
        "not json",
        "[]",
        R"({"version":"0.1.3"})",
        R"({"version":"0.1.3","platforms":[]})",
        R"({"version":"0.1.x","platforms":{"linux-x86_64":)" + good_entry + "}}",
        R"({"version":"v0.1.3","platforms":{"linux-x86_64":)" + good_entry + "}}",
        R"({"version":13,"platforms":{"linux-x86_64":)" + good_entry + "}}",
        R"({"version":"0.1.3","notes":["a"],"platforms":{"linux-x86_64":)" + good_entry + "}}",
        // no entry for this platform
        R"({"version":"0.1.3","platforms":{"windows-x86_64":)" + good_entry + "}}",
        R"({"version":"0.1.3","platforms":{"linux-x86_64":null}})",
        R"({"version":"0.1.3","platforms":{"linux-x86_64":{"url":")" + url + R"("}}})",
        R"({"version":"0.1.3","platforms":{"linux-x86_64":{"url":")" + url + R"(","signature":"not base64!"}}})",
        // a release address off this computer in plain http
        testing::release_feed("0.1.3", "http://example.invalid/larkspire.tar.gz", signature),
        testing::release_feed("0.1.3", "ftp://127.0.0.1/larkspire.tar.gz", signature),
    };
    for (const auto& text : unreadable) {
        feed = text;
        EXPECT_FALSE(check_for_update(updater())) << text;
    }

    auto elsewhere = updater();
    for (std::string address : {server.url("/missing.json"), std::string("http://127.0.0.1:1/latest.json"),
                                std::string("http://example.invalid/latest.json"), server.url("/to-https")}) {
        elsewhere.feed_address = address;
        EXPECT_FALSE(check_for_update(elsewhere)) << address;
    }
}

TEST_F(SelfUpdate, a_newer_release_is_downloaded_with_progress_and_verified) {
    RecordedProgress progress;
    auto downloaded = download_the_offer(progress);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(progress.events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    // set_content sends a Content-Length, so the announced size equals the archive's.
    EXPECT_EQ(progress.announced, archive.size());
    EXPECT_EQ(progress.total, archive.size());
    EXPECT_EQ(testing::read_text(downloaded->file()), archive);
    // The downloaded file keeps the last segment of the release address as its name.
    EXPECT_EQ(downloaded->file().filename(), "larkspire-0.1.3-linux-x86_64.tar.gz");
    { auto gone = std::move(*downloaded); }
    EXPECT_TRUE(fs::is_empty(temporary)) << "the download stayed on disk";
}

// Without a Content-Length the announced length is empty, yet the received total must still match
// the archive.
TEST_F(SelfUpdate, a_server_without_a_size_sends_pieces_without_an_announced_length) {
    RecordedProgress progress;
    auto downloaded = download_release(updater(), offered("/chunked", signature), progress);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(progress.events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    EXPECT_EQ(progress.announced, std::nullopt);
    EXPECT_EQ(progress.total, archive.size());
}

TEST_F(SelfUpdate, a_failed_download_leaves_nothing_on_disk_and_the_installation_whole) {
    auto picture = before();
    // A key pair other than the test key, so its signature of the same kind must not verify.
    auto other_key = testing::minisign_new_key(root.path());
    testing::make_release_archive(root / "other.tar.gz", "0.1.4");
    const std::string other_signature = testing::minisign_sign(root / "other.tar.gz", other_key);
    // The right key signing different bytes.
    const std::string wrong_content_signature =
        testing::minisign_sign(root / "other.tar.gz", testing::update_signing_test_key());

    struct Case {
        std::string what;
        std::string path;
        std::string signature;
        std::size_t limit;
    };
    // With a limit of size - 1, the first case must fail on the declared length and the second
    // must fail while reading chunks.
    const std::size_t size = archive.size();
    const std::string good = "/larkspire-0.1.3-linux-x86_64.tar.gz";
    for (const auto& failing : std::vector<Case>{
             {"declared size over the limit", good, signature, size - 1},
             {"undeclared size over the limit", "/chunked", signature, size - 1},
             {"body cut off", "/cut", signature, release_download_limit},
             {"stalled", "/stalls", signature, release_download_limit},
             {"redirect to another scheme", "/to-https", signature, release_download_limit},
             {"redirect of a plain-http address", "/to-same-server", signature, release_download_limit},
             {"not there", "/missing.tar.gz", signature, release_download_limit},
             {"signature of another key", good, other_signature, release_download_limit},
             {"signature of other content", good, wrong_content_signature, release_download_limit},
             {"no signature", good, "", release_download_limit},
         }) {
        auto limited = updater();
        // release_limit caps the bytes a download may take; the other cases use
        // release_download_limit so that only their own fault is tested.
        limited.release_limit = failing.limit;
        RecordedProgress progress;
        auto downloaded = download_release(limited, offered(failing.path, failing.signature), progress);
        EXPECT_FALSE(downloaded) << failing.what;
        expect_untouched(picture, failing.what);
    }
    // Exactly the limit passes.
    auto exact = updater();
    // A limit equal to the size still succeeds, so the limit is inclusive.
    exact.release_limit = size;
    RecordedProgress progress;
    EXPECT_TRUE(download_release(exact, offered(good, signature), progress));
}

}  // namespace
}  // namespace larkspire::update
