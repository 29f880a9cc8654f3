/*
 * Serves the local auth endpoints under /auth/v1: health, the token grants for password and
 * refresh_token, code verification, recovery, reading or changing the user, and logout. Each
 * handler first checks its JSON body or bearer token and answers 4xx directly, then does its
 * database work through in_transaction, whose callback writes the response itself and returns
 * whether its writes should be committed. Database failures become a logged 500 with a generic
 * message. Successful sign-ins go through answer_new_session, which records the sign-in, opens a
 * session, issues a refresh token and answers with the access token that session_answer signs. The
 * routes capture the Instance by reference, so it must outlive the server.
 */
#include "auth_routes.h"

#include <cstdio>
#include <functional>

#include "auth_store.h"
#include "json_body.h"
#include "jwt.h"
#include "replies.h"

namespace larkspire::backend {

namespace {

// The body's member `name` as text, or nullopt when it is absent, null or not text.
std::optional<std::string> text_member(const nlohmann::json& body, std::string_view name) {
    const auto found = body.find(name);
    if (found == body.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// Counts UTF-16 code units by counting only lead bytes, skipping continuation bytes of the form
// 10xxxxxx, and counting two for lead bytes of four-byte sequences; "aé😀" is 1+2+4 bytes and gives
// 1+1+2 = 4 units.
std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) units += (c >= 0xF0) ? 2 : 1;  // a 4-byte sequence needs two units
    }
    return units;
}

// The access token expires access_token_seconds after now; with now 1000 and 3600 seconds, exp and
// expires_at are 4600 and expires_in is 3600. The user must carry id, app_metadata and
// user_metadata, since at() throws when a member is absent.
nlohmann::json session_answer(const Instance& instance, const nlohmann::json& user, const std::string& session_id,
                              std::string refresh_token, std::string_view method) {
    const auto now = unix_now();
    const auto expires_at = now + instance.settings.access_token_seconds;
    nlohmann::json claims = {
        {"aud", "authenticated"},
        {"exp", expires_at},
        {"iat", now},
        {"iss", instance.settings.public_address + "/auth/v1"},
        {"sub", user.at("id")},
        {"email", user.value("email", "")},
        {"phone", ""},
        {"app_metadata", user.at("app_metadata")},
        {"user_metadata", user.at("user_metadata")},
        {"role", "authenticated"},
        {"aal", "aal1"},
        {"amr", nlohmann::json::array({{{"method", method}, {"timestamp", now}}})},
        {"session_id", session_id},
        {"is_anonymous", false},
    };
    return {
        {"access_token", sign_jwt(claims, instance.settings.jwt_secret)},
        {"token_type", "bearer"},
        {"expires_in", instance.settings.access_token_seconds},
        {"expires_at", expires_at},
        {"refresh_token", std::move(refresh_token)},
        {"user", user},
    };
}

// Only the server log sees the database message; the client gets a fixed 500 text.
void reply_unexpected(httplib::Response& response, const DatabaseError& error) {
    std::fprintf(stderr, "auth: database: %s\n", error.message.c_str());
    reply_auth_error(response, 500, "unexpected_failure",
                     "Unexpected failure, please check server logs for more information");
}

// Runs `work` in one transaction on a pooled connection; database failures answer 500, and the
// transaction is committed only when `work` answered true.
void in_transaction(Instance& instance, httplib::Response& response,
                    const std::function<DatabaseResult<bool>(Transaction&)>& work) {
    auto lease = instance.pool.acquire();
    if (!lease) return reply_unexpected(response, lease.error());
    auto transaction = Transaction::begin(**lease);
    if (!transaction) return reply_unexpected(response, transaction.error());
    auto outcome = work(*transaction);
    if (!outcome) return reply_unexpected(response, outcome.error());
    // A false answer leaves the transaction uncommitted, which is how handlers reject a request
    // after writing their error. A commit failure calls reply_unexpected even though work has
    // already written its answer.
    if (*outcome) {
        if (auto committed = transaction->commit(); !committed) return reply_unexpected(response, committed.error());
    }
}

// A new session of a signed-in account: session row, refresh token, access token.
DatabaseResult<bool> answer_new_session(Instance& instance, Transaction& transaction, httplib::Response& response,
                                        const std::string& user_id, std::string_view method) {
    // The steps run in order: the sign-in is recorded, a session is started, a refresh token is
    // issued for that session, and the user is loaded for the reply. True makes in_transaction
    // commit all of them.
    if (auto recorded = record_sign_in(transaction, user_id); !recorded) return std::unexpected(recorded.error());
    auto session_id = start_session(transaction, user_id);
    if (!session_id) return std::unexpected(session_id.error());
    auto refresh_token = issue_refresh_token(transaction, user_id, *session_id);
    if (!refresh_token) return std::unexpected(refresh_token.error());
    auto user = load_user(transaction, user_id);
    if (!user) return std::unexpected(user.error());
    reply_json(response, 200, session_answer(instance, **user, *session_id, std::move(*refresh_token), method));
    return true;
}

// Answers the matching 400 and returns nullopt when the body is unusable, so callers only need to
// return. Malformed JSON and non-object bodies share one message; too-deep bodies and bodies
// holding a NUL use describe()'s text, and a NUL is reported as validation_failed.
std::optional<nlohmann::json> body_or_reply(const httplib::Request& request, httplib::Response& response) {
    auto body = json_object_body(request);
    if (body) return std::move(*body);
    switch (body.error()) {
        case JsonProblem::NotJson:
        case JsonProblem::NotObject:
            reply_auth_error(response, 400, "bad_json", "Could not parse request body as JSON");
            break;
        case JsonProblem::TooDeep:
            reply_auth_error(response, 400, "bad_json", describe(body.error()));
            break;
        case JsonProblem::HoldsNul:
            reply_auth_error(response, 400, "validation_failed", describe(body.error()));
            break;
    }
    return std::nullopt;
}

void password_grant(Instance& instance, const nlohmann::json& body, httplib::Response& response) {
    const auto email = text_member(body, "email");
    const auto password = text_member(body, "password");
    // A missing, non-text or empty email, or a missing password, is refused before any database
    // work; a body carrying "phone" gets the e-mail-only message instead.
    if (!email || !password || email->empty()) {
        if (body.contains("phone")) {
            return reply_auth_error(response, 400, "validation_failed", "The local instance signs in by e-mail only");
        }
        return reply_auth_error(response, 400, "validation_failed", "An email address and a password are required");
    }
    in_transaction(instance, response, [&](Transaction& transaction) -> DatabaseResult<bool> {
        auto match = match_password(transaction, *email, *password);
        if (!match) return std::unexpected(match.error());
        // Unknown addresses and wrong passwords get the same invalid_credentials answer; returning
        // false commits nothing.
        if (!*match) {
            reply_auth_error(response, 400, "invalid_credentials", "Invalid login credentials");
            return false;
        }
        if (!(*match)->confirmed) {
            reply_auth_error(response, 400, "email_not_confirmed", "Email not confirmed");
            return false;
        }
        return answer_new_session(instance, transaction, response, (*match)->user_id, "password");
    });
}

void refresh_grant(Instance& instance, const nlohmann::json& body, httplib::Response& response) {
    const auto token = text_member(body, "refresh_token");
    if (!token || token->empty()) {
        return reply_auth_error(response, 400, "validation_failed", "A refresh_token is required");
    }
    in_transaction(instance, response, [&](Transaction& transaction) -> DatabaseResult<bool> {
        auto spent = spend_refresh_token(transaction, *token);
        if (!spent) return std::unexpected(spent.error());
        if (!*spent) {
            // A token already spent and a token never seen get different codes.
            const bool reused = spent->error() == RefreshProblem::AlreadyUsed;
            reply_auth_error(
                response, 400, reused ? "refresh_token_already_used" : "refresh_token_not_found",
                reused ? "Invalid Refresh Token: Already Used" : "Invalid Refresh Token: Refresh Token Not Found");
            // For reuse, true commits whatever spend_refresh_token wrote; an unknown token returns
            // false, so nothing is kept.
            return reused;  // the ended session is kept ended
        }
        const auto& session = **spent;
        // The new token stays on the same session and receives the spent token's digest.
        auto refresh_token =
            issue_refresh_token(transaction, session.user_id, session.session_id, session.token_digest);
        if (!refresh_token) return std::unexpected(refresh_token.error());
        auto user = load_user(transaction, session.user_id);
        if (!user) return std::unexpected(user.error());
        // If the account is gone, the client gets the not-found answer and returning false also
        // drops the spend and the new token.
        if (!*user) {
            reply_auth_error(response, 400, "refresh_token_not_found",
                             "Invalid Refresh Token: Refresh Token Not Found");
            return false;
        }
        reply_json(response, 200,
                   session_answer(instance, **user, session.session_id, std::move(*refresh_token), "password"));
        return true;
    });
}

void verify_code(Instance& instance, const nlohmann::json& body, httplib::Response& response) {
    const auto type = text_member(body, "type");
    // type must name a kind that code_kind_named knows; an absent or non-text type fails the same
    // way.
    const auto kind = type ? code_kind_named(*type) : std::nullopt;
    if (!kind) {
        return reply_auth_error(response, 400, "validation_failed",
                                "The local instance verifies only codes of the types invite and recovery");
    }
    // A non-null token_hash is refused; verification here takes only an e-mail address with its
    // code.
    if (body.contains("token_hash") && !body["token_hash"].is_null()) {
        return reply_auth_error(response, 400, "validation_failed", "The local instance verifies codes, not links");
    }
    const auto email = text_member(body, "email");
    const auto code = text_member(body, "token");
    if (!email || email->empty() || !code) {
        return reply_auth_error(response, 400, "validation_failed", "An email address and a token are required");
    }
    in_transaction(instance, response, [&](Transaction& transaction) -> DatabaseResult<bool> {
        auto user_id = spend_code(transaction, *email, *code, *kind);
        if (!user_id) return std::unexpected(user_id.error());
        // A wrong or expired code answers 403 first. When count_wrong answers true, every code for
        // the address is retired and committed; otherwise nothing is written.
        if (!*user_id) {
            reply_auth_error(response, 403, "otp_expired", "Token has expired or is invalid");
            if (!instance.code_attempts.count_wrong(*email, *code)) return false;
            auto retired = retire_codes(transaction, *email);
            if (!retired) return std::unexpected(retired.error());
            return true;
        }
        // Success clears the wrong-attempt record for the address before the session is opened
        // with method "otp".
        instance.code_attempts.forget(*email);
        return answer_new_session(instance, transaction, response, **user_id, "otp");
    });
}

void recover(Instance& instance, const httplib::Request& request, httplib::Response& response) {
    auto body = body_or_reply(request, response);
    if (!body) return;
    const auto email = text_member(*body, "email");
    if (!email || email->empty()) {
        return reply_auth_error(response, 400, "validation_failed", "An email address is required");
    }
    std::optional<MailMessage> message;
    in_transaction(instance, response, [&](Transaction& transaction) -> DatabaseResult<bool> {
        // The address is locked before the wait is read, and both happen in the same transaction
        // as the code issue.
        if (auto locked = lock_address(transaction, *email); !locked) return std::unexpected(locked.error());
        auto wait = seconds_until_next_code(transaction, *email);
        if (!wait) return std::unexpected(wait.error());
        // A positive wait answers 429 with the seconds left; a wait of 42 reads "...after 42
        // seconds."
        if (*wait > 0) {
            reply_auth_error(
                response, 429, "over_email_send_rate_limit",
                "For security purposes, you can only request this after " + std::to_string(*wait) + " seconds.");
            return false;
        }
        auto user_id = user_id_for_email(transaction, *email);
        if (!user_id) return std::unexpected(user_id.error());
        // The same answer whether or not an account exists.
        reply_json(response, 200, nlohmann::json::object());
        if (!*user_id) return false;
        auto code = issue_code(transaction, **user_id, *email, CodeKind::Recovery);
        if (!code) return std::unexpected(code.error());
        message = code_message("recovery", *email, *code);
        return true;
    });
    // Mail goes out only after the callback produced a message and the status is still 200, so a
    // failed commit, which answers 500, sends nothing. A delivery failure turns the answer into a
    // 500 although the code stays committed.
    if (message && response.status == 200) {
        if (auto delivered = instance.mailbox.deliver(*message); !delivered) {
            std::fprintf(stderr, "auth: mailbox: %s\n", delivered.error().c_str());
            reply_auth_error(response, 500, "unexpected_failure", "Error sending recovery email");
        }
    }
}

// The signed-in caller of /user and /logout: the verified access token's claims, or an answer.
std::optional<nlohmann::json> signed_in_claims(Instance& instance, const httplib::Request& request,
                                               httplib::Response& response) {
    const auto token = bearer_token(request);
    // A missing token and the publishable key are both refused with 401, because neither
    // identifies a signed-in user.
    if (token.empty() || token == instance.settings.publishable_key) {
        reply_auth_error(response, 401, "no_authorization", "This endpoint requires a valid Bearer token");
        return std::nullopt;
    }
    auto claims = verify_jwt(token, instance.settings.jwt_secret, unix_now());
    if (!claims) {
        // Expired tokens get a longer message; every other verification failure gets the short
        // one, both with 403.
        reply_auth_error(
            response, 403, "bad_jwt",
            claims.error() == TokenProblem::Expired
                ? "invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired"
                : "invalid JWT: unable to parse or verify signature");
        return std::nullopt;
    }
    // sub and session_id must be strings because read_user and logout read them as std::string.
    if (!claims->contains("sub") || !(*claims)["sub"].is_string() || !claims->contains("session_id") ||
        !(*claims)["session_id"].is_string()) {
        reply_auth_error(response, 403, "bad_jwt", "invalid claim: missing sub or session_id claim");
        return std::nullopt;
    }
    return std::move(*claims);
}

void read_user(Instance& instance, const httplib::Request& request, httplib::Response& response) {
    auto claims = signed_in_claims(instance, request, response);
    if (!claims) return;
    const std::string user_id = (*claims)["sub"];
    const std::string session_id = (*claims)["session_id"];
    // The session and the account are checked before the body is read, so a dead session is
    // reported before any body problem.
    in_transaction(instance, response, [&](Transaction& transaction) -> DatabaseResult<bool> {
        auto exists = session_exists(transaction, session_id, user_id);
        if (!exists) return std::unexpected(exists.error());
        if (!*exists) {
            reply_auth_error(response, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
            return false;
        }
        auto user = load_user(transaction, user_id);
        if (!user) return std::unexpected(user.error());
        if (!*user) {
            reply_auth_error(response, 403, "user_not_found", "User from sub claim in JWT does not exist");
            return false;
        }
        // GET only reads, so it returns false and commits nothing.
        if (request.method == "GET") {
            reply_json(response, 200, **user);
            return false;
        }
        auto body = body_or_reply(request, response);
        if (!body) return false;
        // Besides password, code_challenge and code_challenge_method, members are allowed only
        // when null; any other member with a value refuses the whole change.
        for (const auto& [name, value] : body->items()) {
            if (name != "password" && name != "code_challenge" && name != "code_challenge_method" && !value.is_null()) {
                reply_auth_error(response, 400, "validation_failed", "The local instance changes only the password");
                return false;
            }
        }
        const auto password = text_member(*body, "password");
        if (!password) {
            reply_auth_error(response, 400, "validation_failed", "A password is required");
            return false;
        }
        // Length is counted in UTF-16 units against minimum_password_length; with a minimum of 6
        // the message reads "Password should be at least 6 characters."
        if (utf16_length(*password) < minimum_password_length) {
            reply_json(
                response, 422,
                {{"code", 422},
                 {"error_code", "weak_password"},
                 {"msg", "Password should be at least " + std::to_string(minimum_password_length) + " characters."},
                 {"weak_password", {{"reasons", {"length"}}}}});
            return false;
        }
        // bcrypt reads only the first 72 bytes; a longer password would be cut without a word.
        if (password->size() > 72) {
            // The limit counts bytes, not characters: thirty four-byte characters are 120 bytes
            // and are refused although they make only 60 UTF-16 units.
            reply_auth_error(response, 422, "validation_failed", "Password cannot be longer than 72 characters");
            return false;
        }
        auto same = password_is(transaction, user_id, *password);
        if (!same) return std::unexpected(same.error());
        // Reusing the current password is refused with same_password before anything is written.
        if (*same) {
            reply_auth_error(response, 422, "same_password", "New password should be different from the old password.");
            return false;
        }
        // The user is loaded again after the change, so the answer shows the updated record.
        if (auto set = set_password(transaction, user_id, *password); !set) return std::unexpected(set.error());
        auto updated = load_user(transaction, user_id);
        if (!updated) return std::unexpected(updated.error());
        reply_json(response, 200, **updated);
        return true;
    });
}

void logout(Instance& instance, const httplib::Request& request, httplib::Response& response) {
    auto claims = signed_in_claims(instance, request, response);
    if (!claims) return;
    // Without a scope parameter the scope is global; any value other than global, local or others
    // is refused before the database is touched.
    const auto scope_name = request.has_param("scope") ? request.get_param_value("scope") : std::string("global");
    const auto scope = scope_name == "global"   ? std::optional(LogoutScope::Global)
                       : scope_name == "local"  ? std::optional(LogoutScope::Local)
                       : scope_name == "others" ? std::optional(LogoutScope::Others)
                                                : std::nullopt;
    if (!scope) return reply_auth_error(response, 400, "validation_failed", "Unsupported logout scope");
    in_transaction(instance, response, [&](Transaction& transaction) -> DatabaseResult<bool> {
        auto ended = end_sessions(transaction, (*claims)["sub"].get<std::string>(),
                                  (*claims)["session_id"].get<std::string>(), *scope);
        if (!ended) return std::unexpected(ended.error());
        // The answer is 204 with no body; true commits the ended sessions.
        response.status = 204;
        return true;
    });
}

}  // namespace

void add_auth_routes(httplib::Server& server, Instance& instance) {
    server.Get("/auth/v1/health", [](const httplib::Request&, httplib::Response& response) {
        reply_json(response, 200,
                   {{"version", "larkspire-backend"}, {"name", "GoTrue"}, {"description", "The local auth service"}});
    });
    // The body is parsed before grant_type, which comes from the query string, is read, so a bad
    // body answers bad_json whatever the grant.
    server.Post("/auth/v1/token", [&instance](const httplib::Request& request, httplib::Response& response) {
        auto body = body_or_reply(request, response);
        if (!body) return;
        const auto grant = request.get_param_value("grant_type");
        if (grant == "password") return password_grant(instance, *body, response);
        if (grant == "refresh_token") return refresh_grant(instance, *body, response);
        reply_auth_error(response, 400, "validation_failed",
                         "The local instance grants only password and refresh_token");
    });
    server.Post("/auth/v1/verify", [&instance](const httplib::Request& request, httplib::Response& response) {
        if (auto body = body_or_reply(request, response)) verify_code(instance, *body, response);
    });
    server.Post("/auth/v1/recover", [&instance](const httplib::Request& request, httplib::Response& response) {
        recover(instance, request, response);
    });
    // GET and PUT share read_user, which branches on the request method.
    server.Get("/auth/v1/user", [&instance](const httplib::Request& request, httplib::Response& response) {
        read_user(instance, request, response);
    });
    server.Put("/auth/v1/user", [&instance](const httplib::Request& request, httplib::Response& response) {
        read_user(instance, request, response);
    });
    server.Post("/auth/v1/logout", [&instance](const httplib::Request& request, httplib::Response& response) {
        logout(instance, request, response);
    });
}

}  // namespace larkspire::backend
