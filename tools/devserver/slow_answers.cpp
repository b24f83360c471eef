#include "slow_answers.h"

namespace devserver {

// One trickling connection, taken from the server once the headers are out.
struct SlowAnswers::Stream {
  SlowAnswers* owner = nullptr;
  GIOStream* io = nullptr;
  std::string body;
  size_t sent = 0;
  guint timer = 0;

  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    if (timer) g_source_remove(timer);
    if (io) {
      g_io_stream_close(io, nullptr, nullptr);
      g_object_unref(io);
    }
  }
};

namespace {
constexpr const char* kBodyKey = "devserver-trickle-body";
}

SlowAnswers::SlowAnswers() = default;
SlowAnswers::~SlowAnswers() = default;

void SlowAnswers::Hang(SoupServerMessage* msg) {
  // Paused and never resumed: libsoup keeps the connection open and writes nothing.
  soup_server_message_pause(msg);
}

void SlowAnswers::Trickle(SoupServerMessage* msg, const std::string& content_type,
                          std::string body) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_server_message_set_response(msg, content_type.c_str(), SOUP_MEMORY_COPY, "", 0);
  soup_message_headers_set_content_length(headers, kTrickleLength);
  g_object_set_data_full(G_OBJECT(msg), kBodyKey, new std::string(std::move(body)),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  g_signal_connect(msg, "wrote-headers", G_CALLBACK(&SlowAnswers::OnHeadersWritten), this);
}

void SlowAnswers::OnHeadersWritten(SoupServerMessage* msg, gpointer self) {
  auto* owner = static_cast<SlowAnswers*>(self);
  auto* body = static_cast<std::string*>(g_object_get_data(G_OBJECT(msg), kBodyKey));
  GIOStream* io = soup_server_message_steal_connection(msg);
  if (!io) return;
  Stream& stream = owner->streams_.emplace_back();
  stream.owner = owner;
  stream.io = io;
  stream.body = body ? *body : "";
  stream.timer = g_timeout_add(kTrickleIntervalMs, &SlowAnswers::OnTick, &stream);
}

gboolean SlowAnswers::OnTick(gpointer data) {
  auto* stream = static_cast<Stream*>(data);
  char byte = stream->sent < stream->body.size() ? stream->body[stream->sent] : ' ';
  GOutputStream* out = g_io_stream_get_output_stream(stream->io);
  gsize written = 0;
  bool ok = g_output_stream_write_all(out, &byte, 1, &written, nullptr, nullptr) &&
            g_output_stream_flush(out, nullptr, nullptr);
  // The client went away, or the promised length is nearly reached: end here, still short.
  if (!ok || ++stream->sent + 1 >= static_cast<size_t>(kTrickleLength)) {
    stream->timer = 0;
    stream->owner->Drop(stream);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void SlowAnswers::Drop(Stream* stream) {
  streams_.remove_if([stream](const Stream& s) { return &s == stream; });
}

}  // namespace devserver
