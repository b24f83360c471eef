/*
 * Turns the system's language string into a Locale or a lower-case tag.
 * LanguageTagFromSystemLanguage asks LocaleFromSystemLanguage first and works on the string itself
 * only when that gives EN_US.
 */
#include "shell/foundation/locale.h"

#include <algorithm>
#include <cctype>

namespace tobble {

std::string EnumExtend::ToName(Locale locale) {
  switch (locale) {
    case Locale::JA_JP:
      return "ja-jp";
    case Locale::ZH_TW:
      return "zh-tw";
    case Locale::EN_US:
      return "en-us";
    case Locale::VI_VN:
      return "vi-vn";
    case Locale::ZH_CN:
      return "zh-cn";
    case Locale::KO_KR:
      return "ko-kr";
    default:
      return "en-us";
  }
}

namespace {

// EN_US does not count as known, because LocaleFromSystemLanguage also returns it for languages it
// lacks.
bool Known(Locale locale) {
  return locale != Locale::EN_US && locale != Locale::None;
}

}  // namespace

std::string LanguageTagFromSystemLanguage(const std::string& system_language) {
  const Locale locale = LocaleFromSystemLanguage(system_language);
  if (Known(locale)) return EnumExtend::ToName(locale);
  // Drops an encoding or modifier: "fr_FR.UTF-8" becomes "fr_FR" here and "fr-fr" below. With
  // neither, npos keeps the whole string.
  std::string tag = system_language.substr(0, system_language.find_first_of(".@"));
  std::string out;
  for (unsigned char c : tag) {
    if (c == '_' || c == '-')
      out += '-';
    else if (std::isalnum(c))
      out += static_cast<char>(std::tolower(c));
    else
      return "en-us";  // not a language tag at all
  }
  // English of any region is the English the texts and voice are made in.
  if (out.empty() || out == "c" || out == "posix" || out == "en" || out.rfind("en-", 0) == 0)
    return "en-us";
  return out;
}

Locale LocaleFromSystemLanguage(const std::string& system_language) {
  std::string tag = system_language.substr(0, system_language.find_first_of(".@"));
  std::transform(tag.begin(), tag.end(), tag.begin(), [](unsigned char c) {
    return c == '-' ? '_' : static_cast<char>(std::tolower(c));
  });
  std::string language = tag.substr(0, tag.find('_'));
  // Without a separator, language.size() + 1 would lie past the end and substr would throw, so the
  // size is checked first.
  std::string rest = tag.size() > language.size() ? tag.substr(language.size() + 1) : "";
  if (language == "ja") return Locale::JA_JP;
  if (language == "ko") return Locale::KO_KR;
  if (language == "vi") return Locale::VI_VN;
  if (language == "zh") {
    // Traditional by script, or by the regions that write it.
    if (rest.find("hant") != std::string::npos) return Locale::ZH_TW;
    // A script is found anywhere in the rest, but a region must be all of it: "hans_hk" gives
    // ZH_CN, "hk" alone ZH_TW.
    if (rest.find("hans") != std::string::npos) return Locale::ZH_CN;
    if (rest == "tw" || rest == "hk" || rest == "mo") return Locale::ZH_TW;
    return Locale::ZH_CN;
  }
  return Locale::EN_US;
}

}  // namespace tobble
