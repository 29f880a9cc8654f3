/*
 * Handles "process.restart" and "process.exit" through the service host and refuses any other
 * command.
 */
#include "shell/process_service.h"

namespace larkspire::shell {

void ProcessService::call(ServiceCall call) {
    if (call.command == "restart") {
        if (!call.host.restart()) return call.responder->reject("the application could not be restarted");
        return call.responder->resolve(nullptr);
    }
    if (call.command == "exit") {
        // The code is 0 when the arguments are missing, are not an object or hold no integer
        // "code".
        int code = 0;
        if (call.args.is_object())
            if (auto given = call.args.find("code"); given != call.args.end() && given->is_number_integer())
                code = given->get<int>();
        // The call is answered before `exit`, while the page can still take the answer.
        call.responder->resolve(nullptr);
        return call.host.exit(code);
    }
    call.responder->reject("command process." + std::string(call.command) + " not found");
}

}  // namespace larkspire::shell
