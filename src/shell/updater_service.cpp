#include "shell/updater_service.h"

namespace larkspire::shell {

std::expected<void, std::string> UpdaterService::initialise(const AppContext& context) {
    const auto& updater = context.config.services.updater;
    if (!updater) return std::unexpected("no updater settings in the configuration");
    if (updater->feed_addresses.empty()) return std::unexpected("the updater settings name no feed address");
    if (updater->public_key.empty()) return std::unexpected("the updater settings name no public key");
    settings_ = *updater;
    return {};
}

void UpdaterService::call(ServiceCall call) {
    call.responder->reject("command updater." + std::string(call.command) + " is not available in this build");
}

}  // namespace larkspire::shell
