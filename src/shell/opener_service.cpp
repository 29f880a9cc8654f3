/*
 * Answers "opener.open" and "opener.reveal" by reading a string "path" from the call's arguments
 * and passing it on to the desktop opener. It also supplies the page script that sends links meant
 * for a new window to "opener.open". The same two operations serve the program itself through
 * `platform::Opener`, and both answer false when no desktop opener was given.
 */
#include "shell/opener_service.h"

namespace larkspire::shell {

namespace {

// A primary click without Meta or Alt on a web, mail or telephone link meant for a new window
// (target "_blank", or Ctrl or Shift held) is sent to the service instead of the web view.
constexpr std::string_view link_script = R"JS((() => {
  "use strict";
  const shell = window.__shell;
  if (!shell) return;
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target instanceof Element ? event.target.closest("a") : null;
    if (!link || !link.href) return;
    const newWindow = link.target === "_blank" || event.ctrlKey || event.shiftKey;
    if (!newWindow || !["http:", "https:", "mailto:", "tel:"].includes(link.protocol)) return;
    event.preventDefault();
    shell.invoke("opener.open", { path: link.href }).catch(() => {});
  }, true);
})();
)JS";

}  // namespace

std::vector<std::string> OpenerService::page_scripts() const { return {std::string(link_script)}; }

// Without a desktop opener this answers false, so the page call is rejected rather than failing.
bool OpenerService::open_with_default_program(const std::filesystem::path& path) {
    return desktop_ && desktop_->open_with_default_program(path);
}

bool OpenerService::show_in_folder(const std::filesystem::path& path) {
    return desktop_ && desktop_->show_in_folder(path);
}

void OpenerService::call(ServiceCall call) {
    // The path is checked before the command, so an unknown command without a path gets the
    // missing-key refusal, not "not found".
    auto path = call.args.is_object() ? call.args.find("path") : call.args.end();
    if (!call.args.is_object() || path == call.args.end() || !path->is_string())
        return call.responder->reject("command opener." + std::string(call.command) + " missing required key path");
    // The string is taken as it stands, so it may be an address such as a link's href as well as a
    // file path.
    std::filesystem::path target = path->get<std::string>();
    if (call.command == "open")
        return open_with_default_program(target) ? call.responder->resolve(nullptr)
                                                 : call.responder->reject("the path could not be opened");
    if (call.command == "reveal")
        return show_in_folder(target) ? call.responder->resolve(nullptr)
                                      : call.responder->reject("the path could not be shown in its folder");
    call.responder->reject("command opener." + std::string(call.command) + " not found");
}

}  // namespace larkspire::shell
