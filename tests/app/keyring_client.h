// The system credential store as the program uses it: the client and the secrets store on top,
// against the real store (Linux: gnome-keyring in a private D-Bus session, run through
// with_keyring.sh; Windows: the Credential Manager of the Wine prefix). Each platform adds a look
// at how the entries are stored.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/credentials.h"

namespace larkspire::testing {

// A service of this test run alone, so runs never see each other's entries.
inline std::string keyring_test_service() {
    static const std::string service =
        "ch.larkspire.keyring-test-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    return service;
}

class KeyringClient : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(_WIN32)
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_FAIL() << "no D-Bus session; run with_keyring.sh";
#endif
    }
    platform::CredentialEntry entry(std::string_view name) { return store->open_entry(name).value(); }

    std::unique_ptr<platform::CredentialStore> store = platform::make_system_credential_store(keyring_test_service());
};

}  // namespace larkspire::testing
