/*
 * Wraps one libsoup server message as the request handed to subscribers, answered either at once
 * through ListenerContext or later through the PendingResponse that Pause returns. A pending
 * response holds a reference to the message and listens for its disconnection, so it can tell
 * whether an answer still has a receiver. It answers at most once, filling the response before it
 * unpauses the message.
 */
#include "localserver/listener_context.h"

#include <libsoup/soup.h>

#include <utility>

namespace tobble {

void FillResponse(SoupServerMessage* message, int status, GBytes* body, const char* content_type) {
  soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
  if (content_type)
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Content-Type",
                                 content_type);
  if (body) soup_message_body_append_bytes(soup_server_message_get_response_body(message), body);
}

void FillTextResponse(SoupServerMessage* message, int status, std::string_view text) {
  soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Content-Type",
                               "text/plain; charset=utf-8");
  // Copied, because the text may be a temporary that is gone before libsoup sends it.
  if (!text.empty())
    soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                             text.data(), text.size());
}

// The context takes no reference: path_ points into the message's URI and is valid only as long as
// that is.
ListenerContext::ListenerContext(SoupServerMessage* message) : message_(message) {
  const char* path = g_uri_get_path(soup_server_message_get_uri(message));
  path_ = path ? std::string_view(path) : std::string_view();
}

std::string_view ListenerContext::Query() const {
  const char* query = g_uri_get_query(soup_server_message_get_uri(message_));
  return query ? std::string_view(query) : std::string_view();
}

std::string ListenerContext::RawTarget() const {
  std::string target(path_);
  // An empty query is not null, so "/a?" comes back as "/a?", while Query() is empty for both "/a"
  // and "/a?".
  if (const char* query = g_uri_get_query(soup_server_message_get_uri(message_))) {
    target += '?';
    target += query;
  }
  return target;
}

const char* ListenerContext::Method() const {
  return soup_server_message_get_method(message_);
}

void ListenerContext::Respond(int status, GBytes* body, const char* content_type) {
  FillResponse(message_, status, body, content_type);
}

void ListenerContext::RespondText(int status, std::string_view text) {
  FillTextResponse(message_, status, text);
}

void ListenerContext::RespondEmpty(int status) {
  soup_server_message_set_status(message_, static_cast<guint>(status), nullptr);
}

bool ListenerContext::Answered() const {
  return soup_server_message_get_status(message_) != 0;
}

PendingResponse ListenerContext::Pause() {
  // Stays set even after the handle has answered, so the listener leaves this response to the
  // handle.
  paused_ = true;
  return PendingResponse(message_);
}

// Lives on the heap because the signal handler keeps its address, which must not change when the
// handle is moved.
struct PendingResponse::State {
  SoupServerMessage* message = nullptr;  // one reference held
  gulong disconnected_handler = 0;
  bool gone = false;
  bool answered = false;

  static void OnDisconnected(SoupServerMessage*, gpointer self) {
    static_cast<State*>(self)->gone = true;
  }
};

PendingResponse::PendingResponse(SoupServerMessage* message) : state_(std::make_unique<State>()) {
  state_->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
  state_->disconnected_handler =
      g_signal_connect(message, "disconnected", G_CALLBACK(&State::OnDisconnected), state_.get());
  soup_server_message_pause(message);
}

PendingResponse::PendingResponse(PendingResponse&& other) noexcept
    : state_(std::move(other.state_)) {}

PendingResponse& PendingResponse::operator=(PendingResponse&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = std::move(other.state_);
  }
  return *this;
}

PendingResponse::~PendingResponse() {
  Release();
}

bool PendingResponse::alive() const {
  return state_ && !state_->gone && !state_->answered;
}

void PendingResponse::Respond(int status, GBytes* body, const char* content_type) {
  if (!alive()) return;
  FillResponse(state_->message, status, body, content_type);
  // From here on alive() is false, so neither a second call nor Release can answer again.
  state_->answered = true;
  soup_server_message_unpause(state_->message);
}

void PendingResponse::RespondText(int status, std::string_view text) {
  if (!alive()) return;
  FillTextResponse(state_->message, status, text);
  state_->answered = true;
  soup_server_message_unpause(state_->message);
}

// The order matters: the 503 needs the message, and the signal must be disconnected before the
// state it points to is freed. A second call finds no state and does nothing.
void PendingResponse::Release() {
  if (!state_) return;
  if (alive()) RespondText(503, "Service Unavailable");
  g_signal_handler_disconnect(state_->message, state_->disconnected_handler);
  g_object_unref(state_->message);
  state_.reset();
}

}  // namespace tobble
