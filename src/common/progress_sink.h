// The native end of a progress channel: messages go to the page in the order they are sent.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace larkspire {

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // May be called from any thread. Returns false when the page can no longer be reached;
    // callers of long commands ignore that and carry on.
    virtual bool send(const nlohmann::json& message) = 0;
    // The same, for a message already written as compact JSON (members of objects in key order).
    // A sink that hands text on can take it as it is and spare a parse; by default it is read back
    // into a value for `send`.
    virtual bool send_text(std::string_view compact_json) {
        return send(nlohmann::json::parse(compact_json, nullptr, /*allow_exceptions=*/false));
    }
};

}  // namespace larkspire
