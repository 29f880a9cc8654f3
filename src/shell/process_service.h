// The process service: "process.restart" starts the program anew and ends this instance;
// "process.exit" ends the application with the given code. Main thread.
#pragma once

#include "shell/built_in_service.h"

namespace larkspire::shell {

class ProcessService final : public BuiltInService {
public:
    std::string_view name() const override { return "process"; }
    void call(ServiceCall call) override;
};

}  // namespace larkspire::shell
