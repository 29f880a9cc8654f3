#include "shell/updater_service.h"

#include "update/minisign.h"

namespace larkspire::shell {

std::expected<void, std::string> UpdaterService::initialise(const AppContext& context) {
    const auto& updater = context.config.services.updater;
    if (!updater) return std::unexpected("no updater settings in the configuration");
    if (updater->feed_addresses.empty()) return std::unexpected("the updater settings name no feed address");
    if (!update::read_minisign_public_key_setting(updater->public_key))
        return std::unexpected("the update-signing key is not the Base64 text of a minisign public-key file");
    settings_ = *updater;
    return {};
}

void UpdaterService::call(ServiceCall call) {
    call.responder->reject("command updater." + std::string(call.command) + " is not available in this build");
}

}  // namespace larkspire::shell
