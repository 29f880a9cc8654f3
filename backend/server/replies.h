// Answers in the shapes the client library parses: the auth service's
// {"code","error_code","msg"}, the REST service's {"code","details","hint","message"}, the storage
// service's {"statusCode","error","message"} and the gateway's {"message"}.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "database.h"

namespace larkspire::backend {

void reply_json(httplib::Response& response, int status, const nlohmann::json& body);
// `body` is JSON text made by the database.
void reply_json_text(httplib::Response& response, int status, std::string body);

void reply_auth_error(httplib::Response& response, int status, std::string_view error_code, std::string_view message);
void reply_rest_error(httplib::Response& response, int status, std::string_view code, std::string_view message,
                      std::string_view hint = {});
void reply_storage_error(httplib::Response& response, int status, std::string_view error, std::string_view message);
// An object the caller may not see, or that does not exist: as the hosted service, HTTP 400 with
// the status code "404" in the body.
void reply_storage_not_found(httplib::Response& response);
void reply_gateway_error(httplib::Response& response, int status, std::string_view message, std::string_view hint);

// A failed statement of a data request, with the HTTP status PostgREST gives its SQL state
// (row-level security: 403, or 401 for the anonymous role; constraint violations: 409 or 400).
void reply_database_error(httplib::Response& response, const DatabaseError& error, bool anonymous);

// The bearer token of the Authorization header, or the empty text.
[[nodiscard]] std::string bearer_token(const httplib::Request& request);

}  // namespace larkspire::backend
