// Reads the program's secrets straight from the Secret Service, the way another client on the
// desktop would: items found by their attributes (application, entry), a secret put together
// from its count entry "<key>.n" and its chunks "<key>.0", "<key>.1", ...
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace larkspire::testing {

// Whether the session's Secret Service answers and keeps an item; the reason when not.
[[nodiscard]] std::optional<std::string> keyring_failure();

// The secret under `key`, or nothing when its count entry is absent.
[[nodiscard]] std::optional<std::string> stored_secret(const std::string& application, const std::string& key);

// The entry names of every item of `application`.
[[nodiscard]] std::vector<std::string> stored_entries(const std::string& application);

}  // namespace larkspire::testing
