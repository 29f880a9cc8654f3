// The HTTP front of the instance on 127.0.0.1: the gateway's publishable-key check and CORS
// headers, the three services, JSON answers for everything else, and a request log without
// query strings (they carry signed tokens).
#pragma once

#include <httplib.h>

#include <cstddef>

#include "instance.h"

namespace larkspire::backend {

struct ServerLimits {
    // Workers kept ready, and how many there may be while every one is busy.
    std::size_t threads = 32;
    std::size_t most_threads = 1024;
    std::size_t largest_body = 1024 * 1024;
};

// Configures `server` with every route of the instance; `instance` must outlive it.
void configure_server(httplib::Server& server, Instance& instance, const ServerLimits& limits);

}  // namespace larkspire::backend
