/*
 * Renders a small scene to a PNG and reads pixels back to check the drawing order, visibility and
 * input blocking of canvases. The fixture loads two overlapping canvases, a red one that is
 * enabled and a blue one above it that starts disabled; a green picture with a button and a text
 * label belong to the red one. Tests toggle the canvases, then render the scene or press at a
 * point. Presses and the list of shown layers go through the headless presenter inherited from the
 * shared fixture.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/painter.h"
#include "platform/ui/ui_actions.h"
#include "support/test_support.h"
#include "ui_fixture.h"

namespace tobble {
namespace {

using testing::PngPixels;
using testing::TempDir;
using testing::UiFixture;
using testing::WritePng;

class PainterTest : public UiFixture {
 protected:
  PainterTest() {
    WritePng(dir / "green.png", 100, 100, 0, 1, 0);
    // The action captures this fixture, so `low` counts the button presses of the current test
    // only.
    UiActions::Register("Painter.low", [this](const nlohmann::json&) { ++low; });
    // The scene lists the higher canvas first: drawing follows sorting order, not scene order.
    Load({{{"name", "High"},
           {"components",
            {{{"type", "Canvas"},
              {"sortingOrder", 5},
              {"background", "#0000ff"},
              {"enabled", false}}}}},
          {{"name", "Low"},
           {"components", {{{"type", "Canvas"}, {"sortingOrder", 1}, {"background", "#ff0000"}}}}},
          {{"name", "Pic"},
           {"components",
            {{{"type", "RectTransform"}, {"canvas", "Low"}},
             {{"type", "Image"}, {"sprite", (dir / "green.png").string()}},
             {{"type", "Button"}, {"onClick", "Painter.low"}}}}},
          {{"name", "Label"},
           {"components",
            {{{"type", "RectTransform"},
              {"canvas", "Low"},
              {"y", -200},
              {"width", 400},
              {"height", 40}},
             {{"type", "Text"},
              {"text",
               "ERROR\xEF\xBC\x9A"
               "0052"},
              {"color", "#000000"}}}}}});
    // The scene gives the picture no size. Taking 100 x 100 from the PNG makes it cover 430..530
    // by 270..370 around the centre (480, 320).
    Get<Image>("Pic").SetNativeSize();
  }
  PngPixels Render() {
    EXPECT_TRUE(RenderSceneToPng(engine_, dir / "shot.png"));
    return PngPixels(dir / "shot.png");
  }
  TempDir dir;
  int low = 0;
};

TEST_F(PainterTest, DrawsBackdropPictureAndText) {
  PngPixels shot = Render();
  ASSERT_TRUE(shot.ok());
  EXPECT_EQ(shot.width(), 960);
  EXPECT_EQ(shot.At(5, 5), 0xffff0000u);      // backdrop
  EXPECT_EQ(shot.At(480, 320), 0xff00ff00u);  // picture at its natural size, centred
  // Column 420 lies 10 pixels left of the picture's edge at 430, so the backdrop shows.
  EXPECT_EQ(shot.At(480 - 60, 320), 0xffff0000u);
  // The label sits 200 units below the centre: some of its pixels are ink.
  EXPECT_GT(shot.DarkPixels(280, 500, 400, 40, 80), 100);
  // The same box mirrored above the centre, rows 100 to 140, has no ink: a negative y in the scene
  // means down.
  EXPECT_EQ(shot.DarkPixels(280, 100, 400, 40, 80), 0);
}

TEST_F(PainterTest, HiddenCanvasesAreNotDrawnAndHigherOnesCover) {
  Get<Canvas>("Low").SetEnabled(false);
  // With both canvases disabled nothing is painted over the white page.
  EXPECT_EQ(Render().At(5, 5), 0xffffffffu);
  Get<Canvas>("Low").SetEnabled(true);
  Get<Canvas>("High").SetEnabled(true);
  PngPixels shot = Render();
  EXPECT_EQ(shot.At(5, 5), 0xff0000ffu);
  EXPECT_EQ(shot.At(480, 320), 0xff0000ffu);
  // Layers are listed from the lowest sorting order, 1, to the highest, 5, although the scene
  // names High first.
  EXPECT_EQ(presenter.ShownLayers(), (std::vector<std::string>{"Low", "High"}));
}

TEST_F(PainterTest, ABackdropAboveKeepsPressesFromWhatIsBeneath) {
  EXPECT_TRUE(presenter.PressAt(480, 320));
  EXPECT_EQ(low, 1);
  Get<Canvas>("High").SetEnabled(true);
  // High has no control here, yet its opaque backdrop stops the press, so the button below is not
  // reached and the count stays at 1.
  EXPECT_FALSE(presenter.PressAt(480, 320));
  EXPECT_EQ(low, 1);
  EXPECT_TRUE(CanvasTakesInput(Get<Canvas>("High"), 1, 1));
}

TEST_F(PainterTest, CanvasWithoutBackdropTakesInputOnlyOnItsControls) {
  // Zero alpha means no backdrop, which leaves the button's area as the only part that takes
  // input.
  Get<Canvas>("Low").background = Color{0, 0, 0, 0};
  EXPECT_TRUE(CanvasTakesInput(Get<Canvas>("Low"), 480, 320));
  EXPECT_FALSE(CanvasTakesInput(Get<Canvas>("Low"), 5, 5));
  Get<Canvas>("Low").SetEnabled(false);
  EXPECT_FALSE(CanvasTakesInput(Get<Canvas>("Low"), 480, 320));
}

TEST_F(PainterTest, DestroyedCanvasesLeaveThePresenter) {
  ASSERT_EQ(presenter.Canvases().size(), 2u);
  engine_.Destroy(*engine_.Find("High"));
  EXPECT_EQ(presenter.Canvases().size(), 1u);
}

}  // namespace
}  // namespace tobble
