/*
 * Installs an ALSA error handler that writes the first message to the log and drops the later
 * ones.
 */
#include "platform/audio/internal/alsa_messages.h"

#ifdef TOBBLE_HAVE_ALSA
#include <alsa/asoundlib.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/log.h"
#endif

namespace tobble {

#ifdef TOBBLE_HAVE_ALSA
namespace {
std::atomic<bool> g_reported{false};

// ALSA's error hook is C varargs by its own signature.
void OnAlsaMessage(const char* file, int line, const char* function, int err, const char* fmt,
                   ...) {
  (void)file;
  (void)line;
  // The exchange sets the flag and reads its old value in one step, so just one caller gets past
  // it even when threads report together. Nothing resets the flag.
  if (g_reported.exchange(true)) return;
  char text[256];
  va_list args;
  va_start(args, fmt);
  // Longer messages are cut to 255 characters plus the terminator.
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  std::string message = std::string("Audio : ALSA ") + (function ? function : "") + ": " + text;
  if (err != 0) message += std::string(" (") + snd_strerror(err) + ")";
  Log::Info(message + "; its further messages are not shown");
}
}  // namespace

void RouteAlsaMessagesToLog() {
  snd_lib_error_set_handler(&OnAlsaMessage);
}
#else
void RouteAlsaMessagesToLog() {}
#endif

}  // namespace tobble
