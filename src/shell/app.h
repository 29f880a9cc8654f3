// The application builder and the running application of our web-view shell (GTK 3 + WebKitGTK).
//
// Use: make an AppBuilder (it draws the launch key), register the built-in services, place shared
// states, install the command handler, then `build` with the application context and `run`.
// Thread: everything here on the main thread; Responders and progress channels of calls may be
// used from any thread (their work is carried to the main thread).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_folders.h"
#include "shell/app_context.h"
#include "shell/built_in_service.h"
#include "shell/command_call.h"
#include "shell/launch_key.h"
#include "shell/state_store.h"

namespace larkspire::shell {

using CommandHandler = std::function<Dispatch(CommandCall&)>;

enum class InterfaceSource {
    Embedded,             // the asset table, under the production policy
    DevelopmentServer,    // the configuration's development server, under the development policy
    EmbeddedDevelopment,  // the asset table under the development policy (admits the local backend)
};

struct ShellOptions {
    InterfaceSource interface_source = InterfaceSource::Embedded;
    // Lets WebDriver drive the application. A remote-control door: test programs only.
    bool allow_automation = false;
    // Folders handed to commands (required: the program passes the system's folders).
    std::shared_ptr<const platform::AppFolders> folders;
};

enum class RunEvent { Ready, Exit };

class App;

class AppBuilder {
public:
    AppBuilder();

    // Kept in registration order and initialised in that order by `build`.
    AppBuilder& register_service(std::unique_ptr<BuiltInService> service);
    // Places a shared state; a second value of one type is refused (false).
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return state_->manage(std::move(value));
    }
    // Called on the main thread for every page call that is not a built-in service's.
    AppBuilder& set_command_handler(CommandHandler handler);
    AppBuilder& set_options(ShellOptions options);

    [[nodiscard]] const LaunchKey& launch_key() const { return key_; }

    // Starts GTK and the web context and initialises the services. Errors (no display, a service
    // that fails to initialise) are English descriptions.
    [[nodiscard]] std::expected<std::unique_ptr<App>, std::string> build(AppContext context) &&;

private:
    LaunchKey key_;
    std::vector<std::unique_ptr<BuiltInService>> services_;
    std::shared_ptr<StateStore> state_;
    CommandHandler handler_;
    ShellOptions options_;
};

class App {
public:
    virtual ~App() = default;
    // Creates the windows made at start and runs the event loop until the application exits;
    // answers the loop's exit code. A window that cannot be made is a fatal stop with an English
    // message.
    [[nodiscard]] virtual int run(std::function<void(RunEvent)> on_event) = 0;
};

}  // namespace larkspire::shell
