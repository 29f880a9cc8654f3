/*
 * Forwards requests for our origin to a development server with libsoup: forward builds a GET for
 * the path and hands a Forwarding record to the asynchronous send, and on_response turns the
 * server's reply into a ServedFile or finishes the request with the error. The record holds its
 * own references to the request and the message until on_response drops them and deletes it.
 */
#include "shell/webkitgtk/dev_server_proxy.h"

#include <webkit2/webkit2.h>

#include "shell/webkitgtk/scheme_response.h"

namespace larkspire::shell {

namespace {

struct Forwarding {
    WebKitURISchemeRequest* request;
    SoupMessage* message;
    std::string policy;
};

void on_response(GObject* source, GAsyncResult* result, gpointer data) {
    auto* forwarding = static_cast<Forwarding*>(data);
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    // Only a failed exchange lands here; an HTTP error status arrives with a body, and its status
    // is passed on below.
    if (body == nullptr) {
        webkit_uri_scheme_request_finish_error(forwarding->request, error);
        g_error_free(error);
    } else {
        gsize size = 0;
        const char* data_bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
        ServedFile served;
        served.status = static_cast<int>(soup_message_get_status(forwarding->message));
        const char* type =
            soup_message_headers_get_content_type(soup_message_get_response_headers(forwarding->message), nullptr);
        served.content_type = type ? type : "application/octet-stream";
        served.body.assign(data_bytes ? data_bytes : "", size);
        // Only HTML responses are given the development policy.
        if (served.content_type == "text/html") served.content_security_policy = forwarding->policy;
        finish_with(forwarding->request, std::move(served));
        g_bytes_unref(body);
    }
    g_object_unref(forwarding->message);
    g_object_unref(forwarding->request);
    delete forwarding;
}

}  // namespace

DevServerProxy::DevServerProxy(std::string server_address, std::string policy)
    : server_address_(std::move(server_address)), policy_(std::move(policy)), session_(soup_session_new()) {
    // One trailing slash is dropped, so a server address ending in / followed by the path
    // /index.html does not give a double slash.
    if (server_address_.ends_with('/')) server_address_.pop_back();
}

DevServerProxy::~DevServerProxy() { g_object_unref(session_); }

void DevServerProxy::forward(WebKitURISchemeRequest* request, const std::string& path) {
    // An empty path asks for the server's root.
    std::string address = server_address_ + (path.empty() ? "/" : path);
    SoupMessage* message = soup_message_new("GET", address.c_str());
    if (message == nullptr) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "bad development address");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* forwarding = new Forwarding{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), message, policy_};
    soup_session_send_and_read_async(session_, message, G_PRIORITY_DEFAULT, nullptr, on_response, forwarding);
}

}  // namespace larkspire::shell
