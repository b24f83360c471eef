#pragma once

namespace tobble {

// Developer mode of the game page: on in development builds and, with --devtools, in any build.
// It makes the inspector available, logs the page's console lines and errors, and logs every
// bridge message.
bool DeveloperMode();
// --devtools: developer mode with the inspector opened as the page starts.
bool DevtoolsRequested();

}  // namespace tobble
