/*
 * Exercises the dialog preview from parsing its request to ending the run. The parse tests call
 * DialogPreview directly; the scene tests put a request into the settings with Ask, load the
 * shipped dialog scene plus one probe service into previewEngine, and tick it. The options have to
 * be set before LoadSceneJson, because a bad request already fails the load. Outcomes are read
 * from the DialogManager instance, the fixture's presenter and the probe's static start counter.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "dialog_fixture.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_fixture.h"
#include "shell/dialogs/internal/dialog_preview.h"

namespace tobble {
namespace {

using testing::DialogFixture;
using testing::PngPixels;
using testing::TempDir;

TEST(DialogPreviewParseTest, KindCodeAndUrl) {
  struct Case {
    const char* text;
    DialogType type;
    int code;
    const char* url;
  };
  // The kind matches in any letter case and a missing code reads as 0. Only the first two colons
  // separate fields, so the URL keeps its own colons, port and query.
  const Case cases[] = {
      {"Network:52", DialogType::Network, 52, ""},
      {"initializeerror:300", DialogType::InitializeError, 300, ""},
      {"Version", DialogType::Version, 0, ""},
      {"NEWLOGIN:0", DialogType::NewLogin, 0, ""},
      {"WebView:0:http://127.0.0.1:9/hp/index.html?p=1", DialogType::WebView, 0,
       "http://127.0.0.1:9/hp/index.html?p=1"},
  };
  for (const auto& c : cases) {
    const auto r = DialogPreview::ParseRequest(c.text);
    EXPECT_EQ(r.type, c.type) << c.text;
    EXPECT_EQ(r.code, c.code) << c.text;
    EXPECT_EQ(r.url, c.url) << c.text;
  }
  // A colon after the kind demands a whole non-negative number: "Version" alone parses, but
  // "Network:" and "Network:5x" throw.
  for (const char* bad : {"Nope:1", "Network:abc", "Network:", "Network:-3", "Network:5x", ""})
    EXPECT_THROW(DialogPreview::ParseRequest(bad), ConfigError) << bad;
}

TEST(DialogPreviewParseTest, LocaleTags) {
  // Casting 0 to 5 relies on Locale being numbered without gaps from 0; a locale added at the end
  // is not covered until the bound grows.
  for (int i = 0; i < 6; ++i) {
    const Locale l = static_cast<Locale>(i);
    EXPECT_EQ(DialogPreview::ParseLocale(EnumExtend::ToName(l)), l);
  }
  EXPECT_EQ(DialogPreview::ParseLocale("KO-KR"), Locale::KO_KR);
  EXPECT_THROW(DialogPreview::ParseLocale("fr-fr"), ConfigError);
}

// Stands for any service of the app that must not run while a dialog is previewed.
class ServiceProbe : public ComponentOf<ServiceProbe> {
 public:
  static constexpr const char* kTypeName = "ServiceProbe";
  static inline int starts = 0;
  void Start() override { ++starts; }
};

class DialogPreviewTest : public DialogFixture {
 protected:
  void LoadWithService() {
    ServiceProbe::starts = 0;
    engine.LoadSceneJson(Scene(), "preview scene");
  }
  nlohmann::json Scene() {
    nlohmann::json scene = testing::ShippedDialogScene();
    scene["objects"].push_back(
        {{"name", "SomeService"}, {"components", {{{"type", "ServiceProbe"}}}}});
    return scene;
  }
  // Static because it runs in previewEngine's member initializer. Without the extra registration
  // the "ServiceProbe" entry that Scene appends would have no matching component type.
  static ComponentRegistry Registry() {
    ComponentRegistry r = testing::DialogRegistry();
    r.Register<ServiceProbe>();
    return r;
  }
  // An empty png asks for no screenshot, which leaves the preview running until its button is
  // pressed.
  void Ask(const std::string& dialog, const std::string& locale, const std::string& png) {
    AppOptions& o = settings_.get().MutableOptions();
    o.show_dialog = dialog;
    o.locale = locale;
    o.screenshot = png;
    o.headless = true;
  }
  Engine previewEngine{Registry()};
  TempDir dir;
};

TEST_F(DialogPreviewTest, ShowsTheDialogInTheLanguageAndSuspendsTheServices) {
  Ask("NewLogin:0", "vi-vn", (dir / "preview.png").string());
  // The counter is static and outlives each test, so it is cleared before the load that is
  // measured.
  ServiceProbe::starts = 0;
  previewEngine.LoadSceneJson(Scene(), "preview scene");
  for (int i = 0; i < 3 && !previewEngine.QuitRequested(); ++i) previewEngine.Tick(1.0 / 30);
  EXPECT_EQ(ServiceProbe::starts, 0);
  EXPECT_EQ(previewEngine.Find("SomeService"), nullptr);  // inactive objects are not found
  ASSERT_TRUE(DialogManager::Instance().IsShown());
  EXPECT_EQ(DialogManager::Instance().ShownType(), DialogType::NewLogin);
  EXPECT_EQ(presenter.ShownLayers(), std::vector<std::string>{"NewLoginDialog"});
  const auto& title = *previewEngine.Find("NewLoginDialog/Title")->GetComponent<Image>();
  ASSERT_NE(title.sprite(), nullptr);
  EXPECT_NE(title.sprite()->name().find("artwork/vi-vn/newlogin_title.png"), std::string::npos);
  // The screenshot is written and the run ends.
  EXPECT_TRUE(previewEngine.QuitRequested());
  PngPixels shot(dir / "preview.png");
  ASSERT_TRUE(shot.ok());
  EXPECT_EQ(shot.width(), 960);
  // A pixel near the corner lies outside the card, so a value below 200 shows the dimmed backdrop
  // and not a blank light image.
  EXPECT_LT(shot.Red(5, 5), 200);
}

TEST_F(DialogPreviewTest, TheDialogsButtonEndsThePreview) {
  Ask("Network:52", "", "");
  previewEngine.LoadSceneJson(Scene(), "preview scene");
  previewEngine.Tick(1.0 / 30);
  ASSERT_EQ(DialogManager::Instance().ShownCode(), 52);
  EXPECT_FALSE(previewEngine.QuitRequested());
  const PixelRect button =
      ScreenRectOf(*previewEngine.Find("NetworkErrorDialog/Button")->GetComponent<RectTransform>());
  EXPECT_TRUE(presenter.PressAt(button.left + button.width / 2, button.top + button.height / 2));
  EXPECT_TRUE(previewEngine.QuitRequested());
  EXPECT_EQ(boot.reloads, 0);  // the preview answered, not the app's orchestrator
}

TEST_F(DialogPreviewTest, WithoutTheOptionItDoesNothing) {
  ServiceProbe::starts = 0;
  previewEngine.LoadSceneJson(Scene(), "preview scene");
  previewEngine.Tick(1.0 / 30);
  // The counterpart of the suspended case: the same probe in the same scene does start here, so a
  // count of 0 there comes from the preview.
  EXPECT_EQ(ServiceProbe::starts, 1);
  EXPECT_FALSE(DialogManager::Instance().IsShown());
  EXPECT_TRUE(DialogLayersShown().empty());
}

TEST_F(DialogPreviewTest, BadRequestStopsTheLoadWithAClearError) {
  Ask("Sideways:1", "", "");
  try {
    previewEngine.LoadSceneJson(Scene(), "preview scene");
    // Reached only if the load did not throw. It records a failure without throwing, so the catch
    // below cannot swallow it.
    ADD_FAILURE() << "loaded";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("Sideways"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tobble
