// Hands the web view's scheme requests to the request handlers and their
// answers back to the web view.
#include <variant>
#include <vector>

#include "file_stream.hpp"
#include "running_app.hpp"
#include "webframe/scheme.hpp"

namespace webframe::gtk {

namespace {

// Copies the method, path and headers out of WebKit's request; a field WebKit gives as null stays
// empty.
SchemeRequest to_request(WebKitURISchemeRequest* request) {
  SchemeRequest r;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) r.method = method;
  if (const char* path = webkit_uri_scheme_request_get_path(request)) r.path = path;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          // Each header is added as it comes, so duplicates stay separate entries in the order
          // libsoup lists them.
          static_cast<std::vector<Header>*>(data)->push_back({name, value});
        },
        &r.headers);
  }
  return r;
}

Owned<GInputStream> body_stream(SchemeResponse& response) {
  if (auto* bytes = std::get_if<Bytes>(&response.body)) {
    // The bytes are moved to the heap without a copy and freed by GBytes' free function once the
    // memory stream and the GBytes let go of them.
    auto* owned = new Bytes(std::move(*bytes));
    auto data = adopt(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                 [](gpointer p) { delete static_cast<Bytes*>(p); }, owned));
    return adopt(g_memory_input_stream_new_from_bytes(data.get()));
  }
  auto& slice = std::get<FileSlice>(response.body);
  const auto offset = slice.offset();
  const auto length = slice.length();
  // The slice gives up its descriptor to the stream, so the slice's destructor will not close it.
  return adopt(file_slice_stream_new(slice.release(), offset, length));
}

gint64 body_length(const SchemeResponse& response) {
  if (const auto* bytes = std::get_if<Bytes>(&response.body)) return static_cast<gint64>(bytes->size());
  return static_cast<gint64>(std::get<FileSlice>(response.body).length());
}

void respond(WebKitURISchemeRequest* request, SchemeResponse response) {
  // The length has to be read before body_stream, which moves the bytes out of the response and
  // leaves its own copy empty.
  const gint64 length = body_length(response);
  auto stream = body_stream(response);
  auto out = adopt(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(out.get(), static_cast<guint>(response.status), response.reason.c_str());
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(out.get(), response.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& h : response.headers) soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
  webkit_uri_scheme_response_set_http_headers(out.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, out.get());
}

// Any exception a handler throws does not leave the GTK callback; it is handed to stop_with, which
// ends the main loop.
template <class Serve>
void answer(WebKitURISchemeRequest* request, RunningApp* app, Serve serve) {
  try {
    respond(request, serve(to_request(request)));
  } catch (...) {
    stop_with(app, std::current_exception());
  }
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<RunningApp*>(data);
  answer(request, app, [app](const SchemeRequest& r) { return serve_embedded(r, app->description.embedded_file); });
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<RunningApp*>(data);
  // Asset answers allow only the app origin, so only the app's own page can read local files
  // across origins.
  answer(request, app,
         [app](const SchemeRequest& r) { return serve_asset(r, app->description.asset_scope, app_origin()); });
}

}  // namespace

// Both schemes are marked secure and CORS-enabled before their handlers are registered; the app
// pointer is given without a destroy function, since it is kept until the process ends.
void register_schemes(WebKitWebContext* context, RunningApp* app) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (auto scheme : {kAppScheme, kAssetScheme}) {
    const std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), on_app_scheme, app, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), on_asset_scheme, app, nullptr);
}

}  // namespace webframe::gtk
