// What every route of the instance shares: its settings, the connection pool, the mailbox and the
// stored objects. Made once at start; the routes only read the settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "database.h"
#include "mailbox.h"
#include "object_store.h"

namespace larkspire::backend {

struct InstanceSettings {
    std::string publishable_key;
    std::string jwt_secret;
    // The instance's own address, for the issuer claim: "http://127.0.0.1:PORT".
    std::string public_address;
    std::int64_t access_token_seconds = 3600;
};

struct Instance {
    InstanceSettings settings;
    ConnectionPool& pool;
    Mailbox& mailbox;
    ObjectStore& objects;
};

}  // namespace larkspire::backend
