/*
 * Holds connections open and answers them slowly or not at all. Hang, Trickle and Pace pack the
 * socket and its bytes into a Handover, which Keep passes to the default main context. There it
 * becomes a Stream in streams_, with a watch for the client leaving and, unless it hangs, a timer
 * that writes. Whichever callback ends the stream calls Drop, which destroys it and its other
 * source.
 */
#include "slow_answers.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace devserver {

using tobble::UniqueFd;

// One stalled connection.
struct SlowAnswers::Stream {
  SlowAnswers* owner = nullptr;
  UniqueFd socket;
  std::string body;
  // For a trickle this runs past the body's size, because the blanks are counted too.
  size_t sent = 0;
  size_t piece = 0;
  size_t end = 0;   // pace: where the body stops
  guint timer = 0;  // trickle and pace
  guint watch = 0;  // notices the client going away

  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    // A callback that is ending zeroes its own id before Drop, so this removes just the other
    // source, which would otherwise fire with a dangling Stream.
    if (timer) g_source_remove(timer);
    if (watch) g_source_remove(watch);
  }
};

namespace {

// A connection on its way from the listener's thread to the main context.
struct Handover {
  // Not owned: the SlowAnswers must outlive every handover still queued on the main context.
  SlowAnswers* owner;
  UniqueFd socket;
  std::string head;
  std::string body;
  SlowAnswers::Shape shape;
};

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a vanished client into a
// false result instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

SlowAnswers::SlowAnswers() = default;
// Defined here because destroying streams_ needs the complete Stream type.
SlowAnswers::~SlowAnswers() = default;

void SlowAnswers::Hang(UniqueFd socket) {
  Keep(std::move(socket), {}, {}, {});
}

void SlowAnswers::Trickle(UniqueFd socket, std::string head, std::string body) {
  Keep(std::move(socket), std::move(head), std::move(body), {Kind::Trickle});
}

void SlowAnswers::Pace(UniqueFd socket, std::string head, std::string body, int piece, int every_ms,
                       long long cut_after) {
  // A piece of 0 would make OnPace send nothing and take that for the end, and a negative one
  // would become a huge size_t.
  Keep(std::move(socket), std::move(head), std::move(body),
       {Kind::Pace, std::max(piece, 1), std::max(every_ms, 0), cut_after});
}

void SlowAnswers::Keep(UniqueFd socket, std::string head, std::string body, Shape shape) {
  auto handover = std::make_unique<Handover>(
      Handover{this, std::move(socket), std::move(head), std::move(body), shape});
  // Runs the lambda at once if this thread can own the context, otherwise queues it for the thread
  // that does. The last argument frees the Handover afterwards, also on the early return.
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& h = *static_cast<Handover*>(data);
        const int fd = h.socket.get();
        // The head goes out before the socket is made non-blocking. On failure the Handover still
        // owns the socket and takes it along when freed.
        if (h.shape.kind != Kind::Hang && !SendAll(fd, h.head)) return G_SOURCE_REMOVE;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // The callbacks keep this element's address, which std::list leaves valid while others
        // come and go.
        Stream& stream = h.owner->streams_.emplace_back();
        stream.owner = h.owner;
        stream.socket = std::move(h.socket);
        stream.body = std::move(h.body);
        if (h.shape.kind == Kind::Trickle)
          stream.timer = g_timeout_add(kTrickleIntervalMs, &SlowAnswers::OnTick, &stream);
        if (h.shape.kind == Kind::Pace) {
          stream.piece = static_cast<size_t>(h.shape.piece);
          // The sign is tested before the cast, as -1 would turn into a huge size. With a 10-byte
          // body, a cut of 4 ends at 4, a cut of 50 at 10.
          stream.end = h.shape.cutAfter >= 0
                           ? std::min(stream.body.size(), static_cast<size_t>(h.shape.cutAfter))
                           : stream.body.size();
          stream.timer =
              g_timeout_add(static_cast<guint>(h.shape.everyMs), &SlowAnswers::OnPace, &stream);
        }
        stream.watch = g_unix_fd_add(fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                     &SlowAnswers::OnPeer, &stream);
        return G_SOURCE_REMOVE;
      },
      handover.release(),
      [](gpointer data) { std::unique_ptr<Handover>(static_cast<Handover*>(data)); });
}

gboolean SlowAnswers::OnTick(gpointer data) {
  auto* stream = static_cast<Stream*>(data);
  char byte = stream->sent < stream->body.size() ? stream->body[stream->sent] : ' ';
  ssize_t n = ::send(stream->socket.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;  // not read yet
  // The client went away, or the promised length is nearly reached: end here, still short.
  if (n < 0 || ++stream->sent + 1 >= static_cast<size_t>(kTrickleLength)) {
    // Reached at the latest when sent is 999999, one short of kTrickleLength. Drop destroys the
    // stream, so it must not be touched afterwards.
    stream->timer = 0;
    stream->owner->Drop(stream);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// One piece per tick; after the last (or the cut) the connection ends.
gboolean SlowAnswers::OnPace(gpointer data) {
  auto* stream = static_cast<Stream*>(data);
  if (stream->sent < stream->end) {
    // With end 10 and piece 4, the ticks send 4, 4 and 2 bytes if the socket takes them all, and
    // one more tick closes.
    const size_t want = std::min(stream->piece, stream->end - stream->sent);
    ssize_t n = ::send(stream->socket.get(), stream->body.data() + stream->sent, want,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    // A full socket buffer leaves sent unchanged, so the next tick tries the same bytes again.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n > 0) {
      stream->sent += static_cast<size_t>(n);
      return G_SOURCE_CONTINUE;
    }
  }
  // Whole, cut where asked, or the client went away.
  stream->timer = 0;
  ::shutdown(stream->socket.get(), SHUT_WR);
  stream->owner->Drop(stream);
  return G_SOURCE_REMOVE;
}

gboolean SlowAnswers::OnPeer(gint fd, GIOCondition, gpointer data) {
  auto* stream = static_cast<Stream*>(data);
  char buffer[4096];
  // Reading is needed even though the data is dropped: unread bytes would keep the watch firing
  // without pause. A result of 0 means the client closed its sending side, which counts as
  // leaving.
  ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR)))
    return G_SOURCE_CONTINUE;  // what the client still sends is dropped
  stream->watch = 0;
  stream->owner->Drop(stream);
  return G_SOURCE_REMOVE;
}

void SlowAnswers::Drop(Stream* stream) {
  streams_.remove_if([stream](const Stream& s) { return &s == stream; });
}

}  // namespace devserver
