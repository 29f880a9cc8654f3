#include "serve.h"

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <thread>

#include "build_settings.h"
#include "crypto.h"
#include "guarded_server.h"
#include "secret_file.h"
#include "server.h"

namespace larkspire::backend {

namespace {

std::optional<std::size_t> number_option(const CommandLine& line, const std::string& name, std::size_t fallback) {
    const auto text = line.option(name);
    if (!text) return fallback;
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

int refuse(const std::string& message) {
    std::fprintf(stderr, "larkspire-backend serve: %s\n", message.c_str());
    return 2;
}

}  // namespace

int serve(const CommandLine& line) {
    const auto database = line.option("database");
    const auto data = line.option("data");
    if (!database || !data) return refuse("--database URL and --data DIR are required");
    const auto port = number_option(line, "port", 54321);
    const auto threads = number_option(line, "threads", 32);
    const auto connections = number_option(line, "connections", 8);
    if (!port || *port > 65535 || !threads || *threads == 0 || !connections || *connections == 0) {
        return refuse("--port, --threads and --connections take whole numbers");
    }
    if (!crypto_ready()) return refuse("libsodium cannot be initialised");

    const std::filesystem::path folder(*data);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return refuse("cannot create the data folder " + folder.string());
    const auto secret_path = line.option("jwt-secret-file");
    auto secret = secret_path ? load_secret(*secret_path) : load_or_create_secret(folder / "jwt-secret");
    if (!secret) return refuse(secret.error());

    auto pool = ConnectionPool::open(*database, *connections);
    if (!pool) return refuse("cannot connect to the database: " + pool.error().message);

    Mailbox mailbox(folder / "mailbox");
    ObjectStore objects(folder / "storage");
    CodeAttempts code_attempts;
    Instance instance{{line.option_or("publishable-key", std::string(build_settings::backend_publishable_key)),
                       std::move(*secret), "http://127.0.0.1:" + std::to_string(*port), 3600},
                      **pool,
                      mailbox,
                      objects,
                      code_attempts};

    // The signals are taken by one waiting thread, so the server stops outside a signal handler.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const ServerLimits limits{.threads = *threads};
    GuardedServer server({.largest_body = limits.largest_body});
    configure_server(server, instance, limits);
    if (!server.bind_to_port("127.0.0.1", static_cast<int>(*port))) {
        return refuse("cannot listen on 127.0.0.1:" + std::to_string(*port));
    }
    std::thread stopper([&server, &stop_signals] {
        int received = 0;
        sigwait(&stop_signals, &received);
        server.stop();
    });
    std::fprintf(stderr, "larkspire-backend: listening on http://127.0.0.1:%zu\n", *port);
    const bool listened = server.listen_after_bind();
    if (stopper.joinable()) {
        // listen ended without a signal (it failed): wake the waiting thread ourselves.
        if (!listened) pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    }
    std::fprintf(stderr, "larkspire-backend: stopped\n");
    return listened ? 0 : 1;
}

}  // namespace larkspire::backend
