/*
 * Composes a support mail as a "mailto:" link in the app's language and has the device open it.
 * CreateMail collects the language, model, system and version; BuildMailLink joins them with the
 * table texts and encodes the result. The ToString functions share one lookup by the Locale's
 * number, while the address comes from the settings. BuildMailLink opens nothing, but through
 * ToMail it still depends on the current AppSettings.
 */
#include "shell/dialogs/support_mail.h"

#include <array>

#include "base/brand.h"
#include "platform/app_settings.h"
#include "platform/device.h"
#include "shell/foundation/game_data.h"

namespace tobble {
namespace {

// Texts indexed by Locale (JA_JP, ZH_TW, EN_US, VI_VN, ZH_CN, KO_KR); anything past the table
// takes the English default.
using Texts = std::array<const char*, 6>;

// Callers pass entry 2, the English text, as `fallback`. The tables hold 0 to 5, so a locale
// numbered 6 gets the English text instead of a read past the end.
std::string Pick(const Texts& texts, Locale locale, const char* fallback) {
  auto i = static_cast<int>(locale);
  if (i < 0 || i >= static_cast<int>(texts.size())) return fallback;
  return texts[static_cast<size_t>(i)];
}

// The subject's lead-in; the brand's name follows it.
constexpr Texts kSubject = {"[お問い合わせ]",     "[遊戲諮詢]", "[Customer Support]",
                            "[Customer Support]", "[咨询]",     "[문의] "};
constexpr Texts kSupport1 = {"[以下に具体的な症状等をご記入ください]",
                             "［請在下面具體地寫上您遇到的問題］",
                             "[Describe the issue in detail below]",
                             "[Describe the issue in detail below]",
                             "[请在下方输入具体状态]",
                             "[이하에 구체적인 상황을 기입해 주세요]"};
constexpr Texts kSupport2 = {
    "[症状確認のため以下は削除しないでください]",
    "［為了確認您遇到的問題請勿刪除以下內容］",
    "[Please do not delete the information below as we will need it to check the issue.]",
    "[Please do not delete the information below as we will need it to check the issue.]",
    "[请不要删除以下部分以检查状态]",
    "[상황 확인을 위해 이하 내용을 삭제하지 마세요]"};
// The value is appended straight after the label, so any space between them belongs in the table:
// "Device:" and "iPad" give "Device:iPad".
constexpr Texts kDevice = {"機種 :", "機種：", "Device:", "Device:", "机器的种类:", "기종:"};
constexpr Texts kVersion = {"OSとバージョン :", "作業系統與版本：", "OS Version:",
                            "OS Version:",      "操作系统和版本:",  "OS 및 버전:"};
constexpr Texts kContactID = {
    "お問い合わせID : ", "遊戲諮詢ID：", "Contact ID:", "Contact ID:", "查询编号:", "문의 ID:"};

}  // namespace

namespace EnumExtend {

std::string ToMail(Locale locale) {
  const auto& settings = AppSettings::Current();
  // Both Chinese locales share one address; the default serves English, Vietnamese, Korean and any
  // language beyond the table.
  switch (locale) {
    case Locale::JA_JP:
      return settings.GetString("supportMailJa");
    case Locale::ZH_TW:
    case Locale::ZH_CN:
      return settings.GetString("supportMailZh");
    default:
      return settings.GetString("supportMail");
  }
}

// No space is put before the brand's name; the Korean entry brings its own.
std::string ToStringSUBJECT(Locale locale) {
  return Pick(kSubject, locale, kSubject[2]) + brand::kName;
}
std::string ToStringSupport1(Locale locale) {
  return Pick(kSupport1, locale, kSupport1[2]);
}
std::string ToStringSupport2(Locale locale) {
  return Pick(kSupport2, locale, kSupport2[2]);
}
std::string ToStringDevice(Locale locale) {
  return Pick(kDevice, locale, kDevice[2]);
}
std::string ToStringVersion(Locale locale) {
  return Pick(kVersion, locale, kVersion[2]);
}
std::string ToStringContactID(Locale locale) {
  return Pick(kContactID, locale, kContactID[2]);
}

}  // namespace EnumExtend

namespace SupportMail {

std::string EscapeDataString(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Each byte becomes at most three characters, so this covers the worst case and the string does
  // not have to grow in the loop.
  out.reserve(text.size() * 3);
  // The bytes must be unsigned: where char is signed, those of the Japanese, Chinese and Korean
  // texts would be negative and index before the start of kHex.
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: a line break, 0x0A, becomes "%0A", and a space, 0x20, becomes "%20" and
      // not "+".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Matches anywhere in the name and replaces all of it, so nothing around the match is kept.
std::string MailModelName(const std::string& model) {
  if (model.find("iPhoneUnknown") != std::string::npos) return "iPhone";
  if (model.find("iPadUnknown") != std::string::npos) return "iPad";
  return model;
}

std::string BuildMailLink(Locale language, const std::string& displayid, const std::string& model,
                          const std::string& os, const std::string& app_version) {
  using namespace EnumExtend;
  const std::string nl = NEW_LINE_STRING;
  std::string subject = ToStringSUBJECT(language);
  // The second line break leaves an empty line between the request to describe the problem and the
  // data below it.
  std::string body = ToStringSupport1(language) + nl + nl;
  body += ToStringSupport2(language) + nl;
  body += ToStringDevice(language) + MailModelName(model) + nl;
  body += ToStringVersion(language) + os + nl;
  body += ToStringContactID(language) + displayid + nl;
  body += "App Ver.:" + app_version + nl;
  // Encoding comes last and once, over each finished text: an "&" in a value becomes "%26" and
  // cannot end the body early, while encoding the parts beforehand would turn their "%" into
  // "%25". The address goes in as the settings give it, so it must already be fit for a link.
  return "mailto:" + ToMail(language) + "?subject=" + EscapeDataString(subject) +
         "&body=" + EscapeDataString(body);
}

void CreateMail(const std::string& displayid) {
  Device& device = Device::Current();
  // The language is the one the app is set to, which may differ from the device's.
  std::string link = BuildMailLink(GameData::Require().locale(), displayid, device.DeviceModel(),
                                   device.OperatingSystem(), device.AppVersion());
  device.OpenURL(link);
}

}  // namespace SupportMail
}  // namespace tobble
