#pragma once

namespace tobble {

// On a machine without sound ALSA prints a dozen lines of its own to stderr before SDL falls
// back to silence. This routes them into the log as one line (the first message) and drops the
// rest. Safe to call more than once; does nothing where the build has no ALSA.
void RouteAlsaMessagesToLog();

}  // namespace tobble
