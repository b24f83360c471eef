#pragma once

#include <glib.h>

#include <list>
#include <string>

#include "net/listener.h"

namespace devserver {

// The two faults that stall a client instead of failing it, on connections taken from the
// listener (Reply::TakeConnection):
// - Hang: the request is read and never answered; the connection stays open until the client
//   gives up (then it is closed here) or the server ends.
// - Trickle: the status line and headers go out at once with a Content-Length far beyond what
//   will ever be sent; then one body byte every kTrickleIntervalMs, so the connection never
//   idles long and the answer never completes.
// Hang and Trickle may be called from any thread; the connections are kept and written on the
// default main context, which the server's main loop runs.
class SlowAnswers {
 public:
  static constexpr unsigned kTrickleIntervalMs = 200;
  static constexpr long kTrickleLength = 1000000;

  SlowAnswers();
  ~SlowAnswers();
  SlowAnswers(const SlowAnswers&) = delete;
  SlowAnswers& operator=(const SlowAnswers&) = delete;

  void Hang(tobble::UniqueFd socket);
  // `head` is the status line and headers, sent at once; then `body`, then blanks.
  void Trickle(tobble::UniqueFd socket, std::string head, std::string body);

 private:
  struct Stream;
  void Keep(tobble::UniqueFd socket, std::string head, std::string body, bool trickle);
  static gboolean OnTick(gpointer stream);
  static gboolean OnPeer(gint fd, GIOCondition condition, gpointer stream);
  void Drop(Stream* stream);

  std::list<Stream> streams_;  // main context only
};

}  // namespace devserver
