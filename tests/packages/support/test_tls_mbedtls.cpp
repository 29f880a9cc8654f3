// The Windows test programs' httplib has no TLS (it needs OpenSSL): a small TLS endpoint built on
// mbedTLS (the library curl uses there) ends each connection's TLS and relays its bytes to the
// plain server and back.
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <winsock2.h>

#include <array>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "packages/support/test_tls.h"

namespace larkspire::testing {

// Copies the three files made at test set-up into `folder`, overwriting; the first one missing
// throws with its source path.
TestCertificates::TestCertificates(const std::filesystem::path& folder)
    : authority(folder / "authority.pem"), certificate(folder / "server.pem"), key(folder / "server.key") {
    const std::filesystem::path made = LARKSPIRE_TEST_CERTIFICATES_DIR;
    std::error_code error;
    for (const char* name : {"authority.pem", "server.pem", "server.key"}) {
        std::filesystem::copy_file(made / name, folder / name, std::filesystem::copy_options::overwrite_existing,
                                   error);
        if (error) {
            throw std::runtime_error("test certificates: " + (made / name).string() +
                                     " is missing (made by the test set-up, make_test_certificates.sh)");
        }
    }
}

// The server stays plain; its TLS comes from the front that tls_front puts before it.
std::unique_ptr<httplib::Server> tls_server(const TestCertificates&) { return std::make_unique<httplib::Server>(); }

namespace {

using namespace std::chrono_literals;

// How long one wait for a socket lasts before the front looks whether it is being stopped.
constexpr std::uint32_t poll_milliseconds = 100;

// Listens on a loopback port of its own and gives each accepted client a thread that ends its TLS
// and relays plain bytes to the server's port. Every loop waits at most poll_milliseconds at a
// time before it checks stopping_, so the destructor's joins can finish.
class TlsFront {
public:
    TlsFront(const TestCertificates& tls, int server_port)
        : certificate_(tls.certificate.string()), key_(tls.key.string()), server_port_(std::to_string(server_port)) {
        mbedtls_net_init(&listener_);
        // Port "0" lets the system choose it.
        if (mbedtls_net_bind(&listener_, "127.0.0.1", "0", MBEDTLS_NET_PROTO_TCP) != 0)
            throw std::runtime_error("TLS front: cannot bind 127.0.0.1");
        sockaddr_in address{};
        int size = sizeof address;
        if (getsockname(static_cast<SOCKET>(listener_.fd), reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("TLS front: no port");
        // This chosen port is the one that tls_front reports to clients.
        port_ = ntohs(address.sin_port);
        // Started last, once port_ is set.
        acceptor_ = std::thread([this] { accept_connections(); });
    }
    // The acceptor is joined before the connection threads so that connections_ has stopped
    // growing when it is walked; the listener is freed last, once no thread uses it.
    ~TlsFront() {
        stopping_ = true;
        acceptor_.join();
        for (auto& connection : connections_) connection.join();
        mbedtls_net_free(&listener_);
    }
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    int port() const { return port_; }

private:
    void accept_connections() {
        while (!stopping_) {
            // A timeout or an error only loops back to check stopping_.
            if (mbedtls_net_poll(&listener_, MBEDTLS_NET_POLL_READ, poll_milliseconds) <= 0) continue;
            mbedtls_net_context client;
            mbedtls_net_init(&client);
            if (mbedtls_net_accept(&listener_, &client, nullptr, 0, nullptr) != 0) continue;
            // The client context is captured by value; relay owns it and frees it.
            connections_.emplace_back([this, client] { relay(client); });
        }
    }

    // Waits until `socket` can be read (or written); false once the front is being stopped.
    bool wait_for(mbedtls_net_context& socket, std::uint32_t direction) {
        // A negative result is a socket error; 0 is a timeout and repeats the wait.
        while (!stopping_) {
            const int ready = mbedtls_net_poll(&socket, direction, poll_milliseconds);
            if (ready < 0) return false;
            if (ready > 0) return true;
        }
        return false;
    }

    // Turns mbedTLS's want-read or want-write into a wait on the socket; any other result, 0
    // included, counts as failure.
    bool wait_for_tls(mbedtls_net_context& socket, int result) {
        if (result == MBEDTLS_ERR_SSL_WANT_READ) return wait_for(socket, MBEDTLS_NET_POLL_READ);
        if (result == MBEDTLS_ERR_SSL_WANT_WRITE) return wait_for(socket, MBEDTLS_NET_POLL_WRITE);
        return false;
    }

    // Sends every byte through `send` (the plain or the TLS side), waiting on `socket` when it is full.
    template <class Send>
    bool send_all(mbedtls_net_context& socket, const unsigned char* bytes, std::size_t size, Send send) {
        // A partial send moves on by what was sent: of 16384 bytes, a send of 10000 leaves 6384
        // for the next try.
        while (size > 0) {
            const int sent = send(bytes, size);
            if (sent > 0) {
                bytes += sent;
                size -= static_cast<std::size_t>(sent);
            } else if (!wait_for_tls(socket, sent)) {
                return false;
            }
        }
        return true;
    }

    // Every context is initialised before any is used, so the frees at the end hold whichever
    // set-up step failed. The RNG, certificate and key are set up anew for each connection.
    void relay(mbedtls_net_context client) {
        mbedtls_net_context server;
        mbedtls_entropy_context entropy;
        mbedtls_ctr_drbg_context random;
        mbedtls_x509_crt certificate;
        mbedtls_pk_context key;
        mbedtls_ssl_config config;
        mbedtls_ssl_context ssl;
        mbedtls_net_init(&server);
        mbedtls_entropy_init(&entropy);
        mbedtls_ctr_drbg_init(&random);
        mbedtls_x509_crt_init(&certificate);
        mbedtls_pk_init(&key);
        mbedtls_ssl_config_init(&config);
        mbedtls_ssl_init(&ssl);

        // The && chain stops at the first failing step; mbedtls_ssl_conf_rng returns nothing, so a
        // comma expression makes it true.
        const bool ready = mbedtls_ctr_drbg_seed(&random, mbedtls_entropy_func, &entropy, nullptr, 0) == 0 &&
                           mbedtls_x509_crt_parse_file(&certificate, certificate_.c_str()) == 0 &&
                           mbedtls_pk_parse_keyfile(&key, key_.c_str(), nullptr) == 0 &&
                           mbedtls_ssl_config_defaults(&config, MBEDTLS_SSL_IS_SERVER, MBEDTLS_SSL_TRANSPORT_STREAM,
                                                       MBEDTLS_SSL_PRESET_DEFAULT) == 0 &&
                           (mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &random), true) &&
                           mbedtls_ssl_conf_own_cert(&config, &certificate, &key) == 0 &&
                           mbedtls_ssl_setup(&ssl, &config) == 0 && mbedtls_net_set_nonblock(&client) == 0;
        if (ready) {
            // No receive-with-timeout callback is given; waits go through wait_for instead.
            mbedtls_ssl_set_bio(&ssl, &client, mbedtls_net_send, mbedtls_net_recv, nullptr);
            // The server is connected only after a finished handshake. Its socket is made
            // non-blocking so a full send can report want-write and be waited on.
            if (handshake(ssl, client) &&
                mbedtls_net_connect(&server, "127.0.0.1", server_port_.c_str(), MBEDTLS_NET_PROTO_TCP) == 0 &&
                mbedtls_net_set_nonblock(&server) == 0) {
                // A closing alert is sent only when the server ended the connection.
                if (carry(ssl, client, server)) mbedtls_ssl_close_notify(&ssl);
            }
        }

        // Frees in the reverse order of the initialisation.
        mbedtls_ssl_free(&ssl);
        mbedtls_ssl_config_free(&config);
        mbedtls_pk_free(&key);
        mbedtls_x509_crt_free(&certificate);
        mbedtls_ctr_drbg_free(&random);
        mbedtls_entropy_free(&entropy);
        mbedtls_net_free(&server);
        mbedtls_net_free(&client);
    }

    bool handshake(mbedtls_ssl_context& ssl, mbedtls_net_context& client) {
        for (;;) {
            const int result = mbedtls_ssl_handshake(&ssl);
            if (result == 0) return true;
            if (!wait_for_tls(client, result)) return false;
        }
    }

    // Relays until either side ends; true when the server ended it (the client then gets a
    // closing alert).
    bool carry(mbedtls_ssl_context& ssl, mbedtls_net_context& client, mbedtls_net_context& server) {
        std::array<unsigned char, 16 * 1024> buffer{};
        while (!stopping_) {
            // Bytes mbedTLS already holds are not seen by the socket's poll.
            const bool held = mbedtls_ssl_get_bytes_avail(&ssl) > 0;
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(static_cast<SOCKET>(client.fd), &readable);
            FD_SET(static_cast<SOCKET>(server.fd), &readable);
            // When mbedTLS already holds decrypted bytes, select does not wait, so they are
            // relayed at once.
            timeval wait{0, held ? 0 : static_cast<long>(poll_milliseconds * 1000)};
            // Winsock ignores select's first argument.
            if (select(0, &readable, nullptr, nullptr, &wait) < 0) return false;
            // Held bytes are read even when the client's socket shows nothing new.
            if (held || FD_ISSET(static_cast<SOCKET>(client.fd), &readable)) {
                const int read = mbedtls_ssl_read(&ssl, buffer.data(), buffer.size());
                if (read > 0) {
                    auto to_server = [&](const unsigned char* bytes, std::size_t size) {
                        return mbedtls_net_send(&server, bytes, size);
                    };
                    if (!send_all(server, buffer.data(), static_cast<std::size_t>(read), to_server)) return false;
                } else if (read != MBEDTLS_ERR_SSL_WANT_READ && read != MBEDTLS_ERR_SSL_WANT_WRITE) {
                    return false;  // the client closed, or its TLS failed
                }
            }
            if (FD_ISSET(static_cast<SOCKET>(server.fd), &readable)) {
                const int read = mbedtls_net_recv(&server, buffer.data(), buffer.size());
                if (read > 0) {
                    auto to_client = [&](const unsigned char* bytes, std::size_t size) {
                        return mbedtls_ssl_write(&ssl, bytes, size);
                    };
                    if (!send_all(client, buffer.data(), static_cast<std::size_t>(read), to_client)) return false;
                } else if (read != MBEDTLS_ERR_SSL_WANT_READ) {
                    return read == 0;
                }
            }
        }
        // Stopping ends the relay with false, so no closing alert is sent.
        return false;
    }

    std::string certificate_;
    std::string key_;
    std::string server_port_;
    mbedtls_net_context listener_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    // Only the acceptor adds to it; read once it has been joined.
    std::vector<std::thread> connections_;
};

}  // namespace

// `port` goes in as the server's port and comes back as the front's port; the shared_ptr<void>
// still destroys a TlsFront, so dropping it runs ~TlsFront.
std::shared_ptr<void> tls_front(const TestCertificates& tls, int& port) {
    auto front = std::make_shared<TlsFront>(tls, port);
    port = front->port();
    return front;
}

}  // namespace larkspire::testing
