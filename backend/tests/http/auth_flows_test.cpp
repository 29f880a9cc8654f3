// Every auth flow of the local instance over HTTP, with the status codes and error codes the
// client library reads.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/local_backend.h"

namespace larkspire::backend::testing {
namespace {

// Fixture for the auth tests. Every test shares the one instance from LocalBackend::shared(), so
// accounts and codes made by one test stay for the next. Tests that create an account therefore
// take their address from unique_email.
class AuthFlows : public ::testing::Test {
protected:
    // If the instance failed to start, each test stops here before sending any request, and the
    // backend's start failure is the message.
    void SetUp() override { ASSERT_TRUE(backend.ready()) << backend.start_failure(); }

    // Posts the address, the code under the member "token", and the code kind. These tests pass
    // only "invite" or "recovery".
    Answer verify(const std::string& email, const std::string& code, const std::string& type) const {
        return backend.request("POST", "/auth/v1/verify",
                               nlohmann::json{{"email", email}, {"token", code}, {"type", type}}.dump());
    }
    Answer recover(const std::string& email) const {
        return backend.request("POST", "/auth/v1/recover", nlohmann::json{{"email", email}}.dump());
    }
    // The query's grant_type selects the refresh flow, and the body carries nothing but the
    // refresh token.
    Answer refresh(const std::string& token) const {
        return backend.request("POST", "/auth/v1/token?grant_type=refresh_token",
                               nlohmann::json{{"refresh_token", token}}.dump());
    }
    // Changes the password of the account behind the bearer access token. Refusals come back as
    // 422 weak_password or as same_password.
    Answer set_password(const std::string& access_token, const std::string& password) const {
        return backend.request("PUT", "/auth/v1/user", nlohmann::json{{"password", password}}.dump(), access_token);
    }
    // A new account of a new organisation, invited by the administration command; its invite code.
    std::string invite(const std::string& email) const {
        // Creates a fresh organisation and takes the first 36 characters of the command's output
        // as its id. A failed command leaves an empty id and an already recorded EXPECT failure.
        const auto org = backend.admin({"create-org", "Prüf AG"});
        EXPECT_TRUE(org);
        const auto invited = backend.admin({"invite", email, "--org", org.value_or("").substr(0, 36), "--name", "Ida"});
        EXPECT_TRUE(invited);
        // Returns the newest code sent to the address, or an empty string when there is none. This
        // is why callers check the code's size or emptiness before using it.
        return backend.latest_code(email).value_or("");
    }

    // Reads the body's "error_code" member, giving an empty string when the member is absent.
    static std::string error_code(const Answer& answer) { return answer.json().value("error_code", ""); }

    LocalBackend& backend = LocalBackend::shared();
};

// Checks that the session has the shape the client reads: a bearer token, an expiry of 3600
// seconds, and the user. It then uses the access token against /auth/v1/user to show the server
// accepts that token.
TEST_F(AuthFlows, password_sign_in_answers_a_session_with_the_claims_of_a_hosted_project) {
    const auto answer = backend.sign_in(demo_email, demo_password);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const auto session = answer.json();
    EXPECT_EQ(session["token_type"], "bearer");
    EXPECT_EQ(session["expires_in"], 3600);
    EXPECT_EQ(session["user"]["id"], demo_user_id);
    EXPECT_EQ(session["user"]["email"], demo_email);
    EXPECT_FALSE(session["refresh_token"].get<std::string>().empty());

    const auto me = backend.request("GET", "/auth/v1/user", "", session["access_token"]);
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.json()["id"], demo_user_id);
}

TEST_F(AuthFlows, a_wrong_password_or_an_unknown_address_answers_400_invalid_credentials) {
    // A wrong password, an empty one, an unknown address, and an upper-cased address with a
    // lower-case password must all give the same 400 answer. So the answer never tells whether the
    // address exists.
    for (const auto& [email, password] :
         std::vector<std::pair<std::string, std::string>>{{demo_email, "Larkspire-Demo-2"},
                                                          {demo_email, ""},
                                                          {"niemand@larkspire.test", demo_password},
                                                          {"DEMO@larkspire.test", "larkspire-demo-1"}}) {
        const auto answer = backend.sign_in(email, password);
        EXPECT_EQ(answer.status, 400) << email << " " << password;
        EXPECT_EQ(error_code(answer), "invalid_credentials") << answer.body;
    }
    // The address is compared without case, the password exactly.
    EXPECT_EQ(backend.sign_in("Demo@Larkspire.test", demo_password).status, 200);
}

// Forty threads sign in at once. All 40 must succeed, so no request may fail or get a broken
// connection while it waits for the pool.
TEST_F(AuthFlows, many_sign_ins_at_once_all_succeed_over_the_bounded_connection_pool) {
    // More requests at once than the pool has connections: each waits for one and gets a sound one.
    std::vector<std::thread> threads;
    // Atomic because the 40 threads increment it concurrently. All threads are joined before the
    // count is read.
    std::atomic<int> succeeded = 0;
    for (int index = 0; index < 40; ++index) {
        threads.emplace_back([&] {
            if (backend.sign_in(demo_email, demo_password).status == 200) ++succeeded;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(succeeded, 40);
}

// Refresh tokens rotate: spending the first one yields a second token that is different from it.
TEST_F(AuthFlows, a_refresh_token_is_spent_once_and_its_reuse_ends_the_session) {
    const auto session = backend.sign_in(demo_email, demo_password).json();
    const std::string first = session["refresh_token"];
    const auto refreshed = refresh(first);
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    const std::string second = refreshed.json()["refresh_token"];
    EXPECT_NE(second, first);
    EXPECT_EQ(refreshed.json()["user"]["id"], demo_user_id);

    // Spending the first token again is refused with its own error code,
    // refresh_token_already_used.
    const auto reused = refresh(first);
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(error_code(reused), "refresh_token_already_used");
    // A copied token showed up again: the whole session is gone, the newer token with it.
    const auto after_reuse = refresh(second);
    EXPECT_EQ(after_reuse.status, 400);
    EXPECT_EQ(error_code(after_reuse), "refresh_token_not_found");
    // A token that never existed gets the same refresh_token_not_found as a token of a session
    // ended by reuse.
    EXPECT_EQ(error_code(refresh("not-a-token")), "refresh_token_not_found");
}

// Two sessions of the same user. The logout with scope=local is meant to end only the first one.
TEST_F(AuthFlows, logout_revokes_the_refresh_token_and_ends_the_session) {
    const auto session = backend.sign_in(demo_email, demo_password).json();
    const auto other = backend.sign_in(demo_email, demo_password).json();
    const auto logout = backend.request("POST", "/auth/v1/logout?scope=local", "", session["access_token"]);
    EXPECT_EQ(logout.status, 204) << logout.body;
    EXPECT_EQ(refresh(session["refresh_token"]).status, 400);
    // The first session's access token is still within its hour, yet it is refused with 403
    // session_not_found. So the server checks that the session lives, not only the token's
    // signature.
    const auto me = backend.request("GET", "/auth/v1/user", "", session["access_token"]);
    EXPECT_EQ(me.status, 403);
    EXPECT_EQ(error_code(me), "session_not_found");
    // A local logout leaves the other session alone; a global one ends it too.
    ASSERT_EQ(refresh(other["refresh_token"]).status, 200);
    const auto again = backend.sign_in(demo_email, demo_password).json();
    // A logout without a scope parameter, after which the access token it was sent with no longer
    // reads the user.
    EXPECT_EQ(backend.request("POST", "/auth/v1/logout", "", again["access_token"]).status, 204);
    EXPECT_EQ(backend.request("GET", "/auth/v1/user", "", again["access_token"]).status, 403);
}

TEST_F(AuthFlows, invite_code_signs_in_once_then_the_new_password_is_checked_and_set) {
    const auto email = unique_email("eingeladen");
    const auto code = invite(email);
    // Invite codes are six characters long.
    ASSERT_EQ(code.size(), 6u);
    // No password yet: a sign-in cannot succeed.
    EXPECT_EQ(backend.sign_in(email, "").status, 400);

    const auto verified = verify(email, code, "invite");
    ASSERT_EQ(verified.status, 200) << verified.body;
    const std::string access = verified.json()["access_token"];
    // The same code a second time is refused with 403.
    EXPECT_EQ(verify(email, code, "invite").status, 403) << "a code is spent by its first use";

    // Nine characters are refused with "length" as the only reason.
    const auto weak = set_password(access, "Kurz-1234");  // 9 characters
    EXPECT_EQ(weak.status, 422);
    EXPECT_EQ(error_code(weak), "weak_password");
    EXPECT_EQ(weak.json()["weak_password"]["reasons"], nlohmann::json::array({"length"}));
    // Counted as the interface counts: UTF-16 units, so five characters outside the basic plane are 10.
    EXPECT_EQ(set_password(access, "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600").status, 200);
    // Setting the same password again is refused as same_password. The status is not checked here.
    EXPECT_EQ(error_code(set_password(access, "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600")), "same_password");
    ASSERT_EQ(set_password(access, "Ein-neues-Passwort").status, 200);
    // A sign-in with the final password proves it was stored.
    EXPECT_EQ(backend.sign_in(email, "Ein-neues-Passwort").status, 200);
}

TEST_F(AuthFlows, a_recovery_code_fails_as_invite_and_succeeds_as_recovery) {
    const auto email = unique_email("vergessen");
    const auto invite_code = invite(email);
    // Verifying the invite first activates the account, so the recovery request below is for an
    // existing user.
    ASSERT_EQ(verify(email, invite_code, "invite").status, 200);
    // The account exists; the interface first tries "invite", then "recovery", with the same code.
    backend.sql("update auth.one_time_tokens set created_at = created_at - interval '2 minutes' where relates_to = '" +
                email + "'");
    ASSERT_EQ(recover(email).status, 200);
    const auto code = backend.latest_code(email);
    ASSERT_TRUE(code);
    const auto as_invite = verify(email, *code, "invite");
    EXPECT_EQ(as_invite.status, 403);
    // A recovery code tried as an invite gives otp_expired, the same code an old code gets. The
    // client can then retry the same code as recovery.
    EXPECT_EQ(error_code(as_invite), "otp_expired");
    EXPECT_EQ(verify(email, *code, "recovery").status, 200);
}

TEST_F(AuthFlows, a_second_code_within_60_seconds_answers_429_and_sends_nothing) {
    const auto email = unique_email("eilig");
    // Because the invitation counts as a sent code, a recovery request right after it falls within
    // 60 seconds.
    const auto code = invite(email);  // the invitation is a code sent to the address too
    ASSERT_FALSE(code.empty());
    const auto too_soon = recover(email);
    EXPECT_EQ(too_soon.status, 429);
    EXPECT_EQ(error_code(too_soon), "over_email_send_rate_limit");
    // The refused request sent no message: the mailbox still holds only the invitation.
    EXPECT_EQ(backend.messages_to(email), 1u);
    // Moving the codes back 61 seconds, just past the limit, lets the next request send.
    backend.sql("update auth.one_time_tokens set created_at = created_at - interval '61 seconds' where relates_to = '" +
                email + "'");
    EXPECT_EQ(recover(email).status, 200);
    EXPECT_EQ(backend.messages_to(email), 2u);
    // The invitation keeps working beside the recovery code: they are of different kinds.
    EXPECT_EQ(verify(email, code, "invite").status, 200);
}

TEST_F(AuthFlows, a_code_request_for_an_unknown_address_answers_like_a_known_one_and_sends_nothing) {
    const auto email = unique_email("unbekannt");
    // An unknown address gets the same 200 as a known one, with no message, so the answer reveals
    // nothing about the account.
    EXPECT_EQ(recover(email).status, 200);
    EXPECT_EQ(backend.messages_to(email), 0u);
}

TEST_F(AuthFlows, a_code_older_than_one_hour_or_of_another_address_fails_with_403) {
    const auto email = unique_email("spaet");
    const auto code = invite(email);
    EXPECT_EQ(verify(unique_email("andere"), code, "invite").status, 403);
    // A different six-digit code: "000000", or "000001" when the real code happens to be "000000".
    // This keeps it wrong in every case.
    EXPECT_EQ(verify(email, code == "000000" ? "000001" : "000000", "invite").status, 403);
    // Sets the creation time to an absolute 61 minutes ago, one minute past the hour codes live.
    backend.sql("update auth.one_time_tokens set created_at = now() - interval '61 minutes' where relates_to = '" +
                email + "'");
    const auto expired = verify(email, code, "invite");
    EXPECT_EQ(expired.status, 403);
    EXPECT_EQ(error_code(expired), "otp_expired");
}

// Ten different wrong codes: none of them is the invitation's.
std::vector<std::string> wrong_codes(const std::string& code) {
    std::vector<std::string> codes;
    // Counts up from 100000 and skips the real code, stopping at ten. For a real code of "100003"
    // the list is 100000, 100001, 100002, and 100004 through 100010.
    for (int n = 100000; codes.size() < 10; ++n) {
        if (std::to_string(n) != code) codes.push_back(std::to_string(n));
    }
    return codes;
}

// Wrong codes are counted per address across both kinds: nine sent as recovery plus one as invite
// make ten. After that even the right invite code is refused.
TEST_F(AuthFlows, ten_wrong_codes_at_an_address_retire_its_codes_so_guessing_needs_new_ones) {
    const auto email = unique_email("raten");
    const auto code = invite(email);
    ASSERT_EQ(code.size(), 6u);
    const auto wrong = wrong_codes(code);
    for (int attempt = 0; attempt < 9; ++attempt) ASSERT_EQ(verify(email, wrong[attempt], "recovery").status, 403);
    EXPECT_EQ(verify(email, wrong[9], "invite").status, 403);  // the tenth
    EXPECT_EQ(verify(email, code, "invite").status, 403) << "the right code no longer counts";
    // Moving the codes back 61 seconds lets a new recovery code be sent. That fresh code verifies,
    // so guessing needs newly issued codes.
    backend.sql("update auth.one_time_tokens set created_at = created_at - interval '61 seconds' where relates_to = '" +
                email + "'");
    ASSERT_EQ(recover(email).status, 200);
    const auto fresh = backend.latest_code(email);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(verify(email, *fresh, "recovery").status, 200);
}

TEST_F(AuthFlows, nine_typos_tried_as_invite_and_as_recovery_leave_the_right_code_usable) {
    // As the interface tries every typed code: first as an invitation, then as a recovery code.
    // Each try counts once, and repeating a wrong code counts it no further.
    const auto email = unique_email("vertippt");
    const auto code = invite(email);
    ASSERT_EQ(code.size(), 6u);
    const auto wrong = wrong_codes(code);
    // Each typo is sent three times across the two kinds, 27 requests in all. They must count as
    // only nine failures, or the right code below would already be retired.
    for (int attempt = 0; attempt < 9; ++attempt) {
        ASSERT_EQ(verify(email, wrong[attempt], "invite").status, 403);
        ASSERT_EQ(verify(email, wrong[attempt], "recovery").status, 403);
        ASSERT_EQ(verify(email, wrong[attempt], "invite").status, 403);
    }
    EXPECT_EQ(verify(email, code, "invite").status, 200) << "the tenth try, the right code";
}

// The mailbox log must hold the code in its "Code: " line. The instance log must record the token
// request yet contain none of the code, the demo password, the refresh token, or the access token.
TEST_F(AuthFlows, the_mailbox_and_the_log_hold_the_message_but_the_instance_log_holds_no_secret) {
    const auto email = unique_email("protokoll");
    const auto code = invite(email);
    ASSERT_FALSE(code.empty());
    const auto session = backend.sign_in(demo_email, demo_password).json();
    std::ifstream mailbox_log(backend.data() / "mailbox.log");
    // The extra parentheses around the first iterator keep the declaration from parsing as a
    // function. The whole file is read into one string.
    const std::string log_text((std::istreambuf_iterator<char>(mailbox_log)), std::istreambuf_iterator<char>());
    EXPECT_NE(log_text.find("Code: " + code), std::string::npos);
    std::ifstream instance_log(backend.data() / "instance.log");
    const std::string instance_text((std::istreambuf_iterator<char>(instance_log)), std::istreambuf_iterator<char>());
    EXPECT_NE(instance_text.find("POST /auth/v1/token 200"), std::string::npos);
    EXPECT_EQ(instance_text.find(code), std::string::npos);
    EXPECT_EQ(instance_text.find(demo_password), std::string::npos);
    EXPECT_EQ(instance_text.find(session["refresh_token"].get<std::string>()), std::string::npos);
    // Searching for the token's first 60 characters also finds a token that was logged only in
    // part.
    EXPECT_EQ(instance_text.find(session["access_token"].get<std::string>().substr(0, 60)), std::string::npos);
}

}  // namespace
}  // namespace larkspire::backend::testing
