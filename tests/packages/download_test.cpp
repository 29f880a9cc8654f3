/*
 * Runs download_package against local TestHttpServer instances and pins down what it returns. The
 * result is either the body bytes or one of three messages. no_longer_available stands for a final
 * status outside 2xx, package_too_large for more than download_limit bytes, and download_failed
 * for address, transport, TLS, redirect-count or timeout problems. Each test registers routes,
 * starts the server and then downloads. StreamRecord objects are declared before the server so
 * that handlers can still write to them while the server shuts down. The tests cover the request's
 * shape, TLS trust, redirects, the size limit, stalls and a minimum transfer rate.
 */
#include "packages/download.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "packages/support/test_http_server.h"
#include "testing/scratch_folder.h"

namespace larkspire::packages {
namespace {

using testing::ScratchFolder;
using testing::StreamRecord;
using testing::TestCertificates;
using testing::TestHttpServer;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Short enough that a stalled server ends a test quickly; no test asserts on elapsed time.
constexpr DownloadSettings short_timeouts{.connect = 2s, .stall = 1s};

// Copies the bytes one char each, keeping any embedded zero, so results can be compared with
// string literals.
std::string text_of(const std::vector<std::byte>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(Download, answers_the_body_of_a_successful_response) {
    TestHttpServer server;
    server.routes().Get("/package.zip", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content("archive bytes", "application/zip");
    });
    // A 204 carries no body, and the download still counts as a success with an empty vector.
    server.routes().Get("/empty", [&](const httplib::Request&, httplib::Response& response) { response.status = 204; });
    server.start();

    auto body = download_package(server.url("/package.zip"));
    ASSERT_TRUE(body) << body.error().text;
    EXPECT_EQ(text_of(*body), "archive bytes");

    auto empty = download_package(server.url("/empty"));
    ASSERT_TRUE(empty) << empty.error().text;
    EXPECT_TRUE(empty->empty());
}

// Pins down the exact request the client sends, so that no header such as User-Agent or
// Authorization reaches the server.
TEST(Download, sends_a_plain_http_1_1_get_with_only_the_default_accept_header) {
    TestHttpServer server;
    httplib::Request seen;
    server.routes().Get("/package.zip", [&](const httplib::Request& request, httplib::Response& response) {
        seen = request;
        response.set_content("x", "application/zip");
    });
    server.start();

    // The percent escape in the query must reach the server unchanged, as the target check below
    // confirms.
    ASSERT_TRUE(download_package(server.url("/package.zip?token=abc%20def")));
    server.stop();

    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.version, "HTTP/1.1");
    EXPECT_EQ(seen.target, "/package.zip?token=abc%20def");
    EXPECT_EQ(seen.get_header_value("Accept"), "*/*");
    EXPECT_FALSE(seen.has_header("User-Agent"));
    EXPECT_FALSE(seen.has_header("Accept-Encoding"));
    EXPECT_FALSE(seen.has_header("Authorization"));
    // Collects every header name so that the loop below fails on any header the client adds beyond
    // Host and Accept.
    std::vector<std::string> names;
    for (const auto& [name, value] : seen.headers) names.push_back(name);
    // Host and Accept come from the client; httplib adds its own bookkeeping entries.
    for (const auto& name : names) {
        EXPECT_TRUE(name == "Host" || name == "Accept" || name.starts_with("REMOTE_") || name.starts_with("LOCAL_"))
            << name;
    }
}

TEST(Download, a_tls_server_is_trusted_only_through_the_roots_in_use) {
    ScratchFolder folder;
    TestCertificates certificates(folder.path());
    TestHttpServer server(certificates);
    server.routes().Get("/package.zip", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content("over TLS", "application/zip");
    });
    server.start();

    // The program's roots (or the system's) do not hold the test authority.
    auto refused = download_package(server.url("/package.zip"), short_timeouts);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), messages::download_failed);

    // The path string must outlive the call, because only its c_str pointer is passed.
    const std::string authority = certificates.authority.string();
    auto trusted = download_package(server.url("/package.zip"),
                                    {.connect = 5s, .stall = 5s, .trusted_certificates = authority.c_str()});
    ASSERT_TRUE(trusted) << trusted.error().text;
    EXPECT_EQ(text_of(*trusted), "over TLS");
}

TEST(Download, a_final_status_outside_2xx_means_the_package_is_no_longer_available) {
    StreamRecord huge;  // outlives the server's handlers
    TestHttpServer server;
    // The status comes from the path, so /status/403 answers 403 with a short text body.
    server.routes().Get(R"(/status/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
        response.status = std::stoi(request.matches[1]);
        response.set_content("no such object", "text/plain");
    });
    // The status is judged before the declared length.
    server.routes().Get("/missing-and-huge", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        // The expected no_longer_available, rather than package_too_large, is what shows the
        // ordering, even with a length one byte over the limit.
        response.set_content_provider(download_limit + 1, "text/plain", testing::stream_of(download_limit + 1, huge));
    });
    server.start();

    // /status/301 is sent with no Location header, and it is still expected to give
    // no_longer_available.
    for (const char* path : {"/status/404", "/status/403", "/status/500", "/status/301", "/missing-and-huge"}) {
        auto body = download_package(server.url(path));
        ASSERT_FALSE(body) << path;
        EXPECT_EQ(body.error(), messages::no_longer_available) << path;
    }
}

TEST(Download, follows_ten_redirects_but_not_eleven) {
    TestHttpServer server;
    // /hop/n redirects to /hop/n-1, using 302 when n is even and 307 when n is odd, until /hop/0
    // answers. So /hop/10 takes ten redirects and /hop/11 takes eleven.
    server.routes().Get(R"(/hop/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
        const int left = std::stoi(request.matches[1]);
        if (left == 0) {
            response.set_content("arrived", "application/zip");
        } else {
            response.set_redirect("/hop/" + std::to_string(left - 1), left % 2 == 0 ? 302 : 307);
        }
    });
    server.start();

    auto ten = download_package(server.url("/hop/10"));
    ASSERT_TRUE(ten) << ten.error().text;
    EXPECT_EQ(text_of(*ten), "arrived");

    // The eleventh redirect fails as download_failed, not as no_longer_available.
    auto eleven = download_package(server.url("/hop/11"));
    ASSERT_FALSE(eleven);
    EXPECT_EQ(eleven.error(), messages::download_failed);
}

TEST(Download, a_declared_length_of_exactly_the_limit_is_read_whole) {
    StreamRecord sent;  // outlives the server's handlers
    TestHttpServer server;
    server.routes().Get("/big", [&](const httplib::Request&, httplib::Response& response) {
        // Declares exactly download_limit bytes, and the test expects 'x' at both ends of what
        // arrives.
        response.set_content_provider(download_limit, "application/zip", testing::stream_of(download_limit, sent));
    });
    server.start();

    // A length equal to the limit is allowed; only a length greater than download_limit is
    // refused.
    auto body = download_package(server.url("/big"));
    ASSERT_TRUE(body) << body.error().text;
    ASSERT_EQ(body->size(), download_limit);
    EXPECT_EQ(body->front(), std::byte{'x'});
    EXPECT_EQ(body->back(), std::byte{'x'});
}

TEST(Download, a_declared_length_over_the_limit_is_refused_before_the_body_is_read) {
    StreamRecord sent;  // outlives the server's handlers
    TestHttpServer server;
    server.routes().Get("/too-big", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(download_limit + 1, "application/zip",
                                      testing::stream_of(download_limit + 1, sent), sent.releaser());
    });
    server.start();

    auto body = download_package(server.url("/too-big"));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), messages::package_too_large);

    // The client hung up on the head: the server, which goes on writing until a write fails,
    // could not deliver the body.
    ASSERT_TRUE(sent.wait_until_finished()) << "the server was still writing the response after 120 s";
    // A failed write with fewer than download_limit bytes sent shows that the client closed the
    // connection instead of draining the body.
    EXPECT_TRUE(sent.write_failed);
    EXPECT_LT(sent.bytes_sent, download_limit);
}

TEST(Download, an_undeclared_body_is_cut_off_once_it_runs_past_the_limit) {
    StreamRecord sent;  // outlives the server's handlers
    TestHttpServer server;
    server.routes().Get("/endless", [&](const httplib::Request&, httplib::Response& response) {
        // Each call writes 1 MiB (1,048,576 bytes) of 'x'. A failed write is recorded and ends the
        // provider.
        response.set_chunked_content_provider("application/zip", [&](std::size_t, httplib::DataSink& sink) {
            const std::string piece(1024 * 1024, 'x');
            if (!sink.write(piece.data(), piece.size())) {
                sent.write_failed = true;
                return false;
            }
            sent.bytes_sent += piece.size();
            // Far past the limit: a client that did not stop would eventually see the end.
            if (sent.bytes_sent > 4 * download_limit) sink.done();
            return true;
        });
    });
    server.start();

    auto body = download_package(server.url("/endless"));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error(), messages::package_too_large);
    server.stop();
    EXPECT_TRUE(sent.write_failed);
}

TEST(Download, an_undeclared_body_of_exactly_the_limit_passes) {
    TestHttpServer server;
    server.routes().Get("/chunked", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/zip", [](std::size_t offset, httplib::DataSink& sink) {
            // Each piece is the smaller of 1 MiB and what remains. For example, at offset
            // download_limit - 300 the piece is 300 bytes, and done() then ends the body at
            // exactly download_limit.
            const std::string piece(std::min<std::size_t>(1024 * 1024, download_limit - offset), 'y');
            if (!sink.write(piece.data(), piece.size())) return false;
            if (offset + piece.size() == download_limit) sink.done();
            return true;
        });
    });
    server.start();

    auto body = download_package(server.url("/chunked"));
    ASSERT_TRUE(body) << body.error().text;
    EXPECT_EQ(body->size(), download_limit);
}

TEST(Download, a_body_that_breaks_off_is_a_failed_download) {
    TestHttpServer server;
    server.routes().Get("/cut", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content_provider(1000, "application/zip",
                                      [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          // The provider writes 500 of the 1000 declared bytes,
                                          // then returns false at offset 500, so the response ends
                                          // short of its declared length.
                                          if (offset >= 500) return false;  // hang up half-way
                                          const std::string half(500, 'x');
                                          return sink.write(half.data(), half.size());
                                      });
    });
    server.routes().Get("/cut-chunked", [&](const httplib::Request&, httplib::Response& response) {
        response.set_chunked_content_provider("application/zip", [](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= 500) return false;  // no final chunk
            const std::string half(500, 'x');
            return sink.write(half.data(), half.size());
        });
    });
    server.start();

    // Both the short fixed-length body and the unterminated chunked body must fail rather than
    // return the 500 bytes that arrived.
    for (const char* path : {"/cut", "/cut-chunked"}) {
        auto body = download_package(server.url(path));
        ASSERT_FALSE(body) << path;
        EXPECT_EQ(body.error(), messages::download_failed) << path;
    }
}

TEST(Download, a_stalled_server_ends_the_download_with_the_connection_message) {
    TestHttpServer server;
    server.routes().Get("/silent", [&](const httplib::Request&, httplib::Response& response) {
        server.wait_until_stopping();  // never answers while the client waits
        response.status = 500;
    });
    server.routes().Get("/stalls-mid-body", [&](const httplib::Request&, httplib::Response& response) {
        // Sends 10 of 1000 declared bytes, then blocks until the server stops, so the 1 s stall
        // limit in short_timeouts must end the read.
        response.set_content_provider(1000, "application/zip", [&](std::size_t, std::size_t, httplib::DataSink& sink) {
            const std::string start(10, 'x');
            if (!sink.write(start.data(), start.size())) return false;
            server.wait_until_stopping();
            return false;
        });
    });
    server.start();

    for (const char* path : {"/silent", "/stalls-mid-body"}) {
        auto body = download_package(server.url(path), short_timeouts);
        ASSERT_FALSE(body) << path;
        EXPECT_EQ(body.error(), messages::download_failed) << path;
    }
}

TEST(Download, addresses_that_lead_nowhere_give_the_connection_message) {
    TestHttpServer server;
    server.routes().Get("/to-file", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("file:///etc/hostname");
    });
    server.routes().Get("/plain", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content("not over TLS", "text/plain");
    });
    server.start();

    // The port of a TestHttpServer that is destroyed at the end of this block, so this test no
    // longer serves it.
    int closed_port = 0;
    {
        TestHttpServer gone;
        closed_port = gone.port();
    }
    const std::string port = std::to_string(server.port());
    // The cases are empty and unparseable text, http with no host, ftp and file schemes, a
    // redirect to a file address, https to a plain-http port, a closed port, and an address with a
    // NUL byte after the path (kept by the s suffix).
    const std::string cases[] = {
        "",
        "not an address",
        "http://",
        "ftp://127.0.0.1:" + port + "/package.zip",
        "file:///etc/hostname",
        server.url("/to-file"),
        "https://127.0.0.1:" + port + "/plain",
        "http://127.0.0.1:" + std::to_string(closed_port) + "/package.zip",
        "http://127.0.0.1:" + port + "/plain\0/other"s,
    };
    for (const auto& url : cases) {
        auto body = download_package(url, short_timeouts);
        ASSERT_FALSE(body) << url;
        EXPECT_EQ(body.error(), messages::download_failed) << url;
    }
}

TEST(Download, an_address_must_name_http_or_https_itself) {
    TestHttpServer server;
    server.routes().Get("/package.zip", [&](const httplib::Request&, httplib::Response& response) {
        server.count_request();
        response.set_content("archive bytes", "application/zip");
    });
    server.start();
    const std::string port = std::to_string(server.port());
    // None of these addresses starts with a scheme (bare host, scheme-relative, leading space).
    // All must fail before any request is made, and requests() staying at 0 checks that.
    for (const std::string& url :
         {"127.0.0.1:" + port + "/package.zip", "localhost:" + port + "/package.zip",
          "//127.0.0.1:" + port + "/package.zip", " http://127.0.0.1:" + port + "/package.zip"}) {
        auto body = download_package(url, short_timeouts);
        ASSERT_FALSE(body) << url;
        EXPECT_EQ(body.error(), messages::download_failed) << url;
    }
    EXPECT_EQ(server.requests(), 0u);
    auto upper = download_package("HTTP://127.0.0.1:" + port + "/package.zip");
    ASSERT_TRUE(upper) << upper.error().text;
    EXPECT_EQ(text_of(*upper), "archive bytes");
}

TEST(Download, only_the_five_redirect_statuses_are_followed) {
    TestHttpServer server;
    server.routes().Get(R"(/moved/(\d+))", [&](const httplib::Request& request, httplib::Response& response) {
        response.status = std::stoi(request.matches[1]);
        response.set_header("Location", "/package.zip");
    });
    server.routes().Get("/package.zip", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content("arrived", "application/zip");
    });
    server.start();
    // Each of these statuses, with a Location header, leads to /package.zip.
    for (int status : {301, 302, 303, 307, 308}) {
        auto body = download_package(server.url("/moved/" + std::to_string(status)));
        ASSERT_TRUE(body) << status << ": " << body.error().text;
        EXPECT_EQ(text_of(*body), "arrived") << status;
    }
    // Other 3xx statuses are final even with a Location header, so they give no_longer_available.
    for (int status : {300, 305, 306, 399}) {
        auto body = download_package(server.url("/moved/" + std::to_string(status)));
        ASSERT_FALSE(body) << status;
        EXPECT_EQ(body.error(), messages::no_longer_available) << status;
    }
}

// The rule is about 1 KiB/s over 60 s; the window is shortened here, the rate is the real one.
TEST(Download, a_server_slower_than_the_minimum_rate_gives_the_connection_message) {
    constexpr DownloadSettings short_window{.connect = 2s, .stall = 2s};
    TestHttpServer server;
    // Builds a handler that declares piece_size * pieces bytes and sends one piece about every 100
    // ms, which is roughly ten pieces a second.
    auto paced = [&](std::size_t piece_size, std::size_t pieces) {
        return [&server, piece_size, pieces](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(piece_size * pieces, "application/zip",
                                          [piece_size](std::size_t, std::size_t, httplib::DataSink& sink) {
                                              std::this_thread::sleep_for(100ms);
                                              const std::string piece(piece_size, 't');
                                              return sink.write(piece.data(), piece.size());
                                          });
            (void)server;
        };
    };
    server.routes().Get("/trickle", paced(20, 60));     // 200 bytes per second for 6 s
    server.routes().Get("/slow-line", paced(800, 40));  // 8,000 bytes per second for 4 s
    server.start();

    // 200 bytes per second is below the minimum rate and fails inside the window. 8,000 bytes per
    // second is above it and arrives whole: 800 * 40 = 32,000 bytes.
    auto trickle = download_package(server.url("/trickle"), short_window);
    ASSERT_FALSE(trickle);
    EXPECT_EQ(trickle.error(), messages::download_failed);

    auto slow_line = download_package(server.url("/slow-line"), short_window);
    ASSERT_TRUE(slow_line) << slow_line.error().text;
    EXPECT_EQ(slow_line->size(), 800u * 40u);
}

}  // namespace
}  // namespace larkspire::packages
