#include "road.h"

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "build_settings.h"
#include "desktop_session.h"
#include "keyring.h"
#include "packages/support/fake_uv.h"

namespace larkspire::testing {

namespace {

// An unset variable gives an empty path, which SetUp treats as running outside the private world.
std::filesystem::path world_folder(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr ? std::filesystem::path(value) : std::filesystem::path();
}

// The program finds `uv` on PATH. A real uv wins; without one the tests' stand-in takes its place.
// The road's PATH is a plain desktop's, so the stand-in's environment links the system's python3.
std::optional<std::string> provide_uv(const std::filesystem::path& root) {
    const std::string plain = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& folder : {"/usr/local/bin", "/usr/bin", "/bin"})
        if (std::filesystem::exists(std::filesystem::path(folder) / "uv")) {
            ::setenv("PATH", plain.c_str(), 1);
            return std::nullopt;
        }
    const auto tools = root / "tools";
    ::setenv("PATH", plain.c_str(), 1);
    FakeUv stand_in(tools / "stand-in-uv");
    // A door the roads close to hold an installation inside its environment step.
    const auto program = tools / "uv";
    std::ofstream(program) << "#!/bin/sh\nwhile [ -e '" << (tools / "hold-uv").string()
                           << "' ]; do sleep 0.1; done\nexec '" << stand_in.program().string() << "' \"$@\"\n";
    // owner_all replaces the file's mode with read, write and execute for the owner, which lets
    // the shell run it.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    ::setenv("PATH", (tools.string() + ":" + plain).c_str(), 1);
    return std::nullopt;
}

}  // namespace

void Road::step(const std::string& name) {
    step_name_ = name;
    // A ScopedTrace cannot be reassigned, so the old one is destroyed first; this also keeps
    // exactly one step name on gtest's trace stack.
    trace_.reset();
    trace_.emplace(__FILE__, __LINE__, road_name_ + ", step \"" + name + "\"");
    // Seconds since the fixture was constructed; e.g. "[sign_in  12.3 s] step: unlock the keyring"
    // with one decimal in a five-wide field.
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::printf("[%s %5.1f s] step: %s\n", road_name_.c_str(), elapsed, name.c_str());
    // Flushed at once so the last step shows in the log even if the road hangs or is killed.
    std::fflush(stdout);
}

void Road::SetUp() {
    road_name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    artefacts_ = std::filesystem::path(LARKSPIRE_ROAD_ARTEFACTS_DIR) / road_name_;
    // Clears what an earlier run of the same road left behind.
    std::filesystem::remove_all(artefacts_);
    std::filesystem::create_directories(artefacts_);

    step("enter the road's private world");
    root_ = world_folder("LARKSPIRE_WORLD_ROOT");
    home_ = world_folder("HOME");
    // A fatal assertion here ends SetUp, so gtest skips the road's body but still runs TearDown,
    // which copes with every part still unset.
    ASSERT_FALSE(root_.empty()) << "run the road through tests/testing/in_private_world.sh";
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no display";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "no D-Bus session";

    step("unlock the keyring");
    // An empty optional means the keyring works; the message is read only when the assertion
    // fails.
    auto keyring = keyring_failure();
    ASSERT_FALSE(keyring) << "the Secret Service of the road's session does not work: " << *keyring;

    step("start the local backend");
    backend_ = std::make_unique<LocalBackend>(root_ / "backend");
    // Seeded once per run (the test end_to_end.demo_data); without it this start seeds its own.
    if (auto copied = backend_->take_seeded_data(LARKSPIRE_ROAD_DEMO_DATA_DIR))
        std::printf("[%s] %s; seeding afresh\n", road_name_.c_str(), copied->c_str());
    auto backend = backend_->start();
    ASSERT_FALSE(backend) << "the local backend did not start: " << *backend;

    step("stand in for the desktop's file manager and default application");
    file_manager_ = std::make_unique<FileManagerStandIn>();
    auto file_manager = file_manager_->start();
    ASSERT_FALSE(file_manager) << "the file manager stand-in cannot take its bus name: " << *file_manager;
    // Opened files are recorded in root/opened-files, the record that opened_files reads back.
    register_default_opener(home_ / ".local/share", home_ / ".config", root_ / "opened-files");

    step("provide uv");
    auto uv = provide_uv(root_);
    ASSERT_FALSE(uv) << *uv;

    step("start the program under WebKitWebDriver");
    driver_ = std::make_unique<WebDriverSession>(LARKSPIRE_END_TO_END_PROGRAM);
    ASSERT_TRUE(driver_->ready()) << "WebKitWebDriver cannot drive the program: " << driver_->failure();
    page_ = std::make_unique<Page>(*driver_);
    // Waits up to 120 s for the program's name to appear; on failure the message carries the whole
    // page text.
    ASSERT_TRUE(page_->wait_for_text("Larkspire", 120s)) << "the interface did not show: " << page_->text();
}

void Road::TearDown() {
    if (HasFailure()) {
        // The whole display first: a native dialog left open may keep the driver from answering.
        screenshot_display(artefacts_ / "failure-display.png");
        std::ofstream(artefacts_ / "failed-step.txt") << step_name_ << "\n";
        // The error_code overloads of copy_file do not throw, so a log that is missing is simply
        // not copied.
        std::error_code ignored;
        if (backend_) {
            std::filesystem::copy_file(backend_->log_file(), artefacts_ / "local-backend.log",
                                       std::filesystem::copy_options::overwrite_existing, ignored);
            std::filesystem::copy_file(backend_->data_dir() / "instance.log", artefacts_ / "instance.log",
                                       std::filesystem::copy_options::overwrite_existing, ignored);
        }
        if (page_ && driver_ && driver_->ready()) page_->screenshot(artefacts_ / "failure.png");
    }
    // Kept on every run, passed or failed, while the driver still answers.
    if (page_ && driver_ && driver_->ready()) page_->screenshot(artefacts_ / "last-screen.png");
    trace_.reset();
    // The page is dropped before the driver, since the Page was built on a reference to the
    // session.
    page_.reset();
    driver_.reset();
    file_manager_.reset();
    backend_.reset();
}

void Road::sign_in(const std::string& email, const std::string& password) {
    // Waits for the German sign-in prompt, fills the fields labelled E-Mail and Passwort, and
    // presses Anmelden without waiting for the outcome.
    ASSERT_TRUE(page_->wait_for_text("Melden Sie sich mit Ihrer E-Mail-Adresse und Ihrem Passwort an."))
        << page_->text();
    ASSERT_TRUE(page_->fill("E-Mail", email));
    ASSERT_TRUE(page_->fill("Passwort", password));
    ASSERT_TRUE(page_->press("Anmelden"));
}

void Road::open_card(const std::string& name) {
    ASSERT_TRUE(page_->press_card(name)) << "no card \"" << name << "\" in: " << page_->text();
}

void Road::choose_path(const std::string& label, const std::string& dialog_title, const std::filesystem::path& path) {
    ASSERT_TRUE(page_->press_labelled(label)) << "no chooser labelled \"" << label << "\"";
    // An empty optional means the native dialog was answered; otherwise it holds the reason.
    auto answered = answer_file_dialog(dialog_title, path);
    ASSERT_FALSE(answered) << *answered;
    // The chooser must show the chosen path within 10 s.
    ASSERT_TRUE(page_->wait_for_text(path.string(), 10s)) << "the chosen path does not show: " << page_->text();
}

std::string Road::application_id() const { return std::string(build_settings::app_identifier); }

std::filesystem::path Road::package_folder(const std::string& slug, const std::string& version) const {
    // For slug "demo" and version "1.0.0": HOME/.local/share/<application id>/packages/demo/1.0.0.
    return home_ / ".local/share" / application_id() / "packages" / slug / version;
}

std::vector<std::string> Road::opened_files() const {
    // One line per opened file; without a record yet the stream fails at once and the list is
    // empty.
    std::ifstream record(root_ / "opened-files");
    std::vector<std::string> files;
    for (std::string line; std::getline(record, line);) files.push_back(line);
    return files;
}

}  // namespace larkspire::testing
