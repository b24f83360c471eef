#pragma once

// The brand this build is made for (the brand file chosen at configure time): the defaults of
// everything the shell is called by. Settings and command-line flags still override them.
#include "brand_config.h"

namespace tobble::brand {

// The application id: desktop entry, metainfo, icon name, the window's app id.
inline constexpr const char* kId = TOBBLE_BRAND_ID;
// The name users read ("Tobble"): log lines, messages, window title fallback.
inline constexpr const char* kName = TOBBLE_BRAND_NAME;
// The command and the Debian package ("tobble").
inline constexpr const char* kProgram = TOBBLE_BRAND_PROGRAM;
// The folder under $XDG_DATA_HOME, $XDG_CACHE_HOME, $XDG_STATE_HOME, share/ and libexec/.
inline constexpr const char* kFolder = TOBBLE_BRAND_FOLDER;
// The local server's port when the scene names none.
inline constexpr int kPort = TOBBLE_BRAND_PORT;
inline constexpr const char* kWindowTitle = TOBBLE_BRAND_WINDOW_TITLE;
inline constexpr const char* kVersion = TOBBLE_BRAND_VERSION;

}  // namespace tobble::brand
