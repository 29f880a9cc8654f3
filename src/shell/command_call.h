// What the command bridge hands to the program's command handler: one page call of a command that
// is not a built-in service, with the means to answer it once.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "common/command_arguments.h"
#include "common/progress_sink.h"
#include "platform/app_folders.h"
#include "platform/opener.h"
#include "shell/page_life.h"
#include "shell/state_store.h"

namespace larkspire::shell {

// Answers the page's call. Exactly one of the answers is called, once, from any thread; the shell
// carries the answer to the main thread.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(nlohmann::json value) = 0;
    // Resolves with a JSON text that is sent as it stands, so that a record keeps its field order
    // (`nlohmann::json` sorts object members). The default parses the text and so loses that order;
    // the bridge's responder overrides it.
    virtual void resolve_json_text(std::string json_text) {
        resolve(nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false));
    }
    // `text` is a UserMessage or one of the bridge's own refusals; the page rejects with it as is.
    virtual void reject(std::string text) = 0;
};

// The application as a command sees it, from the page that made the call. Lives as long as the
// application; safe to use from task threads.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    virtual const platform::AppFolders& folders() const = 0;
    virtual platform::Opener& opener() = 0;
    virtual const StateStore& state() const = 0;
    // The progress channel that a call's argument refers to ({"__channel": ID}), or the reader's
    // complaint when the value is no channel reference.
    virtual Read<std::unique_ptr<ProgressSink>> channel(const nlohmann::json& reference) = 0;
    // Calls `on_end` once that page has gone (`PageLife`): on the main thread, or at once when it
    // has gone already. Work that only the page can follow is stopped there.
    [[nodiscard]] virtual PageWatch watch_page_end(std::function<void()> on_end) = 0;
};

struct CommandCall {
    std::string command;
    CommandArguments arguments;
    AppHandle* app = nullptr;
    std::unique_ptr<Responder> responder;
};

enum class Dispatch { Handled, Declined };

}  // namespace larkspire::shell
