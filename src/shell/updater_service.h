// The self-update service: takes its settings (feed addresses, update-signing key, install mode)
// from the configuration when the application is built; a build without them fails. Checking,
// downloading and installing are not carried out yet: those calls are answered with a refusal.
#pragma once

#include "shell/built_in_service.h"

namespace larkspire::shell {

class UpdaterService final : public BuiltInService {
public:
    std::string_view name() const override { return "updater"; }
    std::expected<void, std::string> initialise(const AppContext& context) override;
    void call(ServiceCall call) override;

    [[nodiscard]] const UpdaterSettings& settings() const { return settings_; }

private:
    UpdaterSettings settings_;
};

}  // namespace larkspire::shell
