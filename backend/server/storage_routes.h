// The storage service under /storage/v1: signed download addresses (checked against the object
// policies as the caller), the signed download itself and public objects, streamed from disk.
#pragma once

#include <httplib.h>

#include "instance.h"

namespace larkspire::backend {

void add_storage_routes(httplib::Server& server, Instance& instance);

}  // namespace larkspire::backend
