// Debian's tinyproxy on 127.0.0.1 on a free port, for downloads through a proxy. Started by the
// constructor (which throws when it does not come up), ended by the destructor.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/child_process.h"

namespace larkspire::testing {

class TestProxy {
public:
    // `only_connect_port`: the one port CONNECT may reach; without it, every port.
    TestProxy(const std::filesystem::path& folder, std::optional<int> only_connect_port = std::nullopt);

    // "http://127.0.0.1:PORT", as the proxy variables name it.
    std::string url() const;
    // What the proxy has logged so far (one line per connection it served).
    std::string log() const;

private:
    std::filesystem::path log_file_;
    int port_ = 0;
    std::optional<platform::ChildProcess> process_;
};

}  // namespace larkspire::testing
