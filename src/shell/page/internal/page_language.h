#pragma once

#include <string>

#include "shell/foundation/locale.h"

namespace tobble {

// The app's language as the language tag a browser gives its pages ("ja-JP" for JA_JP):
// navigator.language of the game and the web-page dialog.
std::string PageLanguageTag(Locale locale);
// The tag of the app's current language (GameData), or of the default one without GameData.
std::string CurrentPageLanguageTag();

}  // namespace tobble
