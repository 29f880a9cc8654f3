// Bad input, one row per case: each is answered with the status and error body a client expects,
// and the instance goes on serving after all of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "jwt.h"
#include "support/local_backend.h"

namespace larkspire::backend::testing {
namespace {

// One malformed-request case: what is sent, and the status plus the single error-body member and
// value expected back.
struct BadRequest {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    // Extra headers for the request. The "apikey" rows use them to blank or replace the key.
    httplib::Headers headers;
    // Which bearer token to send: none, the demo user's, an expired one or a forged one.
    enum class Bearer { None, Valid, Expired, Forged } bearer = Bearer::None;
    int status;
    // The error body's member that names the problem, and its value.
    std::string member;
    std::string value;
};

// Returns the bearer string for a case. Claims default to the demo user and expire 600 s from now.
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
            // A real access token from a fresh sign-in, made for each case that needs one.
            return backend.sign_in(demo_email, demo_password).json().value("access_token", "");
        case BadRequest::Bearer::Expired:
            // Signed with the instance's own secret but expired one second ago, so only the time
            // is wrong.
            claims["exp"] = now - 1;
            return sign_jwt(claims, backend.jwt_secret());
        case BadRequest::Bearer::Forged:
            // Valid claims and times, but signed with a different secret, so only the signature is
            // wrong.
            return sign_jwt(claims, "a secret that is not the instance's own secret");
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

// 2 MiB of 'a' inside the email member, which the instance must answer with 413.
const std::string big_body = "{\"email\":\"" + std::string(2 * 1024 * 1024, 'a') + "\"}";
using B = BadRequest::Bearer;

// An object nested `levels` deep ({"a":{"a":…}}), about six bytes a level, far under the body limit.
std::string nested_object(std::size_t levels) {
    // Each level adds the 5 bytes of {"a": plus one closing brace. Two levels give {"a":{"a":1}},
    // and 80,000 levels give 480,001 bytes.
    std::string text;
    for (std::size_t level = 0; level < levels; ++level) text += "{\"a\":";
    return text + "1" + std::string(levels, '}');
}
const std::string deep_body = nested_object(80000);
// Carries every member the body-reading routes use, then an "x" of 80,000 nested arrays. The depth
// lies in a member no route reads.
const std::string deep_member = R"({"email":"a@b.c","password":"x","token":"1","type":"invite","expiresIn":60,"x":)" +
                                std::string(80000, '[') + std::string(80000, ']') + "}";

// A select naming 1,700 columns, and one embedding 26 pairs of columns.
std::string repeated(const std::string& item, int times) {
    // Joins times copies with commas. repeated("id,name", 2) gives "id,name,id,name", so 26 pairs
    // name 52 columns.
    std::string text;
    for (int index = 0; index < times; ++index) text += (text.empty() ? "" : ",") + item;
    return text;
}

// One row per case: its name, method, path, body, extra headers, bearer kind, expected status, and
// the error member with its value.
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
    // Bodies nested far past what any request needs, on every route that reads a body.
    {"deep sign-in",
     "POST",
     "/auth/v1/token?grant_type=password",
     deep_body,
     {},
     B::None,
     400,
     "error_code",
     "bad_json"},
    {"deep member of a refresh",
     "POST",
     "/auth/v1/token?grant_type=refresh_token",
     deep_member,
     {},
     B::None,
     400,
     "error_code",
     "bad_json"},
    {"deep code", "POST", "/auth/v1/verify", deep_member, {}, B::None, 400, "error_code", "bad_json"},
    {"deep recovery", "POST", "/auth/v1/recover", deep_body, {}, B::None, 400, "error_code", "bad_json"},
    {"deep password", "PUT", "/auth/v1/user", deep_member, {}, B::Valid, 400, "error_code", "bad_json"},
    {"deep arguments", "POST", "/rest/v1/rpc/my_entitlements", deep_body, {}, B::Valid, 400, "code", "PGRST102"},
    {"deep run", "POST", "/rest/v1/runs", deep_body, {}, B::None, 400, "code", "PGRST102"},
    {"deep run list", "POST", "/rest/v1/runs", "[" + deep_body + "]", {}, B::Valid, 400, "code", "PGRST102"},
    {"deep signature",
     "POST",
     "/storage/v1/object/sign/packages/demo-bericht/1.0.0.zip",
     deep_member,
     {},
     B::Valid,
     400,
     "error",
     "InvalidRequest"},
    // Text with U+0000: PostgreSQL cannot hold it, and libpq would cut the value there.
    {"password with NUL",
     "POST",
     "/auth/v1/token?grant_type=password",
     R"({"email":"demo@larkspire.test","password":"Larkspire-Demo-1\u0000junk"})",
     {},
     B::None,
     400,
     "error_code",
     "validation_failed"},
    {"address with NUL",
     "POST",
     "/auth/v1/token?grant_type=password",
     R"({"email":"demo@larkspire.test\u0000junk","password":"Larkspire-Demo-1"})",
     {},
     B::None,
     400,
     "error_code",
     "validation_failed"},
    {"new password with NUL",
     "PUT",
     "/auth/v1/user",
     R"({"password":"\u0000-ten-chars-long-pad"})",
     {},
     B::Valid,
     400,
     "error_code",
     "validation_failed"},
    {"run with NUL", "POST", "/rest/v1/runs", R"({"status":"failed\u0000"})", {}, B::Valid, 400, "code", "PGRST102"},
    {"filter with NUL",
     "GET",
     std::string("/rest/v1/profiles?select=id&id=eq.") + demo_user_id + "%00junk",
     "",
     {},
     B::Valid,
     400,
     "code",
     "PGRST100"},
    {"object name with NUL",
     "POST",
     "/storage/v1/object/sign/packages/demo-bericht/1.0.0.zip%00.txt",
     R"({"expiresIn":60})",
     {},
     B::Valid,
     400,
     "statusCode",
     "404"},
    // Requests the instance refuses itself instead of passing the database's failure on.
    {"run without columns", "POST", "/rest/v1/runs", "{}", {}, B::Valid, 400, "code", "PGRST100"},
    {"run list without columns", "POST", "/rest/v1/runs", "[{}]", {}, B::Valid, 400, "code", "PGRST100"},
    {"select of 1,700 items",
     "GET",
     "/rest/v1/profiles?select=" + repeated("*", 1700),
     "",
     {},
     B::Valid,
     400,
     "code",
     "PGRST100"},
    {"embedding of 26 pairs",
     "GET",
     "/rest/v1/profiles?select=organizations(" + repeated("id,name", 26) + ")",
     "",
     {},
     B::Valid,
     400,
     "code",
     "PGRST100"},
    {"object name that is not UTF-8",
     "POST",
     "/storage/v1/object/sign/packages/%ff",
     R"({"expiresIn":60})",
     {},
     B::Valid,
     400,
     "statusCode",
     "404"},
};

// Parameterised over bad_requests on the shared instance. A failed start stops each case before it
// sends anything.
class MalformedRequests : public ::testing::TestWithParam<BadRequest> {
protected:
    void SetUp() override { ASSERT_TRUE(backend.ready()) << backend.start_failure(); }
    LocalBackend& backend = LocalBackend::shared();
};

TEST_P(MalformedRequests, is_answered_with_its_status_and_error_body) {
    const auto& bad = GetParam();
    // Each case builds its own bearer, so a Valid case signs in anew.
    const auto answer = backend.request(bad.method, bad.path, bad.body, token_for(backend, bad.bearer), bad.headers);
    EXPECT_EQ(answer.status, bad.status) << answer.body;
    const auto body = answer.json();
    // The ASSERTs stop the case before the member is indexed when the body is not an object or
    // lacks it.
    ASSERT_TRUE(body.is_object()) << answer.body;
    ASSERT_TRUE(body.contains(bad.member)) << answer.body;
    EXPECT_EQ(body[bad.member], bad.value) << answer.body;
}

// A row's name as a test name: letters and digits, the rest as '_'.
template <class Row>
std::string name_of(const ::testing::TestParamInfo<Row>& row) {
    std::string name;
    // Test names may hold only letters, digits and underscores, so "select of 1,700 items" becomes
    // "select_of_1_700_items". The cast keeps bytes above 127 from reaching isalnum as negative
    // values.
    for (char c : row.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(EachCase, MalformedRequests, ::testing::ValuesIn(bad_requests), name_of<BadRequest>);

// Raw bytes that are no HTTP request, and a connection that ends in the middle of a body.
TEST(MalformedConnections, garbage_and_cut_requests_leave_the_instance_serving) {
    auto& backend = LocalBackend::shared();
    ASSERT_TRUE(backend.ready()) << backend.start_failure();
    // Each input goes over its own connection. The third promises a 100-byte body and sends only 8
    // bytes of it. The fourth sends a 70,000-byte line with no colon.
    const std::vector<std::string> inputs = {
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 TLS hello\r\n\r\n",
        "GET\r\n\r\n",
        "POST /auth/v1/token?grant_type=password HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"email\"",
        "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n" + std::string(70000, 'X') + "\r\n\r\n",
    };
    for (const auto& input : inputs) {
        // A plain IPv4 socket to the instance's port on loopback, bypassing the HTTP client.
        const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(backend.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The replies are ignored. Only the requests after the loop decide the test.
        ASSERT_EQ(::connect(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        (void)::send(socket_fd, input.data(), input.size(), MSG_NOSIGNAL);
        ::shutdown(socket_fd, SHUT_WR);
        char reply[256];
        (void)::recv(socket_fd, reply, sizeof reply, 0);
        ::close(socket_fd);
    }
    // After all four inputs the instance must still answer a health check and a sign-in.
    EXPECT_EQ(backend.request("GET", "/auth/v1/health").status, 200);
    EXPECT_EQ(backend.sign_in(demo_email, demo_password).status, 200);
}

// A socket to the instance, closed at the end.
class RawConnection {
public:
    // Connects over loopback and records whether that worked. The 30-second receive and send
    // time-outs make a stalled instance fail the test instead of hanging it.
    explicit RawConnection(int port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval limit{30, 0};  // no wait of these tests is longer
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    // The connection owns the socket, and the deleted copy operations keep two objects from
    // closing it twice.
    ~RawConnection() { ::close(socket_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    [[nodiscard]] bool connected() const { return connected_; }
    // True when at least one byte went out. MSG_NOSIGNAL turns writing to a closed connection into
    // an error return instead of a SIGPIPE that would end the test process.
    bool send(std::string_view bytes) { return ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0; }
    // The status of the answer, 0 when the connection ended (or 30 s passed) without one.
    int status() {
        std::string answer;
        char buffer[4096];
        // Reads only until the first CRLF, the status line. It stops early on close, error, or
        // time-out.
        while (answer.find("\r\n") == std::string::npos) {
            const auto got = ::recv(socket_, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            answer.append(buffer, static_cast<std::size_t>(got));
        }
        // atoi reads the digits after "HTTP/1.1 ", so "HTTP/1.1 413 …" gives 413. Any other start
        // gives 0.
        return answer.starts_with("HTTP/1.1 ") ? std::atoi(answer.c_str() + 9) : 0;
    }

private:
    int socket_;
    bool connected_ = false;
};

// A request built from a head, a piece sent up to repeats times, and a tail sent only after every
// piece went out.
struct RawRequest {
    std::string name;
    std::string head;
    // Sent after the head, `repeats` times unless the instance stops reading first.
    std::string piece;
    std::size_t repeats;
    std::string tail;
    int status;
    // Whether the instance may read all of it: false where a limit ends the reading.
    bool read_whole;
};

std::string chunk(const std::string& data) {
    // The chunk size is written in hex. chunk(" ") gives "1\r\n \r\n", and a 64 KiB piece starts
    // with "10000\r\n".
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

// The head of a chunked JSON post to recover, carrying the publishable key because raw requests
// get no default headers.
const std::string chunked_post =
    "POST /auth/v1/recover HTTP/1.1\r\nHost: x\r\napikey: " + std::string(publishable_key) +
    "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
// Ends after the Host line with no blank line, so each row supplies its own headers and
// terminator.
const std::string health = "GET /auth/v1/health HTTP/1.1\r\nHost: x\r\n";

// The first row splits a valid body over 1,002 chunks and expects 200. The second sends 1,600 × 64
// KiB, 100 MiB, and must be cut off with 413. The third sends 20,000 headers of about 4 KB each,
// which the instance must cut off with 431. The fourth builds a single 70 KiB header line from 70
// pieces and expects 431. The last two send a bad chunk size, and both Content-Length and chunked,
// each expecting 400.
const std::vector<RawRequest> raw_requests = {
    {"chunked body within the limit", chunked_post + chunk(R"({"email":)"), chunk(R"( )"), 1000,
     chunk(R"("niemand@larkspire.test"})") + "0\r\n\r\n", 200, true},
    {"chunked body of 100 MiB", chunked_post + chunk("{\"email\":\""), chunk(std::string(64 * 1024, 'a')), 1600, "",
     413, false},
    {"20,000 headers of 4 KB", health, "X-Filler: " + std::string(4 * 1024, 'f') + "\r\n", 20000, "\r\n", 431, false},
    {"a header line of 70 KB", health + "X-Filler: ", std::string(1024, 'f'), 70, "\r\n\r\n", 431, true},
    {"a chunk size that is no number", chunked_post + "zz\r\n", "", 0, "", 400, true},
    {"both Content-Length and chunked",
     "POST /auth/v1/recover HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", "", 0,
     "0\r\n\r\n", 400, true},
};

class RawRequests : public ::testing::TestWithParam<RawRequest> {
protected:
    void SetUp() override { ASSERT_TRUE(backend.ready()) << backend.start_failure(); }
    LocalBackend& backend = LocalBackend::shared();
};

// Sends the head, then pieces while sends succeed. A failed send means the instance stopped
// reading and closed.
TEST_P(RawRequests, are_answered_within_the_limits_and_read_no_further) {
    const auto& raw = GetParam();
    RawConnection connection(backend.port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(raw.head));
    std::size_t sent = 0;
    while (sent < raw.repeats && connection.send(raw.piece)) ++sent;
    // The tail follows only when every piece was sent. An incomplete body gets no terminator.
    if (sent == raw.repeats) connection.send(raw.tail);
    // For limited rows, the sending must have stopped before the last piece. That proves the
    // instance quit reading at its limit.
    if (!raw.read_whole) {
        EXPECT_LT(sent, raw.repeats) << "the instance read past its limit";
    }
    EXPECT_EQ(connection.status(), raw.status);
    // The instance must keep serving after each case.
    EXPECT_EQ(backend.request("GET", "/auth/v1/health").status, 200);
}

INSTANTIATE_TEST_SUITE_P(EachCase, RawRequests, ::testing::ValuesIn(raw_requests), name_of<RawRequest>);

TEST(SlowClients, a_burst_of_clients_that_never_finish_their_headers_leaves_the_instance_answering) {
    auto& backend = LocalBackend::shared();
    ASSERT_TRUE(backend.ready()) << backend.start_failure();
    // Held through unique_ptr because RawConnection cannot be copied or moved. The vector keeps
    // all 300 sockets open until the test ends.
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int index = 0; index < 300; ++index) {
        slow.push_back(std::make_unique<RawConnection>(backend.port()));
        ASSERT_TRUE(slow.back()->connected());
        // Each connection sends only the request line and never ends its headers.
        ASSERT_TRUE(slow.back()->send("GET /auth/v1/health HTTP/1.1\r\n"));
    }
    const auto started = std::chrono::steady_clock::now();
    // With 300 unfinished requests open, a new health check must still answer 200 within 20
    // seconds.
    EXPECT_EQ(backend.request("GET", "/auth/v1/health").status, 200);
    // Before, each slow client held one of 32 workers for its read time-out: about a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << "waited for the health check";
}

TEST(SlowClients, headers_that_trickle_in_are_cut_off_after_the_header_time) {
    auto& backend = LocalBackend::shared();
    ASSERT_TRUE(backend.ready()) << backend.start_failure();
    RawConnection connection(backend.port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send("GET /auth/v1/health HTTP/1.1\r\n"));
    // One header line a second, for up to 40 s: each came within the read time-out, but the
    // headers as a whole must arrive within the header time.
    const auto started = std::chrono::steady_clock::now();
    // The loop ends early once a send fails, which happens when the instance has closed the
    // connection.
    for (int line = 0; line < 40 && connection.send("X-Slow: 1\r\n"); ++line) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // The instance must answer 408 and have cut the headers off well before the 40 lines could
    // finish.
    EXPECT_EQ(connection.status(), 408);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(35)) << "waited for the cut-off";
}

}  // namespace
}  // namespace larkspire::backend::testing
