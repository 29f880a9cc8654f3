#include "storage_routes.h"

#include <cstdio>
#include <memory>

#include "json_body.h"
#include "jwt.h"
#include "replies.h"
#include "rest_routes.h"

namespace larkspire::backend {

namespace {

constexpr std::size_t stream_chunk = 64 * 1024;
// Longest validity a signed address may ask for: ten years, as a sanity bound on the number.
constexpr std::int64_t longest_validity_seconds = 10LL * 365 * 24 * 3600;

std::string content_type_of(std::string_view name) {
    if (name.ends_with(".json")) return "application/json";
    if (name.ends_with(".zip")) return "application/zip";
    return "application/octet-stream";
}

// Streams the object from disk in chunks; the response carries its Content-Length.
void stream_object(const Instance& instance, std::string_view bucket, std::string_view name,
                   httplib::Response& response) {
    auto file = instance.objects.open(bucket, name);
    if (!file) return reply_storage_not_found(response);
    auto shared = std::make_shared<StoredFile>(std::move(*file));
    const auto size = static_cast<std::size_t>(shared->size());
    response.status = 200;
    response.set_content_provider(size, content_type_of(name),
                                  [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      std::vector<char> buffer(std::min(length, stream_chunk));
                                      const long read = shared->read_at(buffer.data(), buffer.size(), offset);
                                      if (read <= 0) return false;  // the file shrank under us: end the connection
                                      return sink.write(buffer.data(), static_cast<std::size_t>(read));
                                  });
}

void sign_object(Instance& instance, const httplib::Request& request, httplib::Response& response) {
    const std::string bucket = request.matches[1];
    const std::string name = request.matches[2];
    auto body = json_object_body(request);
    if (!body) return reply_storage_error(response, 400, "InvalidRequest", describe(body.error()));
    const auto expires_in = body->find("expiresIn");
    if (expires_in == body->end() || !expires_in->is_number_integer() || expires_in->get<std::int64_t>() < 1 ||
        expires_in->get<std::int64_t>() > longest_validity_seconds) {
        return reply_storage_error(response, 400, "InvalidRequest", "expiresIn must be a positive whole number");
    }
    if (body->contains("transform")) {
        return reply_storage_error(response, 400, "InvalidRequest", "The local instance does not transform images");
    }
    if (!valid_bucket_id(bucket) || !valid_object_name(name)) return reply_storage_not_found(response);
    auto caller = data_caller(instance, request, response);
    if (!caller) return;
    auto lease = instance.pool.acquire();
    if (!lease) return reply_storage_error(response, 500, "internal", "The database is not reachable");
    auto transaction = Transaction::begin(**lease);
    if (!transaction) return reply_storage_error(response, 500, "internal", "The database is not reachable");
    if (auto acting = transaction->act_as(caller->role, caller->claims.dump()); !acting) {
        return reply_storage_error(response, 500, "internal", "The database is not reachable");
    }
    // The policies on storage.objects decide, for the caller, whether the object is visible.
    auto visible =
        transaction->execute("select 1 from storage.objects where bucket_id = $1 and name = $2", {bucket, name});
    if (!visible) {
        std::fprintf(stderr, "storage: database: %s\n", visible.error().message.c_str());
        return reply_storage_error(response, 500, "internal", "The object could not be checked");
    }
    if (visible->empty()) return reply_storage_not_found(response);
    const auto now = unix_now();
    const nlohmann::json claims = {
        {"url", bucket + "/" + name}, {"iat", now}, {"exp", now + expires_in->get<std::int64_t>()}};
    reply_json(response, 200,
               {{"signedURL",
                 "/object/sign/" + bucket + "/" + name + "?token=" + sign_jwt(claims, instance.settings.jwt_secret)}});
}

void download_signed(Instance& instance, const httplib::Request& request, httplib::Response& response) {
    const std::string bucket = request.matches[1];
    const std::string name = request.matches[2];
    const auto token = request.get_param_value("token");
    if (token.empty()) return reply_storage_error(response, 400, "InvalidJWT", "Missing token");
    auto claims = verify_jwt(token, instance.settings.jwt_secret, unix_now());
    if (!claims) {
        return reply_storage_error(response, 400, "InvalidJWT",
                                   claims.error() == TokenProblem::Expired ? "jwt expired" : "invalid signature");
    }
    if (claims->value("url", "") != bucket + "/" + name) {
        return reply_storage_error(response, 400, "InvalidSignature", "The url do not match the signature");
    }
    stream_object(instance, bucket, name, response);
}

void download_public(Instance& instance, const httplib::Request& request, httplib::Response& response) {
    const std::string bucket = request.matches[1];
    const std::string name = request.matches[2];
    if (!valid_bucket_id(bucket) || !valid_object_name(name)) return reply_storage_not_found(response);
    auto lease = instance.pool.acquire();
    if (!lease) return reply_storage_error(response, 500, "internal", "The database is not reachable");
    auto rows = (*lease)->execute("select 1 from storage.buckets where id = $1 and public", {bucket});
    if (!rows) return reply_storage_error(response, 500, "internal", "The database is not reachable");
    if (rows->empty()) return reply_storage_error(response, 400, "Bucket not found", "Bucket not found");
    stream_object(instance, bucket, name, response);
}

}  // namespace

void add_storage_routes(httplib::Server& server, Instance& instance) {
    server.Post(R"(/storage/v1/object/sign/([^/]+)/(.+))",
                [&instance](const httplib::Request& request, httplib::Response& response) {
                    sign_object(instance, request, response);
                });
    server.Get(R"(/storage/v1/object/sign/([^/]+)/(.+))",
               [&instance](const httplib::Request& request, httplib::Response& response) {
                   download_signed(instance, request, response);
               });
    server.Get(R"(/storage/v1/object/public/([^/]+)/(.+))",
               [&instance](const httplib::Request& request, httplib::Response& response) {
                   download_public(instance, request, response);
               });
}

}  // namespace larkspire::backend
