// The auth service's state in the database (schema auth): accounts, sessions, refresh tokens and
// one-time codes. Tokens and codes are stored only as SHA-256 digests. Each function runs inside
// the caller's transaction, as the connection's owner role.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "database.h"

namespace larkspire::backend {

inline constexpr std::size_t minimum_password_length = 10;

enum class CodeKind { Invite, Recovery };
[[nodiscard]] std::string_view code_kind_name(CodeKind kind);
[[nodiscard]] std::optional<CodeKind> code_kind_named(std::string_view name);

// The user record as the auth service answers it, or nullopt when there is no such user.
[[nodiscard]] DatabaseResult<std::optional<nlohmann::json>> load_user(Transaction& transaction,
                                                                      std::string_view user_id);

struct PasswordMatch {
    std::string user_id;
    bool confirmed = false;
};
// The account with this e-mail address (any case) whose password is `password`, or nullopt.
[[nodiscard]] DatabaseResult<std::optional<PasswordMatch>> match_password(Transaction& transaction,
                                                                          std::string_view email,
                                                                          std::string_view password);
[[nodiscard]] DatabaseResult<bool> password_is(Transaction& transaction, std::string_view user_id,
                                               std::string_view password);
[[nodiscard]] DatabaseResult<void> set_password(Transaction& transaction, std::string_view user_id,
                                                std::string_view password);
// Records the sign-in and, for a redeemed code, that the address is confirmed.
[[nodiscard]] DatabaseResult<void> record_sign_in(Transaction& transaction, std::string_view user_id);

[[nodiscard]] DatabaseResult<std::string> start_session(Transaction& transaction, std::string_view user_id);
[[nodiscard]] DatabaseResult<bool> session_exists(Transaction& transaction, std::string_view session_id,
                                                  std::string_view user_id);
enum class LogoutScope { Global, Local, Others };
[[nodiscard]] DatabaseResult<void> end_sessions(Transaction& transaction, std::string_view user_id,
                                                std::string_view session_id, LogoutScope scope);

// A new refresh token of the session; `parent` is the digest of the token it replaces, if any.
[[nodiscard]] DatabaseResult<std::string> issue_refresh_token(Transaction& transaction, std::string_view user_id,
                                                              std::string_view session_id,
                                                              std::optional<std::string> parent = std::nullopt);
struct RefreshedSession {
    std::string user_id;
    std::string session_id;
    std::string token_digest;
};
enum class RefreshProblem { NotFound, AlreadyUsed };
// Spends the refresh token once. A token already spent ends its whole session: it was copied.
[[nodiscard]] DatabaseResult<std::expected<RefreshedSession, RefreshProblem>> spend_refresh_token(
    Transaction& transaction, std::string_view token);

// The account id for the address, or nullopt.
[[nodiscard]] DatabaseResult<std::optional<std::string>> user_id_for_email(Transaction& transaction,
                                                                           std::string_view email);
// Serialises code requests for one address until the transaction ends.
[[nodiscard]] DatabaseResult<void> lock_address(Transaction& transaction, std::string_view email);
// Seconds until another code may go to the address (0: now), by the database clock.
[[nodiscard]] DatabaseResult<int> seconds_until_next_code(Transaction& transaction, std::string_view email);
// A new 6-digit code of `kind`, valid for one hour and once; earlier unused codes of that kind
// for the account stop counting.
[[nodiscard]] DatabaseResult<std::string> issue_code(Transaction& transaction, std::string_view user_id,
                                                     std::string_view email, CodeKind kind);
// Spends a valid code; the account's id, or nullopt when the code is wrong, spent or too old.
[[nodiscard]] DatabaseResult<std::optional<std::string>> spend_code(Transaction& transaction, std::string_view email,
                                                                    std::string_view code, CodeKind kind);

}  // namespace larkspire::backend
