#pragma once

#include <string>

#include "shell/foundation/locale.h"

namespace tobble {

// The support mail's link and its parts.
namespace SupportMail {
inline constexpr const char* NEW_LINE_STRING = "\n";

// Builds the support mail link for the app's current language and hands it to the system's
// handler (the mail program). `displayid` is the player's contact id.
void CreateMail(const std::string& displayid);
// The link CreateMail opens, for the given language, model, system text and version.
std::string BuildMailLink(Locale language, const std::string& displayid, const std::string& model,
                          const std::string& os, const std::string& app_version);
// Percent-encoding of every byte but the unreserved characters, upper-case hexadecimal.
std::string EscapeDataString(const std::string& text);
// "iPhoneUnknown" reads "iPhone", "iPadUnknown" reads "iPad"; other names are kept.
std::string MailModelName(const std::string& model);
}  // namespace SupportMail

namespace EnumExtend {
// The support addresses are build settings: "supportMailJa", "supportMailZh", "supportMail".
std::string ToMail(Locale locale);
std::string ToStringSUBJECT(Locale locale);
std::string ToStringSupport1(Locale locale);
std::string ToStringSupport2(Locale locale);
std::string ToStringDevice(Locale locale);
std::string ToStringVersion(Locale locale);
std::string ToStringContactID(Locale locale);
}  // namespace EnumExtend

}  // namespace tobble
