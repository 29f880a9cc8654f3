#include "update/updater.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include "build_settings.h"
#include "packages/support/test_http_server.h"
#include "platform/support/scoped_environment.h"
#include "testing/ended_program.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"
#include "update/support/minisign_tool.h"
#include "update/support/release_fixture.h"

namespace larkspire::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TestHttpServer;

// What the banner's progress handler would see.
struct RecordedProgress final : DownloadProgress {
    void started(std::optional<std::uint64_t> content_length) override {
        events.push_back("Started");
        announced = content_length;
    }
    void received(std::size_t chunk_length) override {
        if (events.empty() || events.back() != "Progress") events.push_back("Progress");
        total += chunk_length;
        ++pieces;
    }
    void finished() override { events.push_back("Finished"); }

    std::vector<std::string> events;  // runs of Progress folded into one
    std::optional<std::uint64_t> announced;
    std::size_t total = 0;
    std::size_t pieces = 0;
};

class SelfUpdate : public ::testing::Test {
protected:
    testing::ScratchFolder root;
    fs::path opt = root / "opt";
    fs::path installation = opt / "larkspire";
    fs::path temporary = root / "tmp";
    fs::path published = root / "published";
    testing::ScopedEnvironment temporary_folder{"TMPDIR", temporary.string()};
    TestHttpServer server;

    std::string feed;  // what /latest.json answers
    std::string archive;
    std::string signature;

    void SetUp() override {
        fs::create_directories(temporary);
        fs::create_directories(published);
        testing::make_installed_release(installation, "0.1.2");
        archive = publish("larkspire-0.1.3-linux-x86_64.tar.gz", "0.1.3");
        signature = testing::read_text(published / "larkspire-0.1.3-linux-x86_64.tar.gz.minisig");
        feed = testing::release_feed("0.1.3", server.url("/larkspire-0.1.3-linux-x86_64.tar.gz"), signature);

        server.routes().Get("/latest.json", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(feed, "application/json");
        });
        server.routes().Get(
            R"(/([^/]+\.tar\.gz))", [this](const httplib::Request& request, httplib::Response& response) {
                response.set_content(testing::read_text(published / request.matches[1].str()), "application/gzip");
            });
        server.routes().Get("/chunked", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider(
                "application/gzip", [this](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= archive.size()) {
                        sink.done();
                        return true;
                    }
                    return sink.write(archive.data() + offset, std::min<std::size_t>(1000, archive.size() - offset));
                });
        });
        server.routes().Get("/cut", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(archive.size(), "application/gzip",
                                          [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              if (offset > 0) return false;  // hang up after the first half
                                              return sink.write(archive.data(), archive.size() / 2);
                                          });
        });
        server.routes().Get("/stalls", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(archive.size(), "application/gzip",
                                          [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                              if (!sink.write(archive.data(), 100)) return false;
                                              server.wait_until_stopping();
                                              return false;
                                          });
        });
        server.routes().Get("/to-https", [this](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("https://127.0.0.1:" + std::to_string(server.port()) + "/release.tar.gz");
        });
        server.routes().Get("/to-same-server", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/larkspire-0.1.3-linux-x86_64.tar.gz");
        });
        server.start();
    }

    // Makes a release archive under `published` with its minisign signature; answers its bytes.
    std::string publish(const std::string& name, const std::string& version, const std::string& marker = {}) {
        testing::make_release_archive(published / name, version, marker);
        testing::minisign_sign(published / name, testing::update_signing_test_key());
        return testing::read_text(published / name);
    }

    Updater updater() const {
        Updater made;
        made.feed_address = server.url("/latest.json");
        made.key = *read_minisign_public_key_setting(build_settings::update_public_key);
        made.running_version = "0.1.2";
        made.program = installation / "larkspire";
        made.install_mode = "passive";
        made.platform = "linux-x86_64";
        made.download = {.connect = 2s, .stall = 1s};
        return made;
    }

    // The installation as the service makes it; on Linux the application is never ended by it.
    std::expected<platform::AfterInstall, std::string> install(const DownloadedRelease& downloaded) {
        auto installed = install_downloaded(updater().program, updater().install_mode, downloaded, ending);
        EXPECT_TRUE(ending.codes.empty());
        return installed;
    }

    struct RecordedEnd final : ApplicationEnd {
        void end_application(int exit_code) override { codes.push_back(exit_code); }
        std::vector<int> codes;
    } ending;

    OfferedRelease offered(const std::string& path, const std::string& signature_text) const {
        return OfferedRelease{"0.1.3", server.url(path), signature_text};
    }

    // The installation and its neighbourhood as they are now.
    testing::FolderPicture before() const { return testing::picture_of(opt); }

    void expect_untouched(const testing::FolderPicture& picture, const std::string& what) const {
        EXPECT_EQ(testing::picture_of(opt), picture) << what;
        EXPECT_TRUE(fs::is_empty(temporary)) << what << ": a download stayed on disk";
    }
};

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
        feed = testing::release_feed(offered, server.url("/larkspire-0.1.3-linux-x86_64.tar.gz"), signature);
        auto checked = check_for_update(updater());
        ASSERT_TRUE(checked) << offered << ": " << checked.error();
        ASSERT_EQ(checked->has_value(), newer) << offered;
        if (newer) {
            EXPECT_EQ((*checked)->version, offered);
            EXPECT_EQ((*checked)->signature, signature);
        }
    }
}

TEST_F(SelfUpdate, check_fails_for_a_feed_it_cannot_fetch_or_read) {
    const std::string url = server.url("/larkspire-0.1.3-linux-x86_64.tar.gz");
    const std::string good_entry =
        R"({"url":")" + url + R"(","signature":")" + testing::feed_signature(signature) + "\"}";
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

TEST_F(SelfUpdate, a_newer_release_is_downloaded_with_progress_verified_and_swapped_in) {
    auto checked = check_for_update(updater());
    ASSERT_TRUE(checked && *checked);
    RecordedProgress progress;
    auto downloaded = download_release(updater(), **checked, progress);
    ASSERT_TRUE(downloaded) << downloaded.error();
    EXPECT_EQ(progress.events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    EXPECT_EQ(progress.announced, archive.size());
    EXPECT_EQ(progress.total, archive.size());

    auto installed = install(*downloaded);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, platform::AfterInstall::RestartWhenAsked);

    // The installation is now exactly the new release, with nothing left beside it.
    testing::make_installed_release(root / "expected" / "larkspire", "0.1.3");
    EXPECT_EQ(testing::picture_of(installation), testing::picture_of(root / "expected" / "larkspire"));
    EXPECT_EQ(testing::picture_of(opt).size(), testing::picture_of(installation).size() + 1);
    { auto gone = std::move(*downloaded); }
    EXPECT_TRUE(fs::is_empty(temporary));
}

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
    auto other_key = testing::minisign_new_key(root.path());
    testing::make_release_archive(root / "other.tar.gz", "0.1.4");
    const std::string other_signature = testing::minisign_sign(root / "other.tar.gz", other_key);
    const std::string wrong_content_signature =
        testing::minisign_sign(root / "other.tar.gz", testing::update_signing_test_key());

    struct Case {
        std::string what;
        std::string path;
        std::string signature;
        std::size_t limit;
    };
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
        limited.release_limit = failing.limit;
        RecordedProgress progress;
        auto downloaded = download_release(limited, offered(failing.path, failing.signature), progress);
        EXPECT_FALSE(downloaded) << failing.what;
        expect_untouched(picture, failing.what);
    }
    // Exactly the limit passes.
    auto exact = updater();
    exact.release_limit = size;
    RecordedProgress progress;
    EXPECT_TRUE(download_release(exact, offered(good, signature), progress));
}

// Signed archives that must still not replace the installation.
TEST_F(SelfUpdate, a_release_that_cannot_be_installed_leaves_the_installation_whole) {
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
    tar("loose-files.tar.gz", {"larkspire/larkspire", "larkspire/release", "../staging/larkspire/icons"});
    fs::create_symlink("/etc/passwd", root / "staging" / "larkspire" / "link");
    tar("with-a-link.tar.gz", {"larkspire"});
    fs::remove(root / "staging" / "larkspire" / "link");
    fs::remove(root / "staging" / "larkspire" / "larkspire");
    tar("without-the-program.tar.gz", {"larkspire"});
    publish("marked-0.1.4.tar.gz", "0.1.3", "0.1.4");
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
