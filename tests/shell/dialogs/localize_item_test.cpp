/*
 * Runs the shell's dialogs on real scene data and checks which localized pictures end up on their
 * titles and buttons. The tests load a scene for a locale, in some cases after editing its JSON or
 * swapping the artwork directory. They then read sprites back from Image and Button, or ask
 * LocalizeItem directly. Sprites are judged by the end of their file name, and the captured log
 * shows whether a picture failed to load. Where a test replaces the packaged artwork, the
 * replacement has to be in place before the scene is loaded.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "dialog_fixture.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/painter.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_fixture.h"
#include "shell/dialogs/localize_item.h"

namespace tobble {
namespace {

using testing::DialogFixture;
using testing::LogCapture;
using testing::PngPixels;
using testing::TempDir;
using testing::WriteFile;

// Pairs a dialog's object name in the scene with the stem of its picture files: "VersionUpDialog"
// with "version" stands for version_title.png and version_button.png in a language's folder.
const char* const kPictures[][2] = {{"VersionUpDialog", "version"},
                                    {"NetworkErrorDialog", "network"},
                                    {"MaintenanceDialog", "maintenance"},
                                    {"NewLoginDialog", "newlogin"}};

// The size test has to come first: with a tail longer than s the subtraction would wrap around to
// a huge position and compare would throw.
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The parameter is a Locale as a plain number, since Range counts in integers; the test casts it
// back.
class LocaleSpritesTest : public DialogFixture, public ::testing::WithParamInterface<int> {};

TEST_P(LocaleSpritesTest, InitPutsUpThePicturesOfTheAppsLanguageAtTheirOwnSize) {
  const Locale locale = static_cast<Locale>(GetParam());
  const std::string tag = EnumExtend::ToName(locale);
  LogCapture log;
  LoadAndInit(locale);
  for (const auto& [layer, picture] : kPictures) {
    const Image& title = Get<Image>(std::string(layer) + "/Title");
    const Image& button = Get<Button>(std::string(layer) + "/Button").image();
    // A missing sprite ends the test here, because the name and size checks below dereference both
    // pointers.
    ASSERT_NE(title.sprite(), nullptr) << layer;
    ASSERT_NE(button.sprite(), nullptr) << layer;
    EXPECT_TRUE(EndsWith(title.sprite()->name(),
                         "artwork/" + tag + "/" + std::string(picture) + "_title.png"))
        << title.sprite()->name();
    EXPECT_TRUE(EndsWith(button.sprite()->name(),
                         "artwork/" + tag + "/" + std::string(picture) + "_button.png"))
        << button.sprite()->name();
    // The rectangle must have taken over the sprite's own measurements, so a title keeps its
    // proportions even where languages have pictures of different sizes.
    EXPECT_FLOAT_EQ(title.rectTransform().width, static_cast<float>(title.sprite()->width()));
    EXPECT_FLOAT_EQ(title.rectTransform().height, static_cast<float>(title.sprite()->height()));
    EXPECT_FLOAT_EQ(button.rectTransform().width, static_cast<float>(button.sprite()->width()));
  }
  // A picture that cannot be loaded is logged with "Sprite:", as the broken artwork test below
  // relies on, so a zero count means nothing was replaced by a fallback.
  EXPECT_TRUE(log.Errors().empty());
  EXPECT_EQ(log.Count("Sprite:"), 0);
}

// Range leaves out its end, so the values 0 to 5 run, the same six that index the sprite lists in
// the next test.
INSTANTIATE_TEST_SUITE_P(EveryLocale, LocaleSpritesTest, ::testing::Range(0, 6));

// The position in the sprite list is the locale's number, so a picture added or moved in the scene
// would show the wrong language. Load without Init is enough, because the list itself is inspected
// and not what is on screen.
TEST_F(DialogFixture, SplashAndLoadingCarrySixPicturesInLocaleOrder) {
  Load(Locale::KO_KR);
  for (const char* name : {"SplashCanvas", "LoadCanvas"}) {
    auto* item = engine.Find(name)->GetComponent<LocalizeItem>();
    ASSERT_NE(item, nullptr) << name;
    // Checked before the loop, which indexes the list up to 5 without a bounds check of its own.
    ASSERT_EQ(item->ImageSprites().size(), 6u) << name;
    for (int i = 0; i < 6; ++i)
      EXPECT_NE(item->ImageSprites()[i].file().string().find(
                    "/" + EnumExtend::ToName(static_cast<Locale>(i)) + "/"),
                std::string::npos)
          << item->ImageSprites()[i].file();
    ASSERT_NE(item->GetImage(), nullptr);
    // Index 5 is the last of six, so this also proves that the final entry can really be turned
    // into a sprite.
    ASSERT_NE(item->GetImageSprite(5), nullptr) << name;
  }
}

class LocalizeItemTest : public DialogFixture {};

// Covers a LocalizeItem with no settings and one whose list is shorter than the number of locales.
// Both must answer with null instead of failing.
TEST_F(LocalizeItemTest, EmptyListsUnsetElementsAndIndexesPastTheEnd) {
  // The callback edits the scene's object list before the objects are built from it, so Bare and
  // Short can be looked up by name afterwards.
  Load(Locale::EN_US, [](nlohmann::json& objects) {
    objects.push_back({{"name", "Bare"}, {"components", {{{"type", "LocalizeItem"}}}}});
    objects.push_back(
        {{"name", "Short"},
         {"components",
          {{{"type", "LocalizeItem"},
            {"setImagesSprites", {"artwork/ja-jp/splash.png", "artwork/zh-tw/splash.png"}}}}}});
  });
  const auto& bare = Get<LocalizeItem>("Bare");
  EXPECT_EQ(bare.GetImage(), nullptr);
  EXPECT_EQ(bare.GetButton(), nullptr);
  EXPECT_EQ(bare.GetText(), nullptr);
  EXPECT_EQ(bare.GetImageSprite(2), nullptr);
  EXPECT_EQ(bare.GetButtonSprite(0), nullptr);
  const auto& shorter = Get<LocalizeItem>("Short");
  EXPECT_NE(shorter.GetImageSprite(1), nullptr);
  // Captured from here on, so the two lines counted below come from the indexes 2 and -1 on Short
  // and not from the earlier lookups on Bare.
  LogCapture log;
  // Short holds two pictures, at indexes 0 and 1, which makes 2 the first index past the end.
  EXPECT_EQ(shorter.GetImageSprite(2), nullptr);
  EXPECT_EQ(shorter.GetImageSprite(-1), nullptr);
  EXPECT_EQ(log.Count("out of range"), 2);
}

// The item outlives the button it refers to. It has to notice the destruction and give null rather
// than a pointer to a dead object.
TEST_F(LocalizeItemTest, DestroyedElementGivesNone) {
  Load();
  auto& item = Get<LocalizeItem>("VersionUpDialog");
  ASSERT_NE(item.GetButton(), nullptr);
  // No tick follows, so the lookup must give null right after Destroy, not just from the next
  // frame on.
  engine.Destroy(*engine.Find("VersionUpDialog/Button"));
  EXPECT_EQ(item.GetButton(), nullptr);
  // The image belongs to another object, and losing the button must not take it along.
  EXPECT_NE(item.GetImage(), nullptr);
}

TEST_F(LocalizeItemTest, NamingAnObjectThatIsNotThereFailsTheLoadNamingIt) {
  try {
    Load(Locale::EN_US, [](nlohmann::json& objects) {
      objects.push_back(
          {{"name", "Odd"}, {"components", {{{"type", "LocalizeItem"}, {"button", "Nope"}}}}});
    });
    // Reached only when Load throws nothing, which would otherwise let the test pass silently.
    ADD_FAILURE() << "loaded";
  } catch (const ConfigError& e) {
    // The message has to carry both names: the object that was not found and the one whose setting
    // asked for it.
    EXPECT_NE(std::string(e.what()).find("'Nope'"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("'Odd'"), std::string::npos) << e.what();
  }
}

// Artwork broken for one language: the dialog must still come up and close.
class BrokenArtworkTest : public DialogFixture {
 protected:
  // Damages a private copy of the artwork, so the pictures in the build directory stay intact for
  // the other tests.
  BrokenArtworkTest() {
    std::filesystem::copy(testing::BinaryDir() / "packaged" / "artwork", packaged / "artwork",
                          std::filesystem::copy_options::recursive);
    // Two kinds of damage: the title is gone, while the button exists but cannot be decoded. Its
    // @2x variant is spoiled too, so no readable button picture is left at either scale.
    std::filesystem::remove(packaged / "artwork/ko-kr/network_title.png");
    WriteFile(packaged / "artwork/ko-kr/network_button.png", "\x89PNG but nothing else");
    WriteFile(packaged / "artwork/ko-kr/network_button@2x.png", "\x89PNG but nothing else");
    AppPaths paths = AppPaths::Current();
    paths.packaged = packaged.path();
    broken_paths_.emplace(paths);
  }
  // Declared before the path override and therefore destroyed after it, so the paths never point
  // at a directory that has already been removed.
  TempDir packaged;
  // Optional because the override can be built only in the constructor body, once the directory
  // has been filled.
  std::optional<ScopedAppPaths> broken_paths_;
};

TEST_F(BrokenArtworkTest, OneLinePerBadFileAndTheDialogStillWorks) {
  LogCapture log;
  LoadAndInit(Locale::KO_KR);
  const auto lines = log.Lines();
  // Three files are bad but two lines are expected, one for the title and one for the button; the
  // broken @2x variant adds no line of its own.
  ASSERT_EQ(log.Count("Sprite:"), 2) << ::testing::PrintToString(lines);
  EXPECT_EQ(log.Count("ko-kr/network_title.png"), 1);
  EXPECT_EQ(log.Count("ko-kr/network_button.png"), 1);

  dialogs().show(DialogType::Network, 52);
  EXPECT_EQ(DialogLayersShown(), std::vector<std::string>{"NetworkErrorDialog"});
  EXPECT_EQ(dialogs().CodeLabel(), DialogManager::FormatErrorCode(52));
  // Drawn: backdrop, the plain panel in place of the card, the label on it.
  ASSERT_TRUE(RenderSceneToPng(engine, packaged / "shot.png"));
  PngPixels shot(packaged / "shot.png");
  const PixelRect label = ScreenRectOf(Get<RectTransform>("NetworkErrorDialog/ErrorCode"));
  EXPECT_LT(shot.Red(5, 5), 200);      // the dim backdrop over white
  EXPECT_GT(shot.Red(480, 200), 240);  // the panel
  // More than 50 dark pixels inside the label's rectangle show that the error code was really
  // drawn on the bright panel.
  EXPECT_GT(shot.DarkPixels(static_cast<int>(label.left), static_cast<int>(label.top),
                            static_cast<int>(label.width), static_cast<int>(label.height), 160),
            50);
  // The button keeps its scene size and still closes the dialog.
  const PixelRect button = ScreenRectOf(Get<RectTransform>("NetworkErrorDialog/Button"));
  EXPECT_GT(button.width, 0);
  // Presses the middle of the button, found as left or top plus half the size, so the hit does not
  // depend on the layout's exact coordinates.
  EXPECT_TRUE(presenter.PressAt(button.left + button.width / 2, button.top + button.height / 2));
  EXPECT_FALSE(dialogs().IsShown());
  EXPECT_EQ(boot.reloads, 1);
}

// Uses the same damaged directory with another locale: bad files in ko-kr must neither be logged
// nor leave a gap when Japanese is shown.
TEST_F(BrokenArtworkTest, OtherLanguagesAreUntouched) {
  LogCapture log;
  LoadAndInit(Locale::JA_JP);
  EXPECT_EQ(log.Count("Sprite:"), 0);
  EXPECT_NE(Get<Image>("NetworkErrorDialog/Title").sprite(), nullptr);
}

// Languages as data: a language beyond the Locale table with pictures of its own, one without,
// and a language of the table whose texts the brand left out.
class LanguageArtworkTest : public DialogFixture {
 protected:
  LanguageArtworkTest() {
    namespace fs = std::filesystem;
    fs::copy(testing::BinaryDir() / "packaged" / "artwork", packaged / "artwork",
             fs::copy_options::recursive);
    // The fr-fr pictures are copies of the Japanese ones; that is enough, because the test
    // compares paths and not what the pictures show.
    fs::copy(packaged / "artwork/ja-jp", packaged / "artwork/fr-fr", fs::copy_options::recursive);
    fs::remove_all(packaged / "artwork/vi-vn");
    AppPaths paths = AppPaths::Current();
    paths.packaged = packaged.path();
    paths_.emplace(paths);
  }
  TempDir packaged;
  std::optional<ScopedAppPaths> paths_;
};

TEST_F(LanguageArtworkTest, EachLanguageShowsItsOwnFolderOrTheEnglishOne) {
  struct Case {
    Locale locale;
    const char* language;
    const char* folder;
  };
  // French has a folder but no Locale, so its tag decides. German has neither and gets en-us.
  // Vietnamese has a Locale but its folder was removed, so it gets en-us as well. Korean is the
  // ordinary case.
  for (const Case& c :
       {Case{Locale::EN_US, "fr-fr", "fr-fr"}, Case{Locale::EN_US, "de", "en-us"},
        Case{Locale::VI_VN, "vi-vn", "en-us"}, Case{Locale::KO_KR, "ko-kr", "ko-kr"}}) {
    // A fresh capture for each case, so the counts at the end belong to this language alone.
    LogCapture log;
    Load(c.locale);
    // The language is set between loading and Init, because Init puts up the pictures; that is why
    // LoadAndInit is not used here.
    GameData::Require().SetLanguage(c.language, c.locale);
    dialogs().Init();
    for (const auto& [layer, picture] : kPictures) {
      const Image& title = Get<Image>(std::string(layer) + "/Title");
      const Image& button = Get<Button>(std::string(layer) + "/Button").image();
      ASSERT_NE(title.sprite(), nullptr) << c.language << " " << layer;
      ASSERT_NE(button.sprite(), nullptr) << c.language << " " << layer;
      EXPECT_TRUE(EndsWith(title.sprite()->name(),
                           std::string("artwork/") + c.folder + "/" + picture + "_title.png"))
          << c.language << ": " << title.sprite()->name();
      EXPECT_TRUE(EndsWith(button.sprite()->name(),
                           std::string("artwork/") + c.folder + "/" + picture + "_button.png"))
          << c.language << ": " << button.sprite()->name();
    }
    // Falling back to the English folder is normal behaviour and must not leave a line in the log.
    EXPECT_EQ(log.Count("Sprite:"), 0) << c.language;
    EXPECT_EQ(log.Count("LocalizeItem"), 0) << c.language;
  }
}

}  // namespace
}  // namespace tobble
