// The self-update in the real window: version 0.1.2 installed from its release archive, running
// and signed in; 0.1.3 published into the releases bucket of the local backend (127.0.0.1:54321,
// private to this test's network namespace) with its administration command. The banner offers
// it, "Jetzt aktualisieren" shows the installing text with percentages (the archive comes from a
// slow mirror, so they are seen), and the program restarts as 0.1.3 (its sidebar says so); a
// release with a bad signature shows the failed text and leaves 0.1.2 running and installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include <httplib.h>
#include "platform/support/scoped_environment.h"
#include "testing/bounded_wait.h"
#include "testing/ended_program.h"
#include "testing/file_text.h"
#include "testing/local_backend.h"
#include "testing/scratch_folder.h"
#include "update/support/minisign_tool.h"
#include "update/support/release_fixture.h"
#include "webdriver_client.h"

namespace larkspire::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* releases_path = "/storage/v1/object/public/releases/";
constexpr const char* inspector_address = "127.0.0.1:9222";
constexpr const char* offer_text = "Version 0.1.3 von Larkspire ist verfügbar.";
constexpr const char* failed_text =
    "Das Update liess sich nicht installieren. Bitte prüfen Sie die Internetverbindung.";

void run_or_fail(const std::string& program, const std::vector<std::string>& arguments) {
    auto ended = run_to_end(program, arguments);
    ASSERT_TRUE(ended) << program << " could not be started";
    ASSERT_TRUE(WIFEXITED(ended->status) && WEXITSTATUS(ended->status) == 0)
        << program << ": " << ended->standard_error;
}

// Packages the program of one build into `out` with the test key, for the backend's releases bucket.
void package(const std::string& build, const std::string& program, const fs::path& out) {
    run_or_fail("/bin/bash",
                {std::string(LARKSPIRE_SOURCE_DIR) + "/scripts/package.sh", "--build", build, "--program", program,
                 "--out", out.string(), "--secret-key", update_signing_test_key().string(), "--base-url",
                 std::string("http://127.0.0.1:54321") + releases_path, "--notes", "Testversion"});
}

// The programs this test started and those they started in turn (this process is their subreaper,
// so a restarted program becomes its child too).
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t pid; list >> pid;) found.push_back(pid);
    }
    return found;
}

void end_process(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Serves one release archive slowly (in about three seconds, whatever its size), so the page's strip
// is seen climbing however fast the machine is.
class SlowReleaseServer {
public:
    explicit SlowReleaseServer(const fs::path& archive) : bytes_(read_text(archive)) {
        server_.Get("/release.tar.gz", [this](const httplib::Request&, httplib::Response& response) {
            const std::size_t piece = std::max<std::size_t>(bytes_.size() / 60, 1);
            response.set_content_provider(
                bytes_.size(), "application/gzip",
                [this, piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    std::this_thread::sleep_for(50ms);
                    return sink.write(bytes_.data() + offset, std::min(piece, length));
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        if (!wait_until(
                30s, [this] { return server_.is_running(); }, 10ms))
            ADD_FAILURE() << "the slow release server did not start within 30 s";
    }
    ~SlowReleaseServer() {
        server_.stop();
        thread_.join();
    }
    SlowReleaseServer(const SlowReleaseServer&) = delete;
    SlowReleaseServer& operator=(const SlowReleaseServer&) = delete;

    [[nodiscard]] std::string address() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/release.tar.gz";
    }

private:
    std::string bytes_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

class SelfUpdateWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        suite = new ScratchFolder();
        package(LARKSPIRE_BINARY_DIR, LARKSPIRE_RELEASE_PROGRAM, *suite / "0.1.2");
        package(LARKSPIRE_NEXT_RELEASE_BUILD, LARKSPIRE_NEXT_RELEASE_PROGRAM, *suite / "0.1.3");
        backend = new LocalBackendProcess(*suite / "backend", 54321);
        if (auto failure = backend->start()) ADD_FAILURE() << "the local backend did not start: " << *failure;
    }
    static void TearDownTestSuite() {
        delete backend;
        backend = nullptr;
        delete suite;
        suite = nullptr;
    }

    void SetUp() override {
        fs::create_directories(home / ".local" / "opt");
        run_or_fail("/bin/tar", {"-xzf", (*suite / "0.1.2" / "larkspire-0.1.2-linux-x86_64.tar.gz").string(), "-C",
                                 (home / ".local" / "opt").string()});
    }

    void TearDown() override {
        driver.reset();
        for (pid_t pid : children())
            if (is_installed_program(pid)) end_process(pid);
    }

    // Stores `file` as `name` in the public bucket `releases`, as a maintainer publishes.
    static void publish_release(const std::string& name, const fs::path& file) {
        ASSERT_TRUE(backend->admin({"publish-release", "--name", name, file.string()})) << "publishing " << name;
    }

    static fs::path archive_path(const std::string& version) {
        return *suite / version / ("larkspire-" + version + "-linux-x86_64.tar.gz");
    }

    // Publishes the archive of `archive_of` into the releases bucket with a feed whose signature is
    // the .minisig of `signature_of`'s archive; the feed names `download` as its address when given.
    void publish(const std::string& archive_of, const std::string& signature_of, std::string download = {}) {
        const std::string name = "larkspire-" + archive_of + "-linux-x86_64.tar.gz";
        const std::string signature = read_text(archive_path(signature_of).string() + ".minisig");
        if (download.empty()) download = std::string("http://127.0.0.1:54321") + releases_path + name;
        const fs::path feed = root / "latest.json";
        std::ofstream(feed) << release_feed("0.1.3", download, signature);
        publish_release(name, *suite / archive_of / name);
        publish_release("latest.json", feed);
    }

    bool is_installed_program(pid_t pid) const {
        std::ifstream command_line("/proc/" + std::to_string(pid) + "/cmdline");
        std::string first;
        std::getline(command_line, first, '\0');
        return first == (installation / "larkspire").string();
    }

    // Starts the installed program as a person would, with its inspector for WebDriver.
    pid_t start_installed_program() {
        std::string program = (installation / "larkspire").string();
        char* argv[] = {program.data(), nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        return pid;
    }

    // A WebDriver session on whichever program listens at the inspector address now.
    void attach() {
        driver.reset();
        std::string failure;
        const bool attached = wait_until(
            120s,
            [&] {
                driver = std::make_unique<WebDriverSession>(WebDriverSession::RunningProgram{inspector_address});
                if (driver->ready()) return true;
                failure = driver->failure();
                driver.reset();
                return false;
            },
            250ms);
        if (!attached)
            FAIL() << "no WebDriver session on the program at " << inspector_address << " within 120 s: " << failure;
    }

    std::string page_text() {
        auto text = driver->execute("return document.body ? document.body.innerText : '';");
        return text.is_string() ? text.get<std::string>() : std::string();
    }

    bool wait_for_text(const std::string& wanted, std::chrono::seconds limit = 30s) {
        return wait_until(
            limit, [&] { return page_text().find(wanted) != std::string::npos; }, 100ms);
    }

    // Keeps every text the banner strip shows from now on in window.__bannerTexts.
    void record_banner_texts() {
        driver->execute(R"JS(
            window.__bannerTexts = [];
            const note = () => {
              const strip = document.querySelector('[role="status"]');
              const text = strip ? strip.innerText.trim() : '';
              if (text && window.__bannerTexts[window.__bannerTexts.length - 1] !== text) window.__bannerTexts.push(text);
            };
            new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
            note();
        )JS");
    }

    void press(const std::string& label) {
        auto pressed = driver->execute(R"JS(
            const button = [...document.querySelectorAll('button')].find((b) => b.innerText.includes(arguments[0]));
            if (!button) return false;
            button.click();
            return true;
        )JS",
                                       {label});
        ASSERT_EQ(pressed, true) << "no button " << label;
    }

    // Types `text` into the field labelled `label` as a person would.
    void fill(const std::string& label, const std::string& text) {
        auto field = driver->execute(R"JS(
            const label = [...document.querySelectorAll('label')].find((l) => l.innerText.trim() === arguments[0]);
            return label ? (label.control || document.getElementById(label.htmlFor)) : null;
        )JS",
                                     {label});
        ASSERT_TRUE(field.is_object() && !field.empty()) << "no field " << label << ": " << page_text();
        const std::string element = field.begin().value().get<std::string>();
        driver->command("POST", "/element/" + element + "/value", {{"text", text}});
    }

    void sign_in() {
        ASSERT_TRUE(wait_for_text("Anmelden")) << page_text();
        fill("E-Mail", "demo@larkspire.test");
        fill("Passwort", "Larkspire-Demo-1");
        press("Anmelden");
    }

    // The program's own answer to app_info, through the page's bridge.
    std::string app_version() {
        auto info = driver->execute_async(R"JS(
            const done = arguments[arguments.length - 1];
            window.__shell.invoke('app_info', {}).then((value) => done(value.version), (error) => done(String(error)));
        )JS");
        return info.is_string() ? info.get<std::string>() : info.dump();
    }

    static inline ScratchFolder* suite = nullptr;
    static inline LocalBackendProcess* backend = nullptr;
    ScratchFolder root;
    fs::path home = root / "home";
    fs::path installation = home / ".local" / "opt" / "larkspire";
    ScopedEnvironment home_variable{"HOME", home.string()};
    ScopedEnvironment data_home{"XDG_DATA_HOME", (home / ".local" / "share").string()};
    ScopedEnvironment inspector{"WEBKIT_INSPECTOR_SERVER", inspector_address};
    std::unique_ptr<WebDriverSession> driver;
};

TEST_F(SelfUpdateWindow, an_offered_update_is_installed_and_the_program_restarts_as_it) {
    SlowReleaseServer mirror(archive_path("0.1.3"));
    publish("0.1.3", "0.1.3", mirror.address());
    pid_t first = start_installed_program();
    attach();
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->capabilities().value("browserVersion", ""), "0.1.2");
    sign_in();
    ASSERT_TRUE(wait_for_text("Version 0.1.2")) << "the sidebar: " << page_text();
    ASSERT_TRUE(wait_for_text(offer_text)) << page_text();
    record_banner_texts();
    press("Jetzt aktualisieren");

    // Follow the strip until the program has gone; a command the busy driver fails to answer on the
    // way is not the end of the page.
    nlohmann::json seen;
    int status = 0;
    pid_t ended = 0;
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
        ended = ::waitpid(first, &status, WNOHANG);
        if (ended != 0) break;
        if (auto texts = driver->execute("return window.__bannerTexts;"); texts.is_array()) seen = texts;
        std::this_thread::sleep_for(50ms);
    }
    if (ended == 0)
        (void)wait_until(
            60s, [&] { return (ended = ::waitpid(first, &status, WNOHANG)) != 0; }, 50ms);
    ASSERT_EQ(ended, first) << "0.1.2 had not ended 120 s after \"Jetzt aktualisieren\"";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    std::vector<int> percents;
    for (const auto& text : seen) {
        int percent = -1;
        if (std::sscanf(text.get<std::string>().c_str(), "Update wird installiert (%d %%). Die App startet danach neu.",
                        &percent) == 1)
            percents.push_back(percent);
    }
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::string(offer_text) + "\nJetzt aktualisieren") << seen.dump();
    EXPECT_EQ(seen[1], "Update wird installiert. Die App startet danach neu.") << seen.dump();
    ASSERT_GE(percents.size(), 1u) << seen.dump();
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << seen.dump();
    // The last pieces, the check and the swap can all fall between two looks at a busy page, so
    // the strip is only seen to rise, not always to reach 100 %.
    EXPECT_GT(percents.back(), percents.front()) << seen.dump();

    // The program that came back is the new release, from the same installation folder.
    attach();
    ASSERT_TRUE(driver);
    EXPECT_EQ(driver->capabilities().value("browserVersion", ""), "0.1.3");
    EXPECT_EQ(app_version(), "0.1.3");
    // Still signed in (the session is in the keyring), the sidebar names the new version.
    EXPECT_TRUE(wait_for_text("Version 0.1.3")) << "the sidebar: " << page_text();
    EXPECT_EQ(read_text(installation / "release"), "0.1.3\n");
    EXPECT_EQ(read_text(installation / "larkspire"), read_text(LARKSPIRE_NEXT_RELEASE_PROGRAM));
    EXPECT_FALSE(wait_for_text("von Larkspire ist verfügbar", 3s)) << "0.1.3 is not offered to 0.1.3";
    // Nothing is left beside the installation.
    EXPECT_EQ(std::distance(fs::directory_iterator(installation.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(SelfUpdateWindow, a_release_with_a_bad_signature_is_refused_and_the_old_version_stays) {
    // The archive of 0.1.3 with the signature of another file.
    publish("0.1.3", "0.1.2");
    const FolderPicture installed = picture_of(installation.parent_path());
    pid_t first = start_installed_program();
    attach();
    ASSERT_TRUE(driver);
    ASSERT_TRUE(wait_for_text(offer_text)) << page_text();
    press("Jetzt aktualisieren");
    ASSERT_TRUE(wait_for_text(failed_text)) << page_text();
    EXPECT_TRUE(wait_for_text("Erneut versuchen", 1s));

    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "0.1.2 is still running";
    EXPECT_EQ(app_version(), "0.1.2");
    EXPECT_EQ(picture_of(installation.parent_path()), installed);
}

TEST_F(SelfUpdateWindow, an_update_handle_is_the_pages_until_it_closes_it) {
    publish("0.1.3", "0.1.3");
    start_installed_program();
    attach();
    ASSERT_TRUE(driver);
    auto call = [this](const std::string& command, const nlohmann::json& args) {
        return driver->execute_async(R"JS(
            const done = arguments[arguments.length - 1];
            window.__shell.invoke(arguments[0], arguments[1]).then(
              (value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));
        )JS",
                                     {command, args});
    };
    auto offered = call("updater.check", nlohmann::json::object());
    ASSERT_EQ(offered["ok"], true) << offered.dump();
    EXPECT_EQ(offered["value"]["version"], "0.1.3");
    EXPECT_EQ(offered["value"]["currentVersion"], "0.1.2");
    const auto rid = offered["value"]["rid"];
    EXPECT_EQ(call("resources.close", {{"rid", rid}}), (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(call("resources.close", {{"rid", rid}})["ok"], false);
    EXPECT_EQ(call("updater.download_and_install", {{"rid", rid}, {"onEvent", {{"__channel", 1}}}}),
              (nlohmann::json{{"ok", false}, {"error", "the update handle is invalid"}}));
    EXPECT_EQ(call("updater.install", {{"rid", rid}})["ok"], false);
}

}  // namespace
}  // namespace larkspire::testing
