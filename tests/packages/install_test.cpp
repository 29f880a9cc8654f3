/*
 * Tests perform_install end to end, with a local HTTP server serving a zip archive, a FakeUv
 * program in the fixed program folder, and a StepRecorder collecting the progress messages
 * "downloading", "verifying" and "preparing". The Installation fixture wires these together and
 * lets each test change the served bytes, the HTTP status of each request and the uv behaviour.
 * Tests check which steps a failure reaches, the user message returned, whether the package folder
 * ends ready with its marker file, and how many requests and uv runs occurred. A Gate and the
 * install lock's waiting() count let concurrency tests prove that installations run one at a time.
 */
#include "packages/install.h"

#include <sodium.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "packages/environment.h"
#include "packages/package_ref.h"
#include "packages/support/fake_uv.h"
#include "packages/support/package_signing.h"
#include "packages/support/pinned_file.h"
#include "packages/support/test_http_server.h"
#include "packages/support/zip_writer.h"
#include "platform/support/scoped_environment.h"
#include "testing/bounded_wait.h"
#include "testing/file_text.h"
#include "testing/scratch_folder.h"

namespace larkspire::packages {
namespace {

namespace fs = std::filesystem;
using larkspire::testing::wait_until;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeUv;
using testing::FakeUvBehaviour;
using testing::read_text;
using testing::ScratchFolder;
using testing::TestHttpServer;

// Together with version, fixes the package folder <data>/packages/pdf-merge/1.4.0 and the
// statement that is signed.
constexpr const char* slug = "pdf-merge";
constexpr const char* version = "1.4.0";

// Computed here with libsodium directly, not with the product's digest code.
std::string sha256_of(const std::vector<std::byte>& bytes) {
    // sodium_bin2hex writes lowercase hex; the buffer holds 64 digits plus the terminating NUL it
    // adds.
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

std::string upper_case(std::string text) {
    // Casting to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

void write_file(const fs::path& path, std::string_view content) {
    // Creates any missing parent folders first, so a test can put a file inside a package folder
    // that does not yet exist.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Records every step; answers like a page that has gone away, which must not matter.
class StepRecorder final : public ProgressSink {
public:
    // Returning false answers as a closed page would; the tests expect the installation to carry
    // on regardless. The mutex is needed because send runs on the installing thread while a test
    // may read messages.
    bool send(const json& message) override {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        return false;
    }
    std::vector<json> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<json> messages_;
};

// Expected step sequences; each failure ends after a prefix of all_steps.
const std::vector<json> no_steps;
const std::vector<json> steps_to_downloading{"downloading"};
const std::vector<json> steps_to_verifying{"downloading", "verifying"};
const std::vector<json> all_steps{"downloading", "verifying", "preparing"};

// Makes the next request wait in the server until the test lets it go.
class Gate {
public:
    // Closing only blocks later calls to pass; a request already past it is unaffected.
    void close() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    // The flag changes under the mutex and the notification follows after it is released, so every
    // thread waiting in pass wakes and sees open_ true.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Starts open, so requests go straight through unless a test closes the gate.
    bool open_ = true;
};

class Installation : public ::testing::Test {
protected:
    Installation() {
        folders.app_data = scratch / "data";
        folders.program = scratch / "bin";
        server.routes().Get("/package.zip", [this](const httplib::Request&, httplib::Response& response) {
            // The request is counted before the gate, so a test can see that a download has
            // reached the server while it is still held there. The index chooses the status: with
            // statuses {500}, the first request gets 500 and every later one gets 200.
            const std::size_t index = requests++;
            gate.pass();
            std::lock_guard lock(mutex);
            response.status = index < statuses.size() ? statuses[index] : 200;
            response.set_content(testing::to_string(archive), "application/zip");
        });
        server.start();
    }

    // Replaces the served bytes under the mutex that the handler and signed_args also take.
    void serve(std::vector<std::byte> bytes) {
        std::lock_guard lock(mutex);
        archive = std::move(bytes);
    }

    // Arguments that prove the archive being served.
    InstallArgs signed_args() {
        // The digest is of the archive served at this moment, so call this after serve, or the
        // signature will prove the previous archive.
        std::lock_guard lock(mutex);
        const std::string digest = sha256_of(archive);
        return {slug, version, digest, testing::sign_package_statement(slug, version, digest),
                server.url("/package.zip")};
    }

    // Where perform_install is expected to place this package under the app data folder set in the
    // constructor.
    fs::path package_folder() const { return scratch / "data" / "packages" / slug / version; }

    Result<void> install(const InstallArgs& args, StepRecorder& steps) {
        return perform_install(folders, install_lock, args, steps);
    }

    // A folder an earlier, unfinished installation left behind.
    void leave_unready_folder() {
        // Two files in a package folder without a marker, which the tests use as signs of whether
        // the folder was replaced or left alone.
        write_file(package_folder() / "leftover.txt", "from before");
        write_file(package_folder() / "install-error.log", "earlier failure");
    }

    ScratchFolder scratch;
    platform::FixedFolders folders;
    InstallLock install_lock;
    // Placed in scratch/bin, the same folder given to perform_install as the program folder.
    FakeUv uv{scratch / "bin"};
    StepRecorder sink;
    Gate gate;
    std::atomic<std::size_t> requests{0};
    std::mutex mutex;
    // Written by tests and read by the handler under the mutex.
    std::vector<int> statuses;  // per request; 200 past the end
    std::vector<std::byte> archive = testing::write_zip({
        {"pyproject.toml", "[project]\nname = \"pdf-merge\"\nversion = \"1.4.0\"\n"},
        {"uv.lock", "version = 1\n"},
        {"src/pdf_merge/main.py", "print('merged')\n"},
    });
    TestHttpServer server;  // last: stops before what its handler uses goes away
};

TEST_F(Installation, installs_a_signed_package_and_reports_the_three_steps_in_order) {
    InstallArgs args = signed_args();
    // The test expects an upper-case digest to be accepted and copied unchanged into the marker,
    // as the check further below shows.
    args.sha256 = upper_case(args.sha256);  // compared without case, written as it came

    auto result = install(args, sink);
    ASSERT_TRUE(result) << result.error().text;

    EXPECT_EQ(sink.messages(), all_steps);
    EXPECT_EQ(requests, 1u);
    EXPECT_TRUE(is_package_ready(package_folder()));
    EXPECT_EQ(read_text(package_folder() / ".kavri-ready"), args.sha256);
    EXPECT_EQ(read_text(package_folder() / "src/pdf_merge/main.py"), "print('merged')\n");
    ASSERT_EQ(uv.run_count(), 1);
    // The expected uv call: a frozen sync of the unpacked folder without development dependencies.
    EXPECT_EQ(uv.arguments(),
              (std::vector<std::string>{"sync", "--frozen", "--no-dev", "--project", package_folder().string()}));
}

TEST_F(Installation, a_ready_package_succeeds_at_once_without_a_request_or_a_step) {
    // A marker file with any content is enough; the marker text is not compared with the digest.
    write_file(package_folder() / ".kavri-ready", "whatever");
    InstallArgs args = signed_args();
    args.sha256 = "not a digest";
    args.signature = "";

    // The second address has nothing listening, and the digest and signature are wrong, yet both
    // calls succeed with no request, step or uv run, so a ready folder is returned before any of
    // them is used.
    for (const std::string& url : {server.url("/package.zip"), std::string("http://127.0.0.1:1/unreachable")}) {
        args.url = url;
        auto result = install(args, sink);
        ASSERT_TRUE(result) << result.error().text;
    }
    EXPECT_EQ(sink.messages(), no_steps);
    EXPECT_EQ(requests, 0u);
    EXPECT_EQ(uv.run_count(), 0);
    EXPECT_EQ(read_text(package_folder() / ".kavri-ready"), "whatever");
}

TEST_F(Installation, a_folder_named_like_the_marker_does_not_make_a_package_ready) {
    // A folder at the marker's path does not count as ready: the package is downloaded, and
    // afterwards the marker is a regular file.
    fs::create_directories(package_folder() / ".kavri-ready");

    auto result = install(signed_args(), sink);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(requests, 1u);
    EXPECT_TRUE(fs::is_regular_file(package_folder() / ".kavri-ready"));
}

TEST_F(Installation, a_bad_reference_or_data_folder_fails_before_any_step_but_only_under_the_lock) {
    struct Case {
        std::string slug;
        std::string version;
        bool data_folder_known;
        UserMessage message;
    };
    // A slug in capitals, a two-part version, a slug that leaves the packages folder, and app data
    // without a known folder.
    const Case cases[] = {
        {"Pdf-Merge", "1.4.0", true, messages::invalid_package_ref},
        {"pdf-merge", "1.4", true, messages::invalid_package_ref},
        {"../escape", "1.4.0", true, messages::invalid_package_ref},
        {"pdf-merge", "1.4.0", false, messages::app_data_unreachable},
    };
    for (const auto& c : cases) {
        platform::FixedFolders these = folders;
        if (!c.data_folder_known) these.app_data.reset();
        InstallArgs args = signed_args();
        args.slug = c.slug;
        args.version = c.version;
        StepRecorder steps;

        std::atomic<bool> finished = false;
        std::optional<Result<void>> result;
        std::jthread installation;
        {
            // With the lock already held, the installation thread must queue and must not finish,
            // which shows these checks run only after the lock is taken.
            auto held = install_lock.acquire();
            installation = std::jthread([&] {
                result = perform_install(these, install_lock, args, steps);
                finished = true;
            });
            ASSERT_TRUE(wait_until(30s, [&] { return install_lock.waiting() == 1; }))
                << c.slug << ": the installation did not queue for the lock within 30 s";
            EXPECT_FALSE(finished) << c.slug;
        }
        installation.join();
        ASSERT_TRUE(result.has_value());
        ASSERT_FALSE(*result) << c.slug;
        EXPECT_EQ(result->error(), c.message) << c.slug;
        EXPECT_EQ(steps.messages(), no_steps) << c.slug;
    }
    EXPECT_EQ(requests, 0u);
}

TEST_F(Installation, a_failed_download_ends_after_the_first_step_and_leaves_an_unready_folder_alone) {
    leave_unready_folder();
    struct Case {
        std::string url;
        int status;
        UserMessage message;
    };
    const Case cases[] = {
        {"not an address", 200, messages::download_failed},
        {"file:///etc/hostname", 200, messages::download_failed},
        {server.url("/package.zip"), 404, messages::no_longer_available},
        {server.url("/package.zip"), 403, messages::no_longer_available},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard guard(mutex);
            // Fills every index up to the next request's with this status; the first two cases
            // never reach the server, so the later cases still get 404 and 403 on their own
            // request.
            statuses.assign(requests + 1, c.status);
        }
        InstallArgs args = signed_args();
        args.url = c.url;
        StepRecorder steps;
        auto result = install(args, steps);
        ASSERT_FALSE(result) << c.url;
        EXPECT_EQ(result.error(), c.message) << c.url;
        EXPECT_EQ(steps.messages(), steps_to_downloading) << c.url;
    }
    // A failed download must not touch the unready folder left by the earlier attempt.
    EXPECT_EQ(read_text(package_folder() / "leftover.txt"), "from before");
}

TEST_F(Installation, a_digest_or_signature_that_does_not_prove_the_archive_leaves_an_unready_folder_alone) {
    leave_unready_folder();
    const InstallArgs good = signed_args();
    const std::string other_digest = sha256_of(testing::write_zip({{"other.py", "x"}}));

    auto with = [&](auto change) {
        InstallArgs args = good;
        change(args);
        return args;
    };
    // Digests with a space added, a digit missing or extra, an empty digest, and the digest of a
    // different archive; then signatures over another digest, another version, or the upper-case
    // text of the right digest. Every case must end in the verifying step with
    // provenance_unproven.
    const InstallArgs cases[] = {
        with([](InstallArgs& a) { a.sha256 = " " + a.sha256; }),
        with([](InstallArgs& a) { a.sha256 += " "; }),
        with([](InstallArgs& a) { a.sha256.pop_back(); }),
        with([](InstallArgs& a) { a.sha256 += "0"; }),
        with([](InstallArgs& a) { a.sha256 = ""; }),
        with([&](InstallArgs& a) { a.sha256 = other_digest; }),
        // The signature must be over the digest of what arrived, not of what was announced.
        with([&](InstallArgs& a) {
            // The digest and signature agree with each other but not with the served archive, so
            // the signature is checked against what was downloaded.
            a.sha256 = other_digest;
            a.signature = testing::sign_package_statement(slug, version, other_digest);
        }),
        with([&](InstallArgs& a) { a.signature = testing::sign_package_statement(slug, "1.4.1", a.sha256); }),
        with([&](InstallArgs& a) {
            // Fails, while the first test passes an upper-case sha256 with a signature over the
            // lowercase digest, so the signed statement is checked against the lowercase hex of
            // the received archive.
            a.signature = testing::sign_package_statement(slug, version, upper_case(a.sha256));
        }),
        with([](InstallArgs& a) { a.signature = ""; }),
    };
    for (const auto& args : cases) {
        StepRecorder steps;
        auto result = install(args, steps);
        ASSERT_FALSE(result) << args.sha256 << " / " << args.signature;
        EXPECT_EQ(result.error(), messages::provenance_unproven);
        EXPECT_EQ(steps.messages(), steps_to_verifying);
    }
    EXPECT_EQ(read_text(package_folder() / "leftover.txt"), "from before");
    // uv never runs, because preparation is not reached.
    EXPECT_EQ(uv.run_count(), 0);
}

TEST_F(Installation, an_unready_folder_is_replaced_by_a_clean_installation) {
    leave_unready_folder();

    auto result = install(signed_args(), sink);
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_FALSE(fs::exists(package_folder() / "leftover.txt"));
    EXPECT_FALSE(fs::exists(package_folder() / "install-error.log"));
    EXPECT_TRUE(is_package_ready(package_folder()));
}

TEST_F(Installation, an_unready_folder_that_cannot_be_removed_fails_after_all_three_steps) {
    leave_unready_folder();
    // Holds the leftover file so the old folder cannot be removed; where pinning cannot be applied
    // the test is skipped.
    testing::PinnedFile pinned(package_folder() / "leftover.txt");
    if (!pinned.applied()) GTEST_SKIP() << "this file system or user cannot pin a file";

    auto result = install(signed_args(), sink);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), messages::package_folder_locked);
    // The failure comes after all three steps and before any uv run, so the old folder is replaced
    // during preparation.
    EXPECT_EQ(sink.messages(), all_steps);
    EXPECT_EQ(uv.run_count(), 0);
}

TEST_F(Installation, an_archive_that_cannot_be_unpacked_gives_the_extractions_message) {
    struct Case {
        std::vector<std::byte> archive;
        UserMessage message;
    };
    const std::string text = "signed, but no archive";
    // Bytes that are not a zip, and a stored entry whose header declares 524,288,001 uncompressed
    // bytes, 500 MiB plus one, while its real content is a single byte.
    Case cases[] = {
        {std::vector<std::byte>(reinterpret_cast<const std::byte*>(text.data()),
                                reinterpret_cast<const std::byte*>(text.data() + text.size())),
         messages::package_damaged},
        {testing::write_zip(
             {{.name = "big.bin", .content = "x", .method = testing::zip_stored, .uncompressed_size = 524'288'001}}),
         messages::package_too_large},
    };
    for (auto& c : cases) {
        // Moves the bytes out of the case; signed_args below then signs this archive, so only the
        // unpacking can fail.
        serve(std::move(c.archive));
        StepRecorder steps;
        auto result = install(signed_args(), steps);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message);
        EXPECT_EQ(steps.messages(), all_steps);
        EXPECT_FALSE(is_package_ready(package_folder()));
    }
    EXPECT_EQ(uv.run_count(), 0);
}

TEST_F(Installation, a_failed_preparation_leaves_the_folder_unready_and_the_next_call_starts_afresh) {
    // Set up in the same folder, this FakeUv makes uv exit with 2 and print the given error text,
    // which the test expects to find in install-error.log.
    FakeUv failing(scratch / "bin", FakeUvBehaviour{.exit_code = 2, .standard_error = "lock file out of date\n"});

    auto first = install(signed_args(), sink);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), messages::setup_failed);
    EXPECT_EQ(read_text(package_folder() / "install-error.log"), "lock file out of date\n");
    EXPECT_FALSE(is_package_ready(package_folder()));

    // Sets up the folder again with the default behaviour, so this call runs uv successfully; a
    // second request shows the archive is fetched again rather than reused.
    FakeUv working(scratch / "bin");
    StepRecorder second_steps;
    auto second = install(signed_args(), second_steps);
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(second_steps.messages(), all_steps);
    EXPECT_EQ(requests, 2u);
    EXPECT_FALSE(fs::exists(package_folder() / "install-error.log"));
    EXPECT_TRUE(is_package_ready(package_folder()));
}

TEST_F(Installation, without_uv_anywhere_the_environment_cannot_be_started) {
    // With the program folder's uv removed and PATH naming only an empty folder, no uv can be
    // found anywhere.
    fs::remove(uv.program());
    fs::create_directories(scratch / "empty");
    testing::ScopedEnvironment path("PATH", (scratch / "empty").string());

    auto result = install(signed_args(), sink);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), messages::python_environment_unstartable);
    EXPECT_FALSE(is_package_ready(package_folder()));
}

TEST_F(Installation, a_ready_marker_that_cannot_be_written_leaves_the_folder_unready) {
    // Something (here uv) leaves a folder where the marker must go.
    uv = FakeUv(scratch / "bin", {.block_ready_marker = true});
    serve(testing::write_zip({{"pyproject.toml", "[project]\n"}}));

    auto result = install(signed_args(), sink);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), messages::data_folder_not_writable);
    // uv ran once, so the failure comes after preparation, at the marker.
    EXPECT_EQ(uv.run_count(), 1);
    EXPECT_FALSE(is_package_ready(package_folder()));
}

TEST_F(Installation, a_second_installation_of_the_same_package_waits_for_the_first) {
    struct Case {
        int first_status;
        std::size_t requests;
        std::vector<json> second_steps;
    };
    // After a success the second takes the shortcut; after a failure it repeats everything.
    const Case cases[] = {{200, 1, no_steps}, {500, 2, all_steps}};
    for (const auto& c : cases) {
        // Each case starts with no package folder and a request count of zero.
        fs::remove_all(package_folder());
        requests = 0;
        {
            std::lock_guard guard(mutex);
            statuses = {c.first_status};
        }
        const InstallArgs args = signed_args();
        StepRecorder first_steps;
        StepRecorder second_steps;
        std::optional<Result<void>> first_result;
        std::optional<Result<void>> second_result;

        // With the gate closed, the first installation's download waits inside the handler while
        // it holds the install lock.
        gate.close();
        std::jthread first([&] { first_result = perform_install(folders, install_lock, args, first_steps); });
        // The first holds the lock, mid-download; the gate opens whatever happens, so no thread is left waiting.
        const bool first_started = wait_until(30s, [&] { return requests == 1; });
        std::jthread second([&] { second_result = perform_install(folders, install_lock, args, second_steps); });
        const bool second_queued = first_started && wait_until(30s, [&] { return install_lock.waiting() == 1; });
        // Opened before the assertions, so a failed ASSERT cannot leave a thread blocked in the
        // handler while the jthread destructors wait to join it.
        gate.open();
        ASSERT_TRUE(first_started) << "the first download did not start within 30 s";
        ASSERT_TRUE(second_queued) << "the second installation did not queue for the lock within 30 s";
        first.join();
        second.join();

        ASSERT_TRUE(first_result && second_result);
        EXPECT_EQ(first_result->has_value(), c.first_status == 200);
        ASSERT_TRUE(*second_result) << second_result->error().text;
        EXPECT_EQ(second_steps.messages(), c.second_steps);
        EXPECT_EQ(requests, c.requests);
        // In both cases the package ends ready; after the failed first attempt, the second
        // installation completes it.
        EXPECT_TRUE(is_package_ready(package_folder()));
    }
}

}  // namespace
}  // namespace larkspire::packages
