// A built-in service of the shell ("dialog", "process", ...): its commands are called by the page
// as "service.command" once the capability grant allows them. Services are registered on the
// builder, initialised in registration order when the application is built, and called on the
// main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.h"
#include "shell/command_call.h"
#include "shell/resource_table.h"

typedef struct _GtkWindow GtkWindow;

namespace larkspire::shell {

// What a service may ask of the running application. Main thread only.
class ServiceHost {
public:
    virtual ~ServiceHost() = default;
    virtual const AppContext& context() const = 0;
    // Ends the event loop; the process then ends with `code`.
    virtual void exit(int code) = 0;
    // Starts the program anew, then ends this instance; false when the new one could not start.
    [[nodiscard]] virtual bool restart() = 0;
    // The program file as it was when the application started. An update replaces the file at
    // this path, and a restart starts what is there then.
    [[nodiscard]] virtual const std::filesystem::path& program() const = 0;
    [[nodiscard]] virtual ResourceTable& resources() = 0;
};

struct ServiceCall {
    std::string_view service;  // the part before the "."
    std::string_view command;  // the part after it
    const nlohmann::json& args;
    std::unique_ptr<Responder> responder;
    GtkWindow* window = nullptr;  // the calling window
    ServiceHost& host;
    AppHandle* app = nullptr;  // the calling window's, for its progress channels
};

class BuiltInService {
public:
    virtual ~BuiltInService() = default;
    [[nodiscard]] virtual std::string_view name() const = 0;
    // Reads the service's settings from the context; an error stops the application's build.
    [[nodiscard]] virtual std::expected<void, std::string> initialise(const AppContext&) { return {}; }
    // Scripts the service places in every page, besides the bridge's own.
    [[nodiscard]] virtual std::vector<std::string> page_scripts() const { return {}; }
    // Answers the call through its responder, now or later (main thread).
    virtual void call(ServiceCall call) = 0;
};

}  // namespace larkspire::shell
