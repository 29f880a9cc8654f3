// The native end of a progress channel: messages go to the page in the order they are sent.
#pragma once

#include <nlohmann/json.hpp>

namespace larkspire {

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // May be called from any thread. Returns false when the page can no longer be reached;
    // callers of long commands ignore that and carry on.
    virtual bool send(const nlohmann::json& message) = 0;
};

}  // namespace larkspire
