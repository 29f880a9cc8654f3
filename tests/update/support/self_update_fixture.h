// The self-update's tests: an installed release under a scratch folder, a published newer release
// with its signature, and a server answering the feed and the release in several ways.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "packages/support/test_http_server.h"
#include "platform/support/scoped_environment.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"
#include "update/support/minisign_tool.h"
#include "update/support/release_fixture.h"
#include "update/updater.h"

namespace larkspire::update {

// Where the system's temporary folder is read from: the download goes there.
#if defined(_WIN32)
inline constexpr const char* temporary_folder_variable = "TMP";
#else
// On Linux the temporary folder comes from TMPDIR and on Windows from TMP; the fixture sets
// whichever one applies.
inline constexpr const char* temporary_folder_variable = "TMPDIR";
#endif

// What the banner's progress handler would see.
struct RecordedProgress final : DownloadProgress {
    // content_length is empty when the response carries no size, as with the /chunked route.
    void started(std::optional<std::uint64_t> content_length) override {
        events.push_back("Started");
        announced = content_length;
    }
    void received(std::size_t chunk_length) override {
        // Consecutive chunks add only one Progress event, so a download in any number of chunks
        // records Started, Progress, Finished. pieces still counts every chunk, and total sums
        // their lengths for comparison with the archive size.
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

// Members are initialised in declaration order, so root must precede the paths built from it, and
// temporary must precede the environment setting that names it.
class SelfUpdate : public ::testing::Test {
protected:
    testing::ScratchFolder root;
    std::filesystem::path opt = root / "opt";
    std::filesystem::path installation = opt / "larkspire";
    std::filesystem::path temporary = root / "tmp";
    std::filesystem::path published = root / "published";
    // Points the updater's downloads at root/tmp, which SetUp creates, so expect_untouched can see
    // any file a download left behind.
    testing::ScopedEnvironment temporary_folder{temporary_folder_variable, temporary.string()};
    testing::TestHttpServer server;

    // The /latest.json handler reads this member on every request, so a test can replace the feed
    // between checks without touching the routes.
    std::string feed;  // what /latest.json answers
    std::string archive;
    std::string signature;

    // Order matters here: the 0.1.2 installation matches running_version, the 0.1.3 archive and
    // its .minisig must exist before the feed embeds that signature, and all routes are registered
    // before start.
    void SetUp() override {
        std::filesystem::create_directories(temporary);
        std::filesystem::create_directories(published);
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
            // Declares the full size but writes only half on the first call and returns false on
            // the next, so the body ends short of its Content-Length.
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
            // Redirects to https on the same port, so following it would change the scheme.
            response.set_redirect("https://127.0.0.1:" + std::to_string(server.port()) + "/release.tar.gz");
        });
        server.routes().Get("/to-same-server", [](const httplib::Request&, httplib::Response& response) {
            // A relative redirect that stays on this plain-http server.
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

    // Each call builds a fresh Updater for the local server. Its key is the build's default public
    // key, whose secret half signs every archive publish() makes. The one-second stall limit is
    // what the /stalls case waits out.
    Updater updater() const {
        Updater made;
        made.feed_address = server.url("/latest.json");
        made.key = *read_minisign_public_key_setting(build_settings::update_public_key);
        made.running_version = "0.1.2";
        made.program = installation / "larkspire";
        made.install_mode = "passive";
        made.platform = "linux-x86_64";
        made.download = {.connect = std::chrono::seconds(2), .stall = std::chrono::seconds(1)};
        return made;
    }

    // The installation as the service makes it; on Linux the application is never ended by it.
    std::expected<platform::AfterInstall, std::string> install(const DownloadedRelease& downloaded) {
        // updater() is called twice, but each call builds an equal Updater, so program and
        // install_mode agree.
        auto installed = install_downloaded(updater().program, updater().install_mode, downloaded, ending);
        // Any exit code recorded by ending fails the calling test.
        EXPECT_TRUE(ending.codes.empty());
        return installed;
    }

    struct RecordedEnd final : ApplicationEnd {
        void end_application(int exit_code) override { codes.push_back(exit_code); }
        std::vector<int> codes;
    } ending;

    // Skips the feed, so a test can point the download at any route with any signature text.
    OfferedRelease offered(const std::string& path, const std::string& signature_text) const {
        return OfferedRelease{"0.1.3", server.url(path), signature_text};
    }

    // The release the feed offers, checked for and downloaded as the banner does it.
    std::expected<DownloadedRelease, std::string> download_the_offer(RecordedProgress& progress) const {
        // check_for_update answers an error, an empty optional when nothing newer is offered, or
        // the offered release; the first two become errors here.
        auto checked = check_for_update(updater());
        if (!checked) return std::unexpected(checked.error());
        if (!*checked) return std::unexpected("the feed offers no newer release");
        return download_release(updater(), **checked, progress);
    }

    // The installation and its neighbourhood as they are now.
    testing::FolderPicture before() const { return testing::picture_of(opt); }

    // Both the tree under opt and the emptiness of the temporary folder are checked, so a failure
    // must neither change the installation nor leave a download behind.
    void expect_untouched(const testing::FolderPicture& picture, const std::string& what) const {
        EXPECT_EQ(testing::picture_of(opt), picture) << what;
        EXPECT_TRUE(std::filesystem::is_empty(temporary)) << what << ": a download stayed on disk";
    }
};

}  // namespace larkspire::update
