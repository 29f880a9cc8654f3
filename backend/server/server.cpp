#include "server.h"

#include <cstdio>

#include "auth_routes.h"
#include "guarded_server.h"
#include "packages/zip_reader.h"
#include "replies.h"
#include "rest_routes.h"
#include "storage_routes.h"

namespace larkspire::backend {

namespace {

bool starts_with_any(std::string_view path, std::initializer_list<std::string_view> prefixes) {
    for (auto prefix : prefixes)
        if (path.starts_with(prefix)) return true;
    return false;
}

// Addresses a browser or the program's downloader opens without headers, as on a hosted project.
bool open_without_key(const httplib::Request& request) {
    if (request.path == "/auth/v1/health") return true;
    return request.method == "GET" &&
           starts_with_any(request.path, {"/storage/v1/object/sign/", "/storage/v1/object/public/"});
}

void add_cors_headers(const httplib::Request& request, httplib::Response& response) {
    response.set_header("Access-Control-Allow-Origin", "*");
    response.set_header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    const auto asked = request.get_header_value("Access-Control-Request-Headers");
    response.set_header("Access-Control-Allow-Headers",
                        asked.empty() ? "authorization, apikey, content-type, x-client-info, prefer" : asked);
    response.set_header("Access-Control-Expose-Headers", "Content-Range, Content-Length, X-Supabase-Api-Version");
    response.set_header("Access-Control-Max-Age", "3600");
}

// PostgreSQL text holds neither U+0000 nor bytes that are not UTF-8, and libpq cuts a parameter at
// its first NUL: such a path or parameter is refused here, before any route passes it on.
bool is_database_text(std::string_view text) {
    return text.find('\0') == std::string_view::npos &&
           packages::is_valid_utf8(std::as_bytes(std::span(text.data(), text.size())));
}

bool has_database_text(const httplib::Request& request) {
    if (!is_database_text(request.path)) return false;
    for (const auto& [name, value] : request.params) {
        if (!is_database_text(name) || !is_database_text(value)) return false;
    }
    return true;
}

void reply_not_database_text(const httplib::Request& request, httplib::Response& response) {
    constexpr std::string_view what = "Paths and parameters must be UTF-8 text without U+0000";
    if (request.path.starts_with("/auth/v1/")) return reply_auth_error(response, 400, "validation_failed", what);
    if (request.path.starts_with("/rest/v1/")) return reply_rest_error(response, 400, "PGRST100", what);
    reply_storage_not_found(response);
}

httplib::Server::HandlerResponse check_gateway(const Instance& instance, const httplib::Request& request,
                                               httplib::Response& response) {
    add_cors_headers(request, response);
    if (request.method == "OPTIONS") {
        response.status = 204;
        return httplib::Server::HandlerResponse::Handled;
    }
    if (!starts_with_any(request.path, {"/auth/v1/", "/rest/v1/", "/storage/v1/"})) {
        reply_gateway_error(response, 404, "no Route matched with those values", "");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (!has_database_text(request)) {
        reply_not_database_text(request, response);
        return httplib::Server::HandlerResponse::Handled;
    }
    if (open_without_key(request)) return httplib::Server::HandlerResponse::Unhandled;
    auto key = request.get_header_value("apikey");
    if (key.empty()) key = request.get_param_value("apikey");
    if (key.empty()) {
        reply_gateway_error(response, 401, "No API key found in request",
                            "No `apikey` request header or url param was found.");
        return httplib::Server::HandlerResponse::Handled;
    }
    if (key != instance.settings.publishable_key) {
        reply_gateway_error(response, 401, "Invalid API key",
                            "Double check your Supabase `anon` or `service_role` API key.");
        return httplib::Server::HandlerResponse::Handled;
    }
    // Bodies are JSON only; a form body would otherwise be read as query parameters.
    // The body is not read yet here: its headers tell whether one comes.
    const auto length = request.get_header_value("Content-Length");
    const bool has_body = (!length.empty() && length != "0") || request.has_header("Transfer-Encoding");
    if (has_body && !request.get_header_value("Content-Type").starts_with("application/json")) {
        reply_gateway_error(response, 415, "Unsupported Media Type", "Send the body as application/json.");
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
}

// Whatever the three services do not serve, answered in the service's own error shape.
void add_outside_the_subset(httplib::Server& server) {
    const auto outside = [](const httplib::Request& request, httplib::Response& response) {
        const std::string what = "The local instance does not serve " + request.method + " " + request.path;
        if (request.path.starts_with("/auth/v1/")) return reply_auth_error(response, 400, "not_supported", what);
        if (request.path.starts_with("/rest/v1/")) {
            return reply_rest_error(response, 400, "PGRST100", what,
                                    "It answers only the requests the Larkspire interface makes");
        }
        reply_storage_error(response, 400, "not_supported", what);
    };
    const char* any = "/.*";
    server.Get(any, outside);
    server.Post(any, outside);
    server.Put(any, outside);
    server.Patch(any, outside);
    server.Delete(any, outside);
}

}  // namespace

void configure_server(httplib::Server& server, Instance& instance, const ServerLimits& limits) {
    server.new_task_queue = [limits] { return new GrowingThreadPool(limits.threads, limits.most_threads); };
    server.set_payload_max_length(limits.largest_body);
    server.set_keep_alive_timeout(2);
    server.set_pre_routing_handler([&instance](const httplib::Request& request, httplib::Response& response) {
        return check_gateway(instance, request, response);
    });
    add_auth_routes(server, instance);
    add_rest_routes(server, instance);
    add_storage_routes(server, instance);
    add_outside_the_subset(server);
    // Answers that the library makes itself (bad request line, body too large) get a JSON body too.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
            if (!response.body.empty() || response.status == 204) return httplib::Server::HandlerResponse::Unhandled;
            const std::string message = response.status == 413   ? "The request body is too large"
                                        : response.status == 404 ? "no Route matched with those values"
                                                                 : "The request could not be read";
            reply_gateway_error(response, response.status, message, "");
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler([](const httplib::Request& request, httplib::Response& response, std::exception_ptr) {
        std::fprintf(stderr, "unexpected failure in %s %s\n", request.method.c_str(), request.path.c_str());
        reply_gateway_error(response, 500, "Unexpected failure", "");
    });
    server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
        std::fprintf(stderr, "%s %s %d\n", request.method.c_str(), request.path.c_str(), response.status);
    });
}

}  // namespace larkspire::backend
