#pragma once

#include <string>

namespace tobble {

// The number indexes the per-language pictures and texts, so the order matters.
enum class Locale { JA_JP = 0, ZH_TW = 1, EN_US = 2, VI_VN = 3, ZH_CN = 4, KO_KR = 5, None = 6 };

namespace EnumExtend {
// "ja-jp", "zh-tw", "en-us", "vi-vn", "zh-cn", "ko-kr"; anything else gives "en-us".
std::string ToName(Locale locale);
}  // namespace EnumExtend

// Maps a system language tag ("ja_JP.UTF-8", "zh_TW", "zh-Hant", "zh", "ko", ...) to the app's
// language: Chinese without a script is simplified; anything unknown is English.
Locale LocaleFromSystemLanguage(const std::string& system_language);

// The language asked for as a tag in the app's form ("fr-fr", "de", "ko-kr"): the six above by
// their own tags, any other language by its language and region in lower case, so a language
// the shell has no table for is named in its fallback line and finds data (texts, a voice
// bundle) made for it. An empty or portable ("C", "POSIX") language gives "en-us".
std::string LanguageTagFromSystemLanguage(const std::string& system_language);

}  // namespace tobble
