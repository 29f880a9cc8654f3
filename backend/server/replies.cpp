/*
 * Builds the JSON replies of the services in the body shape each service's clients parse, all
 * through reply_json, which serialises the body and sets the status and content type.
 * reply_database_error chooses a REST reply from a failure's SQL state, and bearer_token extracts
 * the token a request authenticates with.
 */
#include "replies.h"

#include <cstdio>

namespace larkspire::backend {

namespace {

nlohmann::json text_or_null(std::string_view text) {
    // An empty hint or detail becomes JSON null, not "".
    return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::string(text));
}

int status_of_sqlstate(std::string_view sqlstate, bool anonymous) {
    if (sqlstate == "42501") return anonymous ? 401 : 403;
    // These two codes are tested before the "23" prefix rule below, which would otherwise answer
    // them 400.
    if (sqlstate == "23505" || sqlstate == "23503") return 409;
    if (sqlstate.starts_with("22") || sqlstate.starts_with("23") || sqlstate == "P0001") return 400;
    if (sqlstate == "42883" || sqlstate == "42P01") return 404;
    // Any state not matched above, including unknown ones, ends as 500.
    return 500;
}

}  // namespace

void reply_json(httplib::Response& response, int status, const nlohmann::json& body) {
    // The replace handler turns invalid UTF-8 in strings into U+FFFD instead of letting dump
    // throw.
    reply_json_text(response, status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void reply_json_text(httplib::Response& response, int status, std::string body) {
    response.status = status;
    response.set_content(std::move(body), "application/json; charset=utf-8");
}

void reply_auth_error(httplib::Response& response, int status, std::string_view error_code, std::string_view message) {
    // The auth shape repeats the HTTP status as a number in "code".
    reply_json(response, status, {{"code", status}, {"error_code", error_code}, {"msg", message}});
}

void reply_rest_error(httplib::Response& response, int status, std::string_view code, std::string_view message,
                      std::string_view hint) {
    reply_json(response, status,
               {{"code", code}, {"details", nullptr}, {"hint", text_or_null(hint)}, {"message", message}});
}

void reply_storage_error(httplib::Response& response, int status, std::string_view error, std::string_view message) {
    reply_json(response, status, {{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}});
}

void reply_storage_not_found(httplib::Response& response) {
    reply_json(response, 400, {{"statusCode", "404"}, {"error", "not_found"}, {"message", "Object not found"}});
}

void reply_gateway_error(httplib::Response& response, int status, std::string_view message, std::string_view hint) {
    reply_json(response, status, {{"message", message}, {"hint", hint}});
}

void reply_database_error(httplib::Response& response, const DatabaseError& error, bool anonymous) {
    if (error.sqlstate.empty()) {
        // The connection, not the statement, failed: the service is unavailable for now.
        reply_rest_error(response, 503, "PGRST000", "Could not reach the database");
        return;
    }
    const int status = status_of_sqlstate(error.sqlstate, anonymous);
    if (status == 500) {
        // A statement the instance should not have sent: its text stays in the log.
        std::fprintf(stderr, "rest: database: %s %s\n", error.sqlstate.c_str(), error.message.c_str());
        // Only the SQL state reaches the client; the database's own message goes to stderr above.
        reply_rest_error(response, 500, error.sqlstate, "The database could not answer the request");
        return;
    }
    // For the mapped states the database's message, detail and hint pass through to the client.
    reply_json(response, status,
               {{"code", error.sqlstate},
                {"details", text_or_null(error.detail)},
                {"hint", text_or_null(error.hint)},
                {"message", error.message}});
}

std::string bearer_token(const httplib::Request& request) {
    const auto header = request.get_header_value("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    // A header no longer than "Bearer " holds no token; this check also keeps std::equal from
    // reading past the end of header.
    if (header.size() <= prefix.size()) return {};
    // The scheme matches case-insensitively, so "bearer x" and "BEARER x" both give "x";
    // everything after the space is returned unchanged.
    if (!std::equal(prefix.begin(), prefix.end(), header.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
        return {};
    }
    return header.substr(prefix.size());
}

}  // namespace larkspire::backend
