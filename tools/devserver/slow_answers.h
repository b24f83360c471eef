#pragma once

#include <libsoup/soup.h>

#include <list>
#include <string>

namespace devserver {

// The two faults that stall a client instead of failing it, kept apart from the normal answers:
// - Hang: the request is read and never answered; the connection stays open until the client
//   gives up or the server ends.
// - Trickle: the status line and headers go out at once with a Content-Length far beyond what
//   will ever be sent; then one body byte every kTrickleInterval, so the connection never idles
//   long and the answer never completes.
// Both need only "hold the connection" and "write raw bytes on a timer" of whatever listener
// serves the routes.
class SlowAnswers {
 public:
  static constexpr unsigned kTrickleIntervalMs = 200;
  static constexpr goffset kTrickleLength = 1000000;

  SlowAnswers();
  ~SlowAnswers();
  SlowAnswers(const SlowAnswers&) = delete;
  SlowAnswers& operator=(const SlowAnswers&) = delete;

  void Hang(SoupServerMessage* msg);
  // `status` and `headers` are already set on msg; `body` is sent first, then blanks.
  void Trickle(SoupServerMessage* msg, const std::string& content_type, std::string body);

 private:
  struct Stream;
  static void OnHeadersWritten(SoupServerMessage* msg, gpointer self);
  static gboolean OnTick(gpointer stream);
  void Drop(Stream* stream);

  std::list<Stream> streams_;
};

}  // namespace devserver
