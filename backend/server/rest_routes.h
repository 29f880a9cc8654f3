// The REST service under /rest/v1, as far as the interface uses it: the caller's profile with its
// organisation, the procedure my_entitlements and the insertion of run records. Each request runs
// in one transaction as the caller's role with its claims set, so row-level security decides.
#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>

#include <expected>
#include <string>

#include "instance.h"

namespace larkspire::backend {

// Who asks: the role and the claims of a verified access token, or the anonymous role when the
// request carries only the publishable key.
struct Caller {
    std::string role;
    nlohmann::json claims;
};

// The caller of a data request, or nullopt after answering 401 for a forged or expired token.
[[nodiscard]] std::optional<Caller> data_caller(const Instance& instance, const httplib::Request& request,
                                                httplib::Response& response);

void add_rest_routes(httplib::Server& server, Instance& instance);

}  // namespace larkspire::backend
