// The self-update service: "updater.check" asks the update feed for a newer release and answers
// null or {rid, version, currentVersion}, the rid naming an update handle (a resource that
// "resources.close" drops); "updater.download" {rid, onEvent} downloads and verifies the handle's
// release, sending {"event":"Started","data":{"contentLength":N|null}}, one
// {"event":"Progress","data":{"chunkLength":N}} per piece and {"event":"Finished"} on the channel;
// "updater.install" {rid} installs what was downloaded; "updater.download_and_install" does both.
// After an installation on Linux the page restarts the application ("process.restart"); where the
// platform's installer takes over (Windows) the application ends with exit code 0 and the call is
// never answered.
//
// Settings (feed address, update-signing key, install mode) come from the configuration when the
// application is built; a build without them, or with a key that does not read, fails. The work of
// each call runs on a task thread of its own; answers come back through the call's responder.
#pragma once

#include "shell/built_in_service.h"
#include "update/updater.h"

namespace larkspire::shell {

class UpdaterService final : public BuiltInService {
public:
    std::string_view name() const override { return "updater"; }
    std::expected<void, std::string> initialise(const AppContext& context) override;
    void call(ServiceCall call) override;

    [[nodiscard]] const UpdaterSettings& settings() const { return settings_; }

private:
    void check(ServiceCall& call);
    void download_or_install(ServiceCall& call);

    UpdaterSettings settings_;
    update::Updater updater_;
};

}  // namespace larkspire::shell
