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

}  // namespace tobble
