// Development runs: requests for our own origin are forwarded to the interface's development
// server and answered with its files under the development policy. Main thread.
#pragma once

#include <memory>
#include <string>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _SoupSession SoupSession;

namespace larkspire::shell {

class DevServerProxy {
public:
    DevServerProxy(std::string server_address, std::string policy);
    ~DevServerProxy();
    DevServerProxy(const DevServerProxy&) = delete;
    DevServerProxy& operator=(const DevServerProxy&) = delete;

    // Answers `request` later with the server's file for `path` (still percent-encoded).
    void forward(WebKitURISchemeRequest* request, const std::string& path);

private:
    std::string server_address_;
    std::string policy_;
    SoupSession* session_;
};

}  // namespace larkspire::shell
