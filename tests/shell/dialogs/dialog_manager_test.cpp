/*
 * Exercises DialogManager from Init through show and hide, mostly on the shipped layers. The tests
 * observe it from outside: which layers the presenter shows, what the recording boot and device
 * were asked to do, which lines reach the log, and the margins given to the web view. Init has to
 * come before the first show, and a shown dialog has to be hidden before another is accepted, so
 * loops over several dialogs hide at the end of each round. Label and margin arithmetic are also
 * checked directly through static functions, without a scene.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "dialog_fixture.h"
#include "platform/ui/canvas.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/text.h"
#include "shell/dialogs/dialog_web_view.h"

namespace tobble {
namespace {

using testing::DialogFixture;
using testing::LogCapture;

// Written as its three UTF-8 bytes, so the expectation does not depend on the encoding the source
// is read in.
const std::string kColon = "\xEF\xBC\x9A";  // U+FF1A

// Zero means no code and gives an empty label. Other codes are padded with zeros to four digits,
// so 7 becomes 0007, while longer ones such as 12345 are kept whole.
TEST(ErrorCodeLabelTest, FullWidthColonAndAtLeastFourDigits) {
  const std::pair<int, std::string> cases[] = {
      {0, ""},
      {1, "ERROR" + kColon + "0001"},
      {7, "ERROR" + kColon + "0007"},
      {50, "ERROR" + kColon + "0050"},
      {302, "ERROR" + kColon + "0302"},
      {1401, "ERROR" + kColon + "1401"},
      {12345, "ERROR" + kColon + "12345"},
      {2000000000, "ERROR" + kColon + "2000000000"},
  };
  for (const auto& [code, want] : cases)
    EXPECT_EQ(DialogManager::FormatErrorCode(code), want) << code;
  // The ASCII colon must not appear in the label.
  EXPECT_EQ(DialogManager::FormatErrorCode(1).find(':'), std::string::npos);
}

class DialogManagerTest : public DialogFixture {};

TEST_F(DialogManagerTest, InitHidesEveryLayerAndStartsIdle) {
  Load();
  // The layers are switched on first, so that Init has something to hide and the check below
  // cannot pass merely because they were off in the scene.
  for (const char* layer : {"VersionUpDialog", "NetworkErrorDialog", "MaintenanceDialog",
                            "NewLoginDialog", "WebViewDialog"})
    Get<Canvas>(layer).SetEnabled(true);
  dialogs().Init();
  EXPECT_TRUE(DialogLayersShown().empty());
  EXPECT_FALSE(dialogs().IsShown());
  EXPECT_EQ(dialogs().dialog().type, DialogType::Network);
  EXPECT_NE(dialogs().dialogWebView(), nullptr);
}

TEST_F(DialogManagerTest, LabelOnTheNetworkLayerShowsTheCode) {
  LoadAndInit();
  // Code 0 also belongs here: the label must then be empty while the dialog is shown.
  for (int code : {0, 7, 52, 12345}) {
    dialogs().show(DialogType::Network, code);
    EXPECT_EQ(Get<Text>("NetworkErrorDialog/ErrorCode").text(),
              DialogManager::FormatErrorCode(code));
    EXPECT_EQ(dialogs().CodeLabel(), DialogManager::FormatErrorCode(code));
    EXPECT_EQ(dialogs().ShownCode(), code);
    dialogs().hide();
  }
}

TEST_F(DialogManagerTest, ACodelessDialogClearsTheLastCode) {
  LoadAndInit();
  // InitializeError appears on the network layer and leaves code 300 in its label. The web view
  // dialog that follows has no code and must not keep that one.
  dialogs().show(DialogType::InitializeError, 300);
  dialogs().hide();
  dialogs().show(DialogType::WebView, 0, "http://127.0.0.1:9/page.html");
  EXPECT_EQ(dialogs().CodeLabel(), "");
}

// A boot gate asks for its dialog every frame while one is shown: the refusal is said once per
// kind asked for, and again only after that dialog has closed.
TEST_F(DialogManagerTest, SecondDialogIsRefusedOncePerKindAndTheFirstStays) {
  LoadAndInit();
  dialogs().show(DialogType::Network, 1);
  LogCapture log;
  // Ninety refused requests must give one line. The refused code 52 must not replace the shown
  // code 1 either, which is checked further down.
  for (int frame = 0; frame < 90; ++frame) dialogs().show(DialogType::Network, 52);
  EXPECT_EQ(log.Count("Already Called Dialog."), 1);
  for (int frame = 0; frame < 5; ++frame) dialogs().show(DialogType::Maintenance, 0);
  EXPECT_EQ(log.Count("Already Called Dialog."), 2) << "a second kind is said once too";
  EXPECT_EQ(dialogs().ShownType(), DialogType::Network);
  EXPECT_EQ(dialogs().ShownCode(), 1);
  EXPECT_EQ(dialogs().CodeLabel(), "ERROR" + kColon + "0001");
  EXPECT_EQ(DialogLayersShown(), std::vector<std::string>{"NetworkErrorDialog"});

  dialogs().hide();
  dialogs().show(DialogType::NewLogin, 0);
  // Network was already refused once before the close. The count rises from 2 to 3 only if hide
  // clears the memory of refused kinds.
  for (int frame = 0; frame < 5; ++frame) dialogs().show(DialogType::Network, 52);
  EXPECT_EQ(log.Count("Already Called Dialog."), 3) << "the next dialog's refusals are said anew";
}

// Each dialog shown is one log line with its kind, code and cause; the error kinds at E. A
// refused second dialog leaves none.
TEST_F(DialogManagerTest, EachDialogShownIsOneLogLineWithKindCodeAndCause) {
  LoadAndInit();
  // `line` is the full expected text: the kind, then the code padded to four digits or "no code"
  // for 0, then the cause or a placeholder when it is empty, and last the address in brackets if
  // there is one.
  const struct {
    DialogType type;
    int code;
    std::string url, cause, line;
    bool error;
  } cases[] = {
      {DialogType::Network, 50, "", "GET http://h/v2/api/appversion/android: connection error: x",
       "Dialog : Network, code 0050: GET http://h/v2/api/appversion/android: connection error: x",
       true},
      {DialogType::InitializeError, 203, "", "manifest request failed",
       "Dialog : InitializeError, code 0203: manifest request failed", true},
      {DialogType::Maintenance, 0, "", "GET http://h/v2/api/login: HTTP 503",
       "Dialog : Maintenance, no code: GET http://h/v2/api/login: HTTP 503", false},
      {DialogType::WebView, 0, "http://127.0.0.1:9/terms.html", "",
       "Dialog : WebView, no code: (no cause given) [http://127.0.0.1:9/terms.html]", false},
  };
  for (const auto& c : cases) {
    LogCapture log;
    dialogs().show(c.type, c.code, c.url, c.cause);
    // Asked for while the first is still up. It must add no second "Dialog : " line, and since the
    // errors are compared as a whole list, its refusal must not be logged as an error.
    dialogs().show(DialogType::Network, 52, "", "refused while another is up");
    EXPECT_EQ(log.Count("Dialog : "), 1) << c.line;
    EXPECT_TRUE(log.Contains(c.line)) << ::testing::PrintToString(log.Lines());
    EXPECT_EQ(log.Errors(),
              c.error ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    dialogs().hide();
  }
}

TEST_F(DialogManagerTest, HideTwiceOnlyLogsTheSecondTime) {
  LoadAndInit();
  dialogs().show(DialogType::Network, 52);
  dialogs().hide();
  // Capturing starts after the first hide, so the list holds just what the second one writes.
  LogCapture log;
  dialogs().hide();
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Dialog isn't Shown."});
  // The single reload comes from the first hide; the second must not run the closing action again.
  EXPECT_EQ(boot.reloads, 1);
}

TEST_F(DialogManagerTest, HideWithNothingShownDoesNothingElse) {
  LoadAndInit();
  LogCapture log;
  dialogs().hide();
  EXPECT_EQ(log.Count("Dialog isn't Shown."), 1);
  // The counters only ever go up, so a sum of zero means that none of the three actions ran.
  EXPECT_EQ(boot.reloads + boot.newLogins + device.quitCalls, 0);
}

TEST_F(DialogManagerTest, UnknownKindIsRefusedWithoutBlockingLaterDialogs) {
  LoadAndInit();
  LogCapture log;
  // A value outside the known kinds. If show marked a dialog as displayed before checking the
  // kind, the Network dialog below would be refused.
  dialogs().show(static_cast<DialogType>(9), 5);
  EXPECT_EQ(log.Count("Unknown Dialog Type 9."), 1);
  EXPECT_FALSE(dialogs().IsShown());
  dialogs().show(DialogType::Network, 52);
  EXPECT_EQ(dialogs().ShownType(), DialogType::Network);
}

// What one show followed by one hide must leave behind for a kind. `layerStays` tells whether the
// layer is still visible after closing, and the counts are totals since the fixture was built.
struct CloseCase {
  DialogType type;
  const char* layer;
  int reloads;
  int newLogins;
  std::vector<bool> webViews;
  int quits;
  std::vector<std::string> urls;
  bool layerStays;
};

class CloseActionTest : public DialogFixture, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseActionTest, ClosingRunsTheKindsActionAndLeavesAFreshRecord) {
  const CloseCase& c = GetParam();
  LoadAndInit();
  // InitializeError is given a code and WebView a page address; the other kinds are shown without
  // either.
  dialogs().show(c.type, c.type == DialogType::InitializeError ? 200 : 0,
                 c.type == DialogType::WebView ? "http://127.0.0.1:9/hp/index.html" : "");
  EXPECT_EQ(DialogLayersShown(), std::vector<std::string>{c.layer});
  EXPECT_EQ(dialogs().ShownType(), c.type);
  dialogs().hide();
  EXPECT_EQ(boot.reloads, c.reloads);
  EXPECT_EQ(boot.newLogins, c.newLogins);
  EXPECT_EQ(boot.webViews, c.webViews);
  EXPECT_EQ(device.quitCalls, c.quits);
  EXPECT_EQ(device.openedUrls, c.urls);
  EXPECT_EQ(Shown(c.layer), c.layerStays);
  // A fresh record: idle, kind Network, and the next dialog of any kind is accepted.
  EXPECT_FALSE(dialogs().dialog().isDisplay);
  // Network is also the type of an idle record, so the type alone does not tell whether a dialog
  // is up. ShownType makes that difference by returning nullopt.
  EXPECT_EQ(dialogs().dialog().type, DialogType::Network);
  EXPECT_EQ(dialogs().ShownType(), std::nullopt);
  // This holds for InitializeError too: its layer is still visible, but the record is idle and
  // accepts the next dialog.
  dialogs().show(DialogType::Maintenance, 0);
  EXPECT_EQ(dialogs().ShownType(), DialogType::Maintenance);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, CloseActionTest,
    ::testing::Values(
        CloseCase{DialogType::Network, "NetworkErrorDialog", 1, 0, {}, 0, {}, false},
        CloseCase{DialogType::Version,
                  "VersionUpDialog",
                  1,
                  0,
                  {},
                  0,
                  {"appstream://com.example.tobble"},
                  false},
        CloseCase{DialogType::Maintenance, "MaintenanceDialog", 1, 0, {}, 0, {}, false},
        CloseCase{DialogType::NewLogin, "NewLoginDialog", 0, 1, {}, 0, {}, false},
        CloseCase{DialogType::WebView, "WebViewDialog", 0, 0, {true}, 0, {}, false},
        // Quitting leaves the network layer up: the app is going away.
        CloseCase{DialogType::InitializeError, "NetworkErrorDialog", 0, 0, {}, 1, {}, true}));

TEST_F(DialogManagerTest, VersionOnIOSOpensTheAppStorePage) {
  // The platform decides which store address is opened. The number in the expected address is the
  // appStoreId from the fixture's settings.
  device.ios = true;
  LoadAndInit();
  dialogs().show(DialogType::Version, 0);
  dialogs().hide();
  EXPECT_EQ(device.openedUrls,
            std::vector<std::string>{"itms-apps://itunes.apple.com/app/id1234567890?mt=8"});
  EXPECT_EQ(boot.reloads, 1);
}

TEST_F(DialogManagerTest, TheLayersButtonClosesTheDialog) {
  LoadAndInit();
  dialogs().show(DialogType::Network, 52);
  // The press goes to the middle of the button's computed screen rectangle, so the test covers
  // layout and hit testing as well as the handler behind the button.
  const PixelRect button = ScreenRectOf(Get<RectTransform>("NetworkErrorDialog/Button"));
  EXPECT_TRUE(presenter.PressAt(button.left + button.width / 2, button.top + button.height / 2));
  EXPECT_FALSE(dialogs().IsShown());
  EXPECT_EQ(boot.reloads, 1);
  // Pressing the backdrop closes nothing.
  dialogs().show(DialogType::Maintenance, 0);
  EXPECT_FALSE(presenter.PressAt(5, 5));
  EXPECT_TRUE(dialogs().IsShown());
}

TEST_F(DialogManagerTest, WebViewDialogShowsThePageWhereDummyViewIs) {
  LoadAndInit();
  // With the headless view the test can read back the options, address, margins and visibility it
  // was given.
  auto* view = dynamic_cast<HeadlessDialogWebView*>(dialogs().dialogWebView());
  ASSERT_NE(view, nullptr);
  EXPECT_FALSE(view->options.transparent);
  EXPECT_EQ(view->options.userAgent, "");
  // Init creates the view hidden; show gives it the address and margins and makes it visible.
  EXPECT_FALSE(view->visible);
  dialogs().show(DialogType::WebView, 0, "http://127.0.0.1:9/hp/kiyaku.html?p=1");
  EXPECT_EQ(view->url, "http://127.0.0.1:9/hp/kiyaku.html?p=1");
  EXPECT_TRUE(view->visible);
  EXPECT_EQ(view->margins, dialogs().margins);
  // The shipped DummyView is 660 x 480 on a 960 x 640 screen.
  EXPECT_EQ(dialogs().margins, (std::array<int, 4>{150, 80, 150, 80}));
  dialogs().hide();
  EXPECT_FALSE(view->visible);
}

TEST(MarginArithmeticTest, HalvesTheRoomLeftAndTruncatesTowardZero) {
  struct Case {
    Vector2 p1, p3;
    int w, h;
    std::array<int, 4> want;
  };
  const Case cases[] = {
      {{150, 560}, {810, 80}, 960, 640, {150, 80, 150, 80}},
      // 1000 - 641.4 = 358.6 -> 179.3; 600 - 480.5 = 119.5 -> 59.75
      {{10.0f, 500.7f}, {651.4f, 20.2f}, 1000, 600, {179, 59, 179, 59}},
      // A rectangle wider than the screen: -20.5 truncates to -20, not -21.
      {{-20.5f, 700}, {1001.5f, -60}, 981, 719, {-20, -20, -20, -20}},
      {{0, 0}, {0, 0}, 7, 5, {3, 2, 3, 2}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DialogManager::ComputeMargins(c.p1, c.p3, c.w, c.h), c.want)
        << c.p1.x << "," << c.p1.y << " " << c.p3.x << "," << c.p3.y;
}

// The scene is loaded once and Init runs again after each size change, so it has to work out the
// margins from the current screen and the rescaled canvas.
TEST_F(DialogManagerTest, MarginsFollowTheScreenSizeAtInit) {
  struct Case {
    int w, h;
    std::array<int, 4> want;
  };
  // DummyView 660 x 480 reference units; the canvas scales by min(w / 960, h / 640).
  const Case cases[] = {
      {960, 640, {150, 80, 150, 80}},
      {1280, 800, {227, 100, 227, 100}},   // scale 1.25: 825 x 600, (1280 - 825) / 2 = 227.5
      {1921, 1280, {300, 160, 300, 160}},  // scale 2: (1921 - 1320) / 2 = 300.5
  };
  Load();
  for (const auto& c : cases) {
    // The size has to be set before Init, which is where the margins are computed.
    Screen::SetSize(c.w, c.h);
    dialogs().Init();
    EXPECT_EQ(dialogs().margins, c.want) << c.w << "x" << c.h;
  }
  // Each Init replaced the dialog web view instead of adding one more.
  engine.Tick(1.0 / 30);
  EXPECT_EQ(engine.FindAllComponents<HeadlessDialogWebView>().size(), 1u);
}

TEST_F(DialogManagerTest, MarginsThroughACameraCanvasMatchTheOverlay) {
  // 12.5 world units over 800 pixels: 1/64 unit per pixel, so the round trip is exact.
  Screen::SetSize(1280, 800);
  Load(Locale::EN_US, [](nlohmann::json& objects) {
    // Half the visible height is 6.25 units, so 800 pixels span 12.5. The camera stands at x = 40,
    // so world positions taken for screen positions without the camera would give different
    // margins.
    objects.push_back(
        {{"name", "UICamera"},
         {"components", {{{"type", "Camera"}, {"orthographicSize", 6.25}, {"x", 40}}}}});
    for (auto& o : objects)
      if (o["name"] == "WebViewDialog") {
        // Relies on the canvas being the first component of this object in the shipped scene.
        o["components"][0]["renderMode"] = "ScreenSpaceCamera";
        o["components"][0]["camera"] = "UICamera";
      }
  });
  dialogs().Init();
  EXPECT_EQ(dialogs().margins, (std::array<int, 4>{227, 100, 227, 100}));
}

class MissingObjectTest : public DialogFixture,
                          public ::testing::WithParamInterface<const char*> {};

// Init must fail with a ConfigError that quotes the missing object's name. Any other exception
// type is not caught here and fails the test as well.
TEST_P(MissingObjectTest, InitNamesTheMissingObject) {
  const std::string name = GetParam();
  Load(Locale::EN_US, [&](nlohmann::json& objects) {
    RemoveObject(objects, name);
    // Its parts go with it, or they would fail the load naming their canvas instead.
    for (auto it = objects.begin(); it != objects.end();)
      if ((*it)["name"].get<std::string>().rfind(name + "/", 0) == 0 ||
          (name == "WebViewDialog" && (*it)["name"] == "DummyView"))
        it = objects.erase(it);
      else
        ++it;
    // With the network layer its ErrorCode text is gone too, so the manager's reference to it is
    // taken out; otherwise the scene would still name an object that no longer exists.
    for (auto& o : objects)
      for (auto& c : o["components"])
        if (c["type"] == "DialogManager" && name == "NetworkErrorDialog") c.erase("errorCode");
  });
  const std::string expected = name == "WebViewDialog" ? "WebViewDialog" : name;
  try {
    dialogs().Init();
    ADD_FAILURE() << "Init went on without " << name;
  } catch (const ConfigError& e) {
    // The quotes are part of the search, so the message has to give the name on its own and not
    // merely as the start of a longer one such as a child's path.
    EXPECT_NE(std::string(e.what()).find("'" + expected + "'"), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(EveryNamedObject, MissingObjectTest,
                         ::testing::Values("VersionUpDialog", "NetworkErrorDialog",
                                           "MaintenanceDialog", "NewLoginDialog", "WebViewDialog",
                                           "DummyView"));

TEST_F(DialogManagerTest, ALayerWithoutItsLocalizeItemIsNamed) {
  Load(Locale::EN_US, [](nlohmann::json& objects) {
    // Index 1 is the layer's LocalizeItem, so this depends on the component order in the shipped
    // scene. The canvas stays, which leaves the layer itself to be found.
    for (auto& o : objects)
      if (o["name"] == "MaintenanceDialog") o["components"].erase(1);
  });
  try {
    dialogs().Init();
    ADD_FAILURE() << "no error";
  } catch (const ConfigError& e) {
    // The message must name both the object and the component it lacks, or one could not tell
    // which layer to mend.
    EXPECT_NE(std::string(e.what()).find("'MaintenanceDialog'"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("LocalizeItem"), std::string::npos) << e.what();
  }
}

TEST_F(DialogManagerTest, ClosingWithoutABootOrchestratorIsOneLine) {
  // Replaces the fixture's recording boot with none for the rest of this test.
  ScopedBootActions none(nullptr);
  LoadAndInit();
  dialogs().show(DialogType::Network, 2);
  LogCapture log;
  dialogs().hide();
  // The reload has nobody to go to. That must cost one log line and no exception, and the dialog
  // must still count as closed.
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_FALSE(dialogs().IsShown());
}

}  // namespace
}  // namespace tobble
