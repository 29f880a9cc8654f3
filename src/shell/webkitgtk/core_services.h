// The shell's core services: the queries the page may make of the application ("app.name",
// "app.version", "app.identifier"), of its window ("window.title", "window.inner_size",
// "window.is_maximized", ...) and "resources.close". Main thread.
#pragma once

#include "shell/built_in_service.h"

namespace larkspire::shell {

class CoreServices final : public BuiltInService {
public:
    std::string_view name() const override { return "core"; }
    void call(ServiceCall call) override;
};

}  // namespace larkspire::shell
