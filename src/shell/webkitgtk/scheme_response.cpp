/*
 * Wraps a served file's body in a memory stream without copying it, then finishes a custom-scheme
 * request with that stream, the status, the content type and, when present, a
 * Content-Security-Policy header.
 */
#include "shell/webkitgtk/scheme_response.h"

#include <webkit2/webkit2.h>

namespace larkspire::shell {

void finish_with(WebKitURISchemeRequest* request, ServedFile served) {
    // Taken before the move, which may leave served.body empty.
    gsize length = served.body.size();
    // The body moves to the heap so the GBytes can point into it; the free function deletes it
    // once the last reference to the bytes is dropped.
    auto* body = new std::string(std::move(served.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), length, [](gpointer data) { delete static_cast<std::string*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served.content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy", served.content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace larkspire::shell
