// One end-to-end road: the world it runs in (set up by tests/testing/in_private_world.sh: private network,
// display, D-Bus session with an unlocked keyring, scratch home), the parts it starts itself (the
// local backend with fresh demo data, the desktop stand-ins, the stand-in uv where no real uv is,
// WebKitWebDriver with the program), and the person's steps. Each step names itself, so a failure
// says which road and step it was; the last screen (and on failure the whole display) is kept
// under the build folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "desktop_stand_ins.h"
#include "local_backend.h"
#include "page.h"
#include "webdriver_client.h"

namespace larkspire::testing {

inline constexpr const char* demo_email = "demo@larkspire.test";
inline constexpr const char* demo_password = "Larkspire-Demo-1";
inline constexpr const char* blocked_email = "gesperrt@larkspire.test";
// The backend client's session key: "sb-", the backend host's first label, "-auth-token".
inline constexpr const char* session_key = "sb-127-auth-token";

class Road : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a named step of the road; failures from here on carry its name.
    void step(const std::string& name);

    // Person-level moves.
    void sign_in(const std::string& email, const std::string& password);
    void open_card(const std::string& name);
    // Presses the path chooser of `label` and answers the native dialog with `path`.
    void choose_path(const std::string& label, const std::string& dialog_title, const std::filesystem::path& path);

    [[nodiscard]] std::string application_id() const;
    // The package folder of one version, as the program lays it out.
    [[nodiscard]] std::filesystem::path package_folder(const std::string& slug, const std::string& version) const;
    // The files each opened with the default application so far.
    [[nodiscard]] std::vector<std::string> opened_files() const;

    std::filesystem::path root_;
    std::filesystem::path home_;
    std::filesystem::path artefacts_;
    std::unique_ptr<LocalBackend> backend_;
    std::unique_ptr<FileManagerStandIn> file_manager_;
    std::unique_ptr<WebDriverSession> driver_;
    std::unique_ptr<Page> page_;

private:
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::string road_name_;
    std::string step_name_;
    std::optional<::testing::ScopedTrace> trace_;
};

}  // namespace larkspire::testing
