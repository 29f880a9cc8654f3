// Bad input, one row per case: each is answered with the status and error body a client expects,
// and the instance goes on serving after all of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "jwt.h"
#include "support/local_backend.h"

namespace larkspire::backend::testing {
namespace {

struct BadRequest {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
    // Which bearer token to send: none, the demo user's, an expired one or a forged one.
    enum class Bearer { None, Valid, Expired, Forged } bearer = Bearer::None;
    int status;
    // The error body's member that names the problem, and its value.
    std::string member;
    std::string value;
};

std::string token_for(const LocalBackend& backend, BadRequest::Bearer bearer) {
    const auto now = unix_now();
    nlohmann::json claims = {{"sub", demo_user_id},
                             {"role", "authenticated"},
                             {"aud", "authenticated"},
                             {"session_id", "00000000-0000-4000-8000-000000000000"},
                             {"exp", now + 600}};
    switch (bearer) {
        case BadRequest::Bearer::None:
            return "";
        case BadRequest::Bearer::Valid:
            return backend.sign_in(demo_email, demo_password).json().value("access_token", "");
        case BadRequest::Bearer::Expired:
            claims["exp"] = now - 1;
            return sign_jwt(claims, backend.jwt_secret());
        case BadRequest::Bearer::Forged:
            return sign_jwt(claims, "a secret that is not the instance's own secret");
    }
    return "";
}

const std::string big_body = "{\"email\":\"" + std::string(2 * 1024 * 1024, 'a') + "\"}";
using B = BadRequest::Bearer;

const std::vector<BadRequest> bad_requests = {
    {"no apikey",
     "POST",
     "/auth/v1/token?grant_type=password",
     R"({"email":"a@b.c","password":"x"})",
     {{"apikey", ""}},
     B::None,
     401,
     "message",
     "No API key found in request"},
    {"wrong apikey",
     "GET",
     "/rest/v1/profiles?select=id",
     "",
     {{"apikey", "sb_publishable_other"}},
     B::None,
     401,
     "message",
     "Invalid API key"},
    {"malformed JSON",
     "POST",
     "/auth/v1/token?grant_type=password",
     "{\"email\":",
     {},
     B::None,
     400,
     "error_code",
     "bad_json"},
    {"JSON that is no object", "POST", "/auth/v1/recover", "[1,2]", {}, B::None, 400, "error_code", "bad_json"},
    {"invalid UTF-8",
     "POST",
     "/auth/v1/token?grant_type=password",
     "{\"email\":\"\xff\xfe\",\"password\":\"x\"}",
     {},
     B::None,
     400,
     "error_code",
     "bad_json"},
    {"form body",
     "POST",
     "/auth/v1/recover",
     "email=a%40b.c",
     {{"Content-Type", "application/x-www-form-urlencoded"}},
     B::None,
     415,
     "message",
     "Unsupported Media Type"},
    {"oversized body",
     "POST",
     "/auth/v1/token?grant_type=password",
     big_body,
     {},
     B::None,
     413,
     "message",
     "The request body is too large"},
    {"unknown grant",
     "POST",
     "/auth/v1/token?grant_type=id_token",
     "{}",
     {},
     B::None,
     400,
     "error_code",
     "validation_failed"},
    {"unknown code type",
     "POST",
     "/auth/v1/verify",
     R"({"email":"a@b.c","token":"123456","type":"signup"})",
     {},
     B::None,
     400,
     "error_code",
     "validation_failed"},
    {"user without token", "GET", "/auth/v1/user", "", {}, B::None, 401, "error_code", "no_authorization"},
    {"user with an expired token", "GET", "/auth/v1/user", "", {}, B::Expired, 403, "error_code", "bad_jwt"},
    {"user with a forged token",
     "PUT",
     "/auth/v1/user",
     R"({"password":"Ein-neues-Passwort"})",
     {},
     B::Forged,
     403,
     "error_code",
     "bad_jwt"},
    {"user with a token of no session", "GET", "/auth/v1/user", "", {}, B::None, 401, "error_code", "no_authorization"},
    {"change of the address",
     "PUT",
     "/auth/v1/user",
     R"({"email":"neu@larkspire.test"})",
     {},
     B::Valid,
     400,
     "error_code",
     "validation_failed"},
    {"unknown auth path", "POST", "/auth/v1/signup", "{}", {}, B::None, 400, "error_code", "not_supported"},
    {"unknown table", "GET", "/rest/v1/grants?select=*", "", {}, B::Valid, 400, "code", "PGRST100"},
    {"other filter on profiles",
     "GET",
     "/rest/v1/profiles?select=id&org_id=eq.x",
     "",
     {},
     B::Valid,
     400,
     "code",
     "PGRST100"},
    {"other column on profiles",
     "GET",
     "/rest/v1/profiles?select=id,password",
     "",
     {},
     B::Valid,
     400,
     "code",
     "PGRST100"},
    {"injection in the select",
     "GET",
     "/rest/v1/profiles?select=id%3Bdrop%20table%20runs",
     "",
     {},
     B::Valid,
     400,
     "code",
     "PGRST100"},
    {"arguments to my_entitlements",
     "POST",
     "/rest/v1/rpc/my_entitlements",
     R"({"org":"x"})",
     {},
     B::Valid,
     400,
     "code",
     "PGRST100"},
    {"unknown procedure", "POST", "/rest/v1/rpc/drop_everything", "{}", {}, B::Valid, 400, "code", "PGRST100"},
    {"REST with an expired token",
     "POST",
     "/rest/v1/rpc/my_entitlements",
     "{}",
     {},
     B::Expired,
     401,
     "code",
     "PGRST303"},
    {"REST with a forged token", "GET", "/rest/v1/profiles?select=id", "", {}, B::Forged, 401, "code", "PGRST301"},
    {"run with an unknown column",
     "POST",
     "/rest/v1/runs",
     R"({"org_id":null,"secret":1})",
     {},
     B::Valid,
     400,
     "code",
     "PGRST204"},
    {"run that is no JSON", "POST", "/rest/v1/runs", "{runs}", {}, B::Valid, 400, "code", "PGRST102"},
    {"run with a wrong type",
     "POST",
     "/rest/v1/runs",
     R"({"duration_ms":"lange"})",
     {},
     B::Valid,
     400,
     "code",
     "22P02"},
    {"signature without expiry",
     "POST",
     "/storage/v1/object/sign/packages/demo-bericht/1.0.0.zip",
     "{}",
     {},
     B::Valid,
     400,
     "error",
     "InvalidRequest"},
    {"download without token",
     "GET",
     "/storage/v1/object/sign/packages/demo-bericht/1.0.0.zip",
     "",
     {},
     B::None,
     400,
     "error",
     "InvalidJWT"},
    {"unknown storage path",
     "DELETE",
     "/storage/v1/object/packages/demo-bericht/1.0.0.zip",
     "",
     {},
     B::Valid,
     400,
     "error",
     "not_supported"},
    {"unknown path",
     "GET",
     "/functions/v1/hello",
     "",
     {},
     B::None,
     404,
     "message",
     "no Route matched with those values"},
};

class MalformedRequests : public ::testing::TestWithParam<BadRequest> {
protected:
    void SetUp() override { ASSERT_TRUE(backend.ready()) << backend.start_failure(); }
    LocalBackend& backend = LocalBackend::shared();
};

TEST_P(MalformedRequests, is_answered_with_its_status_and_error_body) {
    const auto& bad = GetParam();
    const auto answer = backend.request(bad.method, bad.path, bad.body, token_for(backend, bad.bearer), bad.headers);
    EXPECT_EQ(answer.status, bad.status) << answer.body;
    const auto body = answer.json();
    ASSERT_TRUE(body.is_object()) << answer.body;
    ASSERT_TRUE(body.contains(bad.member)) << answer.body;
    EXPECT_EQ(body[bad.member], bad.value) << answer.body;
}

INSTANTIATE_TEST_SUITE_P(EachCase, MalformedRequests, ::testing::ValuesIn(bad_requests),
                         [](const ::testing::TestParamInfo<BadRequest>& row) {
                             std::string name;
                             for (char c : row.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

// Raw bytes that are no HTTP request, and a connection that ends in the middle of a body.
TEST(MalformedConnections, garbage_and_cut_requests_leave_the_instance_serving) {
    auto& backend = LocalBackend::shared();
    ASSERT_TRUE(backend.ready()) << backend.start_failure();
    const std::vector<std::string> inputs = {
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 TLS hello\r\n\r\n",
        "GET\r\n\r\n",
        "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"email\"",
        "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n" + std::string(70000, 'X') + "\r\n\r\n",
    };
    for (const auto& input : inputs) {
        const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(backend.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        (void)::send(socket_fd, input.data(), input.size(), MSG_NOSIGNAL);
        ::shutdown(socket_fd, SHUT_WR);
        char reply[256];
        (void)::recv(socket_fd, reply, sizeof reply, 0);
        ::close(socket_fd);
    }
    EXPECT_EQ(backend.request("GET", "/auth/v1/health").status, 200);
    EXPECT_EQ(backend.sign_in(demo_email, demo_password).status, 200);
}

}  // namespace
}  // namespace larkspire::backend::testing
