/*
 * Sends blocking GET and POST requests through one libsoup session and turns each result into a
 * WorkerResponse. The constructor sets up a private main context with the session on it, and the
 * destructor takes them down in reverse order. Get and PostJson build the message and keep
 * ownership of it, while Send does the transfer and copies out what the caller needs.
 */
#include "services/cloud/internal/worker_http.h"

#include <string>

#include "base/brand.h"

namespace tobble::cloud {
namespace {

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct BytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

}  // namespace

WorkerHttp::WorkerHttp(double timeout_seconds) {
  context_ = g_main_context_new();
  // Pushed before the session is made, because a libsoup session works on the thread's default
  // context.
  g_main_context_push_thread_default(context_);
  session_ = soup_session_new();
  soup_session_set_timeout(session_,
                           static_cast<guint>(timeout_seconds > 0 ? timeout_seconds : 10));
  soup_session_set_user_agent(session_, (std::string(brand::kProgram) + "-cloud/1").c_str());
}

WorkerHttp::~WorkerHttp() {
  g_object_unref(session_);
  // The pop has to happen on the thread that did the push.
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

WorkerResponse WorkerHttp::Get(const std::string& url) {
  SoupMessage* msg = soup_message_new("GET", url.c_str());
  // libsoup returns null for an address it cannot parse; the caller then gets status 0 and
  // connectionError, as for a failed connection.
  if (!msg) return {0, true, "invalid address " + url, "", ""};
  std::unique_ptr<SoupMessage, ObjectUnref> owned(msg);
  return Send(msg);
}

WorkerResponse WorkerHttp::PostJson(const std::string& url, const std::string& json_body) {
  SoupMessage* msg = soup_message_new("POST", url.c_str());
  if (!msg) return {0, true, "invalid address " + url, "", ""};
  std::unique_ptr<SoupMessage, ObjectUnref> owned(msg);
  std::unique_ptr<GBytes, BytesUnref> body(g_bytes_new(json_body.data(), json_body.size()));
  soup_message_set_request_body_from_bytes(msg, "application/json", body.get());
  return Send(msg);
}

WorkerResponse WorkerHttp::Send(SoupMessage* msg) {
  WorkerResponse out;
  GError* raw = nullptr;
  std::unique_ptr<GBytes, BytesUnref> bytes(
      soup_session_send_and_read(session_, msg, nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> error(raw);
  // Set when no HTTP answer arrived. An answer such as 404 is not an error here and goes on with
  // its status and body.
  if (error) {
    out.connectionError = true;
    out.error = error->message;
    return out;
  }
  out.status = static_cast<int>(soup_message_get_status(msg));
  if (bytes) {
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    // GLib may return null data for an empty body.
    out.body.assign(data ? data : "", size);
  }
  if (const char* retry =
          soup_message_headers_get_one(soup_message_get_response_headers(msg), "Retry-After"))
    out.retryAfter = retry;
  return out;
}

}  // namespace tobble::cloud
