// What each dialog says without its pictures (for screen readers), from the generated artwork:
// the network text for failures on the network's side, the start-up text for failures on this
// computer, in the dialog's language, with the code.
#include <gtest/gtest.h>

#include "dialog_fixture.h"
#include "platform/ui/accessible_text.h"
#include "shell/dialogs/error_code.h"

namespace tobble::testing {
namespace {

class DialogWordsTest : public DialogFixture,
                        public ::testing::WithParamInterface<std::pair<Locale, const char*>> {
 protected:
  // Expected texts come from the source tree by language tag, "ko-kr" giving
  // content/texts/ko-kr.json, so a rewording there needs no edit in this test.
  nlohmann::json Words(const std::string& locale) const {
    return nlohmann::json::parse(ReadFile(SourceDir() / "content/texts" / (locale + ".json")));
  }
};

struct WordsCase {
  DialogType type;
  int code;
  const char* layer;
  const char* words;  // the entry of the language's texts file
};

TEST_P(DialogWordsTest, EachDialogSaysItsTitleMessageCodeAndButtonInItsLanguage) {
  // The code can outweigh the dialog type when the words are chosen: Network with StartFailed says
  // the start-up text, while InitializeError 301 says the network one. Code 0 marks a dialog that
  // shows no code.
  const WordsCase cases[] = {
      {DialogType::Network, 52, "NetworkErrorDialog", "network"},
      {DialogType::Network, ErrorCode::VersionCheckUnreachable, "NetworkErrorDialog", "network"},
      {DialogType::Network, ErrorCode::StartFailed, "NetworkErrorDialog", "startup"},
      {DialogType::InitializeError, 200, "NetworkErrorDialog", "startup"},
      {DialogType::InitializeError, 207, "NetworkErrorDialog", "startup"},
      {DialogType::InitializeError, 300, "NetworkErrorDialog", "startup"},
      {DialogType::InitializeError, 301, "NetworkErrorDialog", "network"},  // offline
      {DialogType::InitializeError, 302, "NetworkErrorDialog", "startup"},
      {DialogType::InitializeError, 303, "NetworkErrorDialog", "startup"},
      {DialogType::Network, ErrorCode::RewardedAdNotReady, "NetworkErrorDialog", "network"},
      {DialogType::Maintenance, 0, "MaintenanceDialog", "maintenance"},
      {DialogType::Version, 0, "VersionUpDialog", "version"},
      {DialogType::NewLogin, 0, "NewLoginDialog", "newlogin"},
  };
  const auto& [locale, tag] = GetParam();
  // The scene is loaded once per language and all cases run on it in order, so the shared
  // NetworkErrorDialog layer also has to switch its words back and forth, as from 300 to 301 to
  // 302.
  LoadAndInit(locale);
  const nlohmann::json words = Words(tag);
  {
    for (const WordsCase& c : cases) {
      SCOPED_TRACE(std::string(tag) + " code " + std::to_string(c.code) + " " + c.words);
      dialogs().show(c.type, c.code);
      const AccessibleText said = DescribeCanvas(Get<Canvas>(c.layer));
      const auto lines = words.at(c.words).get<std::vector<std::string>>();
      // The first line of a texts entry is the title and must equal the accessible name exactly;
      // the remaining lines need only occur somewhere in the description.
      EXPECT_EQ(said.name, lines.at(0));
      for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_NE(said.description.find(lines[i]), std::string::npos) << said.description;
      const std::string code = DialogManager::FormatErrorCode(c.code);
      // With a code, such as 52 shown as 0052, the formatted text must be read out; with 0 even
      // the word ERROR must be absent, so no empty code is announced.
      if (c.code)
        EXPECT_NE(said.description.find(code), std::string::npos) << said.description;
      else
        EXPECT_EQ(said.description.find("ERROR"), std::string::npos) << said.description;
      // Fatal on a mismatch because the next lines index the first control. Its label sits under
      // the entry's name plus a suffix, for example "network_button".
      ASSERT_EQ(said.controls.size(), 1u);
      EXPECT_EQ(said.controls[0].label, words.at(std::string(c.words) + "_button"));
      EXPECT_TRUE(said.controls[0].isDefault);
      dialogs().hide();
    }
  }
}

// The start-up words do not stay on the shared layer: a network failure after a local one
// says the network's words again.
INSTANTIATE_TEST_SUITE_P(Languages, DialogWordsTest,
                         ::testing::Values(std::make_pair(Locale::EN_US, "en-us"),
                                           std::make_pair(Locale::KO_KR, "ko-kr"),
                                           std::make_pair(Locale::ZH_TW, "zh-tw"),
                                           std::make_pair(Locale::JA_JP, "ja-jp")),
                         [](const auto& info) {
                           // Test names may not contain the hyphen of "en-us", so only "en" is
                           // kept. Names must also be unique: a second tag starting with "zh"
                           // would clash.
                           return std::string(info.param.second).substr(0, 2);
                         });

// Kept apart from the parameterized fixture so that its test runs once, not once per language.
class SharedLayerWordsTest : public DialogFixture {};

TEST_F(SharedLayerWordsTest, TheSharedLayerTakesTheNetworkWordsBackAfterAStartUpFailure) {
  // No locale is passed, and the literals below are English, so this test depends on the fixture's
  // default language.
  LoadAndInit();
  dialogs().show(DialogType::InitializeError, ErrorCode::ListenerPortTaken);
  EXPECT_EQ(DescribeCanvas(Get<Canvas>("NetworkErrorDialog")).name, "The game could not start");
  dialogs().hide();
  dialogs().show(DialogType::Network, ErrorCode::OfflineAfterVersionCheck);
  EXPECT_EQ(DescribeCanvas(Get<Canvas>("NetworkErrorDialog")).name, "Can't connect");
}

}  // namespace
}  // namespace tobble::testing
