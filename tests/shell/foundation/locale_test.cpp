/*
 * Checks how a system language string is turned into one of the supported locales and into a
 * language tag. The two answers may differ: the locale falls back to English for an unsupported
 * language, while the tag keeps what was asked for.
 */
#include <gtest/gtest.h>

#include "shell/foundation/locale.h"

namespace tobble::testing {
namespace {

// One system string with its three expected results; tag is the name of the locale that was
// chosen.
struct LanguageCase {
  const char* system;
  Locale locale;
  const char* tag;
  const char* language;  // the tag of the language asked for, also one beyond the table
};

class LocaleTest : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LocaleTest, SystemLanguageMapsToLocaleAndTag) {
  auto c = GetParam();
  EXPECT_EQ(LocaleFromSystemLanguage(c.system), c.locale) << c.system;
  // Goes through the chosen locale, so an unsupported language gives "en-us" here even where the
  // next check expects its own tag.
  EXPECT_EQ(EnumExtend::ToName(LocaleFromSystemLanguage(c.system)), c.tag);
  EXPECT_EQ(LanguageTagFromSystemLanguage(c.system), c.language) << c.system;
}

// For Chinese the script outweighs the region: "zh-Hant-CN" is Traditional, as is "zh_HK", while a
// bare "zh" is Simplified. "fr_FR.UTF-8" loses its encoding and becomes "fr-fr" with the English
// locale. "en_GB" is folded into "en-us", and so are an empty string, garbage and "C".
INSTANTIATE_TEST_SUITE_P(
    Languages, LocaleTest,
    ::testing::Values(LanguageCase{"ja_JP.UTF-8", Locale::JA_JP, "ja-jp", "ja-jp"},
                      LanguageCase{"ko_KR.UTF-8", Locale::KO_KR, "ko-kr", "ko-kr"},
                      LanguageCase{"vi_VN", Locale::VI_VN, "vi-vn", "vi-vn"},
                      LanguageCase{"zh", Locale::ZH_CN, "zh-cn", "zh-cn"},
                      LanguageCase{"zh_CN.UTF-8", Locale::ZH_CN, "zh-cn", "zh-cn"},
                      LanguageCase{"zh-Hans", Locale::ZH_CN, "zh-cn", "zh-cn"},
                      LanguageCase{"zh_TW.UTF-8", Locale::ZH_TW, "zh-tw", "zh-tw"},
                      LanguageCase{"zh_HK", Locale::ZH_TW, "zh-tw", "zh-tw"},
                      LanguageCase{"zh-Hant-CN", Locale::ZH_TW, "zh-tw", "zh-tw"},
                      LanguageCase{"en_GB.UTF-8", Locale::EN_US, "en-us", "en-us"},
                      LanguageCase{"fr_FR.UTF-8", Locale::EN_US, "en-us", "fr-fr"},
                      LanguageCase{"", Locale::EN_US, "en-us", "en-us"},
                      LanguageCase{"@@garbage", Locale::EN_US, "en-us", "en-us"},
                      LanguageCase{"de", Locale::EN_US, "en-us", "de"},
                      LanguageCase{"pt-BR", Locale::EN_US, "en-us", "pt-br"},
                      LanguageCase{"C", Locale::EN_US, "en-us", "en-us"},
                      LanguageCase{"en_US.UTF-8", Locale::EN_US, "en-us", "en-us"}));

// Numbers that name no locale must still give a usable tag, because the tag is used to pick a
// folder of artwork.
TEST(LocaleNameTest, NoneAndOutOfRangeNumbersAreEnglish) {
  EXPECT_EQ(EnumExtend::ToName(Locale::None), "en-us");
  EXPECT_EQ(EnumExtend::ToName(static_cast<Locale>(9)), "en-us");
  EXPECT_EQ(EnumExtend::ToName(Locale::KO_KR), "ko-kr");
}

}  // namespace
}  // namespace tobble::testing
