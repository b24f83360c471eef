/*
 * Checks the mailto link that opens a support mail: its address, its translated texts, the device
 * model it shows and its percent-encoding. Expected texts sit in one table of locales, and the
 * links are taken apart again by a strict decoder, so the tests compare readable text and reject
 * sloppy escapes at the same time. The addresses come from AppSettings, so a scoped set of
 * settings must be alive while a link is built. The last test runs the whole path, from the
 * language in GameData and a scripted device to the opened URL.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "platform/app_settings.h"
#include "platform/device.h"
#include "shell/dialogs/support_mail.h"
#include "shell/foundation/game_data.h"
#include "shell/foundation/register.h"

namespace tobble::testing {
namespace {

constexpr const char* kJa = "support-ja@mail.test";
constexpr const char* kZh = "support-zh@mail.test";
constexpr const char* kDefault = "support@mail.test";

// Gives Japanese and Chinese an address of their own; the remaining locales in the table below are
// expected to use the default one.
AppSettings MailSettings() {
  return AppSettings(
      nlohmann::json{{"supportMailJa", kJa}, {"supportMailZh", kZh}, {"supportMail", kDefault}});
}

// Turns one hex digit into its value, for example 'C' into 67 - 65 + 10 = 12, and gives -1 for
// anything else.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case digits are not allowed
}

// Decodes %XX escapes; fails the test on anything a strict encoder would not write.
std::string Decode(const std::string& encoded) {
  std::string out;
  for (size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '%') {
      // Both digits must lie inside the text. For "a%2" the '%' is at 1 and i + 2 is 3, the size,
      // so the failure is recorded and the loop stops before reading past the end.
      EXPECT_LE(i + 2, encoded.size() - 1) << "truncated escape in " << encoded;
      if (i + 2 >= encoded.size()) break;
      int hi = HexValue(encoded[i + 1]), lo = HexValue(encoded[i + 2]);
      EXPECT_GE(hi, 0) << encoded.substr(i, 3);
      EXPECT_GE(lo, 0) << encoded.substr(i, 3);
      // Puts the byte together from its digits: "%5B" gives 5 * 16 + 11 = 91, which is '['.
      // Characters of several bytes come back one byte at a time.
      out += static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own increment then steps past the last of them.
      i += 2;
      continue;
    }
    // The characters RFC 3986 calls unreserved. Anything else standing bare, such as a blank or a
    // '+', fails the test but is still copied, so the later comparison shows the whole text.
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    EXPECT_TRUE(unreserved) << "unescaped '" << c << "' in " << encoded;
    out += c;
  }
  return out;
}

// The address is kept exactly as it stands in the link, while subject and body are stored decoded.
struct MailLink {
  std::string address, subject, body;
};

// Cuts the link at its two fixed markers. In "mailto:x?subject=S&body=B" q is 8 and b is 18, so
// the subject starts at 17 with length 18 - 8 - 9 = 1 and the body starts at 24.
MailLink Split(const std::string& link) {
  MailLink m;
  const std::string scheme = "mailto:";
  // Searching backwards from position 0 can match at the very start only, so this is a prefix
  // test.
  EXPECT_EQ(link.rfind(scheme, 0), 0u) << link;
  auto q = link.find("?subject=");
  auto b = link.find("&body=");
  EXPECT_NE(q, std::string::npos) << link;
  EXPECT_NE(b, std::string::npos) << link;
  // Without both markers the positions are useless for substr, so an empty result is returned
  // after the failures above.
  if (q == std::string::npos || b == std::string::npos) return m;
  m.address = link.substr(scheme.size(), q - scheme.size());
  m.subject = Decode(link.substr(q + 9, b - q - 9));
  m.body = Decode(link.substr(b + 6));
  return m;
}

// One row of expected texts. The label becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores.
struct LocaleCase {
  const char* label;
  Locale locale;
  const char* address;
  const char* subject;
  const char* support1;
  const char* support2;
  const char* device;
  const char* os;
  const char* contact;
};

// Shared by the rows that are expected to show English: en, vi, none and out_of_range.
const char* kEnSupport2 =
    "[Please do not delete the information below as we will need it to check the issue.]";

// Blanks and full-width punctuation at the end of a text count, because the value is joined on
// directly. The last two rows pin the fallback: Locale::None and a number outside the table get
// the English texts and the default address.
const LocaleCase kLocales[] = {
    {"ja", Locale::JA_JP, kJa, "[お問い合わせ]Tobble", "[以下に具体的な症状等をご記入ください]",
     "[症状確認のため以下は削除しないでください]",
     "機種 :", "OSとバージョン :", "お問い合わせID : "},
    {"zh_tw", Locale::ZH_TW, kZh, "[遊戲諮詢]Tobble", "\uFF3B請在下面具體地寫上您遇到的問題\uFF3D",
     "\uFF3B為了確認您遇到的問題請勿刪除以下內容\uFF3D", "機種\uFF1A", "作業系統與版本\uFF1A",
     "遊戲諮詢ID\uFF1A"},
    {"en", Locale::EN_US, kDefault, "[Customer Support]Tobble",
     "[Describe the issue in detail below]", kEnSupport2, "Device:", "OS Version:", "Contact ID:"},
    {"vi", Locale::VI_VN, kDefault, "[Customer Support]Tobble",
     "[Describe the issue in detail below]", kEnSupport2, "Device:", "OS Version:", "Contact ID:"},
    {"zh_cn", Locale::ZH_CN, kZh, "[咨询]Tobble", "[请在下方输入具体状态]",
     "[请不要删除以下部分以检查状态]", "机器的种类:", "操作系统和版本:", "查询编号:"},
    {"ko", Locale::KO_KR, kDefault, "[문의] Tobble", "[이하에 구체적인 상황을 기입해 주세요]",
     "[상황 확인을 위해 이하 내용을 삭제하지 마세요]", "기종:", "OS 및 버전:", "문의 ID:"},
    {"none", Locale::None, kDefault, "[Customer Support]Tobble",
     "[Describe the issue in detail below]", kEnSupport2, "Device:", "OS Version:", "Contact ID:"},
    {"out_of_range", static_cast<Locale>(17), kDefault, "[Customer Support]Tobble",
     "[Describe the issue in detail below]", kEnSupport2, "Device:", "OS Version:", "Contact ID:"},
};

class SupportMailLocaleTest : public ::testing::TestWithParam<LocaleCase> {
 protected:
  // Set up before the test body runs and kept until it ends, since the address is looked up in
  // these settings.
  ScopedAppSettings settings_{MailSettings()};
};

// Compares the text functions one by one, so a wrong text is reported by itself before the link
// test mixes them together.
TEST_P(SupportMailLocaleTest, TextsOfTheLanguage) {
  const auto& c = GetParam();
  using namespace EnumExtend;
  EXPECT_EQ(ToMail(c.locale), c.address);
  EXPECT_EQ(ToStringSUBJECT(c.locale), c.subject);
  EXPECT_EQ(ToStringSupport1(c.locale), c.support1);
  EXPECT_EQ(ToStringSupport2(c.locale), c.support2);
  EXPECT_EQ(ToStringDevice(c.locale), c.device);
  EXPECT_EQ(ToStringVersion(c.locale), c.os);
  EXPECT_EQ(ToStringContactID(c.locale), c.contact);
}

TEST_P(SupportMailLocaleTest, LinkCarriesAddressSubjectAndBodyLines) {
  const auto& c = GetParam();
  std::string link =
      SupportMail::BuildMailLink(c.locale, "T-1234", "Pixel 7", "Android 14", "2.3.4");
  MailLink m = Split(link);
  EXPECT_EQ(m.address, c.address);
  EXPECT_EQ(m.subject, c.subject);
  // An empty line separates the two notes, and values follow their labels with nothing added: the
  // English body has "Device:Pixel 7" and "Contact ID:T-1234". The "App Ver.:" label is the same
  // in all rows.
  std::string expected = std::string(c.support1) + "\n\n" + c.support2 + "\n" + c.device +
                         "Pixel 7\n" + c.os + "Android 14\n" + c.contact + "T-1234\n" +
                         "App Ver.:2.3.4\n";
  EXPECT_EQ(m.body, expected);
}

// Names the tests by label instead of by index, so a failure tells which language is wrong.
INSTANTIATE_TEST_SUITE_P(Locales, SupportMailLocaleTest, ::testing::ValuesIn(kLocales),
                         [](const auto& info) { return std::string(info.param.label); });

// The blank is part of the label itself. The line breaks on both sides pin the complete line, so a
// second blank would fail.
TEST(SupportMailTest, JapaneseContactLineHasOneBlankBeforeTheId) {
  ScopedAppSettings settings(MailSettings());
  MailLink m = Split(SupportMail::BuildMailLink(Locale::JA_JP, "ABC", "m", "o", "1"));
  EXPECT_NE(m.body.find("\nお問い合わせID : ABC\n"), std::string::npos) << m.body;
}

// An empty id must not drop the line; the label stays and the version line follows at once.
TEST(SupportMailTest, MissingDisplayIdLeavesTheContactValueEmpty) {
  ScopedAppSettings settings(MailSettings());
  MailLink m = Split(SupportMail::BuildMailLink(Locale::EN_US, "", "m", "o", "1"));
  EXPECT_NE(m.body.find("\nContact ID:\nApp Ver.:1\n"), std::string::npos) << m.body;
}

// A name containing "iPhoneUnknown" or "iPadUnknown" is shown as the bare product name, whatever
// surrounds it. The iPhone wins when both occur, the match is case-sensitive, and other names pass
// unchanged.
TEST(SupportMailTest, ModelNameRule) {
  struct Case {
    const char* reported;
    const char* shown;
  } cases[] = {
      {"iPhoneUnknown", "iPhone"},
      {"Apple iPhoneUnknown (arm64)", "iPhone"},
      {"iPadUnknown", "iPad"},
      {"xx-iPadUnknown", "iPad"},
      {"iPhoneUnknown iPadUnknown", "iPhone"},
      {"iphoneunknown", "iphoneunknown"},
      {"IPADUNKNOWN", "IPADUNKNOWN"},
      {"iPhone14,2", "iPhone14,2"},
      {"", ""},
  };
  ScopedAppSettings settings(MailSettings());
  for (const auto& c : cases) {
    EXPECT_EQ(SupportMail::MailModelName(c.reported), c.shown) << c.reported;
    MailLink m = Split(SupportMail::BuildMailLink(Locale::EN_US, "id", c.reported, "os", "1"));
    // Including the next label closes the value on both sides, so a leftover such as "Unknown" or
    // "(arm64)" in the mail would fail.
    EXPECT_NE(m.body.find(std::string("\nDevice:") + c.shown + "\nOS Version:"), std::string::npos)
        << c.reported << " -> " << m.body;
  }
}

// Escaping works on UTF-8 bytes with upper-case digits: the two bytes C3 B1 become "%C3%B1" and
// the three-byte full-width colon becomes "%EF%BC%9A". A blank must be "%20", not '+'.
TEST(SupportMailTest, PercentEncodingKeepsOnlyUnreservedCharacters) {
  struct Case {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"\n", "%0A"},
      {"[x]", "%5Bx%5D"},
      {"!*'();:@&=+$,/?#", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23"},
      {"%", "%25"},
      {"\xC3\xB1", "%C3%B1"},
      {"：", "%EF%BC%9A"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SupportMail::EscapeDataString(c.text), c.encoded) << c.text;
}

TEST(SupportMailTest, OnlySubjectAndBodyAreEncoded) {
  // Only the default address is configured, which is the one English uses. Its '+' must reach the
  // link unescaped.
  AppSettings s(nlohmann::json{{"supportMail", "help+desk@mail.test"}});
  ScopedAppSettings settings(std::move(s));
  std::string link = SupportMail::BuildMailLink(Locale::EN_US, "a&b=c", "M", "O", "1");
  EXPECT_EQ(
      link.rfind("mailto:help+desk@mail.test?subject=%5BCustomer%20Support%5DTobble&body=", 0), 0u)
      << link;
  // The id's '&' and '=' must not end the body parameter early.
  EXPECT_EQ(link.find('&'), link.find("&body="));
  // Label, id and line end are encoded as one text: the colon gives %3A, '&' gives %26, '=' gives
  // %3D and the line break gives %0A.
  EXPECT_NE(link.find("Contact%20ID%3Aa%26b%3Dc%0A"), std::string::npos) << link;
}

// CreateMail reads the app's language and the device facts, and opens the link once.
TEST(SupportMailTest, CreateMailOpensTheLinkForTheAppLanguage) {
  ScopedAppSettings settings(MailSettings());
  ScriptedDevice device;
  device.model = "iPadUnknown";
  device.os = "iPadOS 17.1";
  device.version = "3.0.1";
  // The scripted device has to outlive this scope object; the URLs opened through it are read back
  // from the device below.
  ScopedDevice scoped_device(device);
  ComponentRegistry registry;
  // The types must be registered before the registry is moved into the engine, because the scene
  // names GameData by its type.
  RegisterFoundationComponents(registry);
  Engine engine(std::move(registry));
  engine.LoadSceneJson(
      nlohmann::json{
          {"name", "mail"},
          {"objects", {{{"name", "GameData"}, {"components", {{{"type", "GameData"}}}}}}}},
      "mail scene");
  // Possible only after the scene is loaded, since that is where GameData comes from.
  GameData::Require().SetLocale(Locale::ZH_TW);

  SupportMail::CreateMail("D-77");
  // Exactly one URL per call, and checked first because the next line indexes the list.
  ASSERT_EQ(device.openedUrls.size(), 1u);
  MailLink m = Split(device.openedUrls[0]);
  EXPECT_EQ(m.address, kZh);
  EXPECT_EQ(m.subject, "[遊戲諮詢]Tobble");
  EXPECT_NE(m.body.find("機種\uFF1AiPad\n作業系統與版本\uFF1AiPadOS 17.1\n遊戲諮詢ID\uFF1AD-77\n"
                        "App Ver.:3.0.1\n"),
            std::string::npos)
      << m.body;

  // The second call must read the language again; a remembered locale or link would still carry
  // the Chinese address.
  GameData::Require().SetLocale(Locale::KO_KR);
  SupportMail::CreateMail("D-77");
  ASSERT_EQ(device.openedUrls.size(), 2u);
  EXPECT_EQ(Split(device.openedUrls[1]).address, kDefault);
  EXPECT_EQ(Split(device.openedUrls[1]).subject, "[문의] Tobble");
}

}  // namespace
}  // namespace tobble::testing
