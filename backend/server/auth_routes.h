// The auth service under /auth/v1: password sign-in and refresh (token), one-time codes (verify,
// recover), the signed-in account (user) and logout, answered as the client library expects.
#pragma once

#include <httplib.h>

#include "instance.h"

namespace larkspire::backend {

void add_auth_routes(httplib::Server& server, Instance& instance);

}  // namespace larkspire::backend
