// Finishing a custom-scheme request of the web view with a served file.
#pragma once

#include "shell/webkitgtk/asset_server.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace larkspire::shell {

// Main thread. Sends status, content type, the policy header (when set) and the body.
void finish_with(WebKitURISchemeRequest* request, ServedFile served);

}  // namespace larkspire::shell
