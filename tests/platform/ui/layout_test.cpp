/*
 * Checks how rectangles in a scene become pixels on the screen, and how faulty scenes are refused.
 * The tests load canvases, cameras and rectangles from JSON, then compare world corners or screen
 * rectangles with numbers worked out by hand. World corners on an overlay canvas count y upwards
 * from the bottom, while screen rectangles measure top downwards, so several expectations flip y.
 * Tests that change the screen size do so before they ask for a rectangle. Colour parsing is
 * checked on its own, without a scene.
 */
#include <gtest/gtest.h>

#include "base/config_error.h"
#include "platform/ui/camera.h"
#include "platform/ui/canvas.h"
#include "platform/ui/geometry.h"
#include "platform/ui/rect_transform.h"
#include "ui_fixture.h"

namespace tobble {
namespace {

using testing::UiFixture;

TEST(ParseColorTest, AcceptsSixAndEightDigitsOnly) {
  struct Case {
    const char* text;
    bool ok;
    Color want;
  };
  // Six digits give an alpha of 1. With eight, the last pair is alpha: hex 80 is 128, so 128 /
  // 255, about 0.502. Upper and lower case may mix, but the '#' is required.
  const Case cases[] = {
      {"#ff0000", true, {1, 0, 0, 1}},
      {"#00000080", true, {0, 0, 0, 128 / 255.0f}},
      {"#FFfFff", true, {1, 1, 1, 1}},
      {"ff0000", false, {}},
      {"#ff00", false, {}},
      {"#gg0000", false, {}},
      {"#ff0000ff00", false, {}},
  };
  for (const auto& c : cases) {
    // Starts at 9, outside the range of a colour, so a component the parser leaves unset would
    // show.
    Color got{9, 9, 9, 9};
    EXPECT_EQ(ParseColor(c.text, got), c.ok) << c.text;
    // After a refusal nothing is expected of the colour, whether changed or not.
    if (!c.ok) continue;
    EXPECT_FLOAT_EQ(got.r, c.want.r) << c.text;
    EXPECT_FLOAT_EQ(got.g, c.want.g) << c.text;
    EXPECT_FLOAT_EQ(got.b, c.want.b) << c.text;
    EXPECT_FLOAT_EQ(got.a, c.want.a) << c.text;
  }
}

class LayoutTest : public UiFixture {};

TEST_F(LayoutTest, OverlayCornersAreScreenPixelsInEngineOrder) {
  Load({{{"name", "C"}, {"components", {{{"type", "Canvas"}}}}},
        {{"name", "R"},
         {"components",
          {{{"type", "RectTransform"},
            {"canvas", "C"},
            {"x", 100},
            {"y", -50},
            {"width", 200},
            {"height", 80}}}}}});
  std::array<Vector3, 4> c;
  Get<RectTransform>("R").GetWorldCorners(c);
  // Centre (480+100, 320-50); bottom-left, top-left, top-right, bottom-right.
  EXPECT_FLOAT_EQ(c[0].x, 480);
  // The centre is at (580, 270) and the half sizes are 100 and 40, so x runs from 480 to 680 and y
  // from 230 to 310.
  EXPECT_FLOAT_EQ(c[0].y, 230);
  EXPECT_FLOAT_EQ(c[1].x, 480);
  EXPECT_FLOAT_EQ(c[1].y, 310);
  EXPECT_FLOAT_EQ(c[2].x, 680);
  EXPECT_FLOAT_EQ(c[2].y, 310);
  EXPECT_FLOAT_EQ(c[3].x, 680);
  EXPECT_FLOAT_EQ(c[3].y, 230);
  const PixelRect r = ScreenRectOf(Get<RectTransform>("R"));
  EXPECT_FLOAT_EQ(r.left, 480);
  // The top edge lies at 310 counted from the bottom of a 640 pixel screen, which is 330 from the
  // top.
  EXPECT_FLOAT_EQ(r.top, 640 - 310);
  EXPECT_FLOAT_EQ(r.width, 200);
  EXPECT_FLOAT_EQ(r.height, 80);
}

TEST_F(LayoutTest, CanvasScalesToFitTheScreen) {
  Load({{{"name", "C"}, {"components", {{{"type", "Canvas"}}}}},
        {{"name", "R"},
         {"components",
          {{{"type", "RectTransform"}, {"canvas", "C"}, {"width", 96}, {"height", 64}}}}}});
  struct Case {
    int w, h;
    float scale;
  };
  // The scale is the smaller of width / 960 and height / 640. For 1280x800 that is the smaller of
  // 1.333 and 1.25; for 480x640 it is 0.5 from the width, although the height alone would allow 1.
  for (const Case& c : {Case{960, 640, 1.0f}, Case{1920, 1280, 2.0f}, Case{1280, 800, 1.25f},
                        Case{480, 640, 0.5f}}) {
    Screen::SetSize(c.w, c.h);
    const PixelRect r = ScreenRectOf(Get<RectTransform>("R"));
    EXPECT_FLOAT_EQ(r.width, 96 * c.scale) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(r.height, 64 * c.scale) << c.w << "x" << c.h;
    // The rectangle has no offset, so its middle stays at half the screen width even where the
    // canvas is narrower than the screen.
    EXPECT_FLOAT_EQ(r.left + r.width / 2, c.w / 2.0f) << c.w << "x" << c.h;
  }
}

// An anchored rectangle keeps its distance (in scaled units) from its edge or corner of the
// screen, whatever the screen's shape.
TEST_F(LayoutTest, AnchoredRectanglesStayAtTheirEdgeOfTheScreen) {
  struct Case {
    const char* anchor;
    float x, y;
    float left, top;  // expected, on a 1200x1000 screen (scale 1.25)
  };
  // 96x64 units become 120x80 pixels, so 60 and 40 are the half sizes. For "top-left" the centre
  // is at (50, 25), which puts the corner at (-10, -15), partly off the screen. For "bottom-right"
  // the corner is at (1090, 935). The offset's y points up, so -20 from the top edge moves the
  // rectangle down.
  const Case cases[] = {
      {"top-left", 40, -20, 40 * 1.25f - 60, 20 * 1.25f - 40},
      {"top", 0, -20, 600 - 60, 20 * 1.25f - 40},
      {"bottom-right", -40, 20, 1200 - 40 * 1.25f - 60, 1000 - 20 * 1.25f - 40},
      {"left", 40, 0, 40 * 1.25f - 60, 500 - 40},
      {"centre", 0, 0, 600 - 60, 500 - 40},
  };
  Screen::SetSize(1200, 1000);
  for (const Case& c : cases) {
    // Each case gets its own engine, since the object names "C" and "R" repeat.
    Engine engine(Registry());
    engine.LoadSceneJson({{"objects",
                           {{{"name", "C"}, {"components", {{{"type", "Canvas"}}}}},
                            {{"name", "R"},
                             {"components",
                              {{{"type", "RectTransform"},
                                {"canvas", "C"},
                                {"anchor", c.anchor},
                                {"x", c.x},
                                {"y", c.y},
                                {"width", 96},
                                {"height", 64}}}}}}}},
                         "test scene");
    const PixelRect r = ScreenRectOf(*engine.Find("R")->GetComponent<RectTransform>());
    EXPECT_FLOAT_EQ(r.left, c.left) << c.anchor;
    EXPECT_FLOAT_EQ(r.top, c.top) << c.anchor;
    EXPECT_FLOAT_EQ(r.width, 120) << c.anchor;
  }
}

TEST_F(LayoutTest, CameraCanvasLandsOnTheSamePixelsAsAnOverlay) {
  // One description serves both canvases, so that A and B differ in nothing but the canvas they
  // name.
  nlohmann::json rect = {
      {"type", "RectTransform"}, {"x", -120}, {"y", 40}, {"width", 300}, {"height", 150}};
  auto on = [&](const char* canvas) {
    auto r = rect;
    r["canvas"] = canvas;
    return r;
  };
  Load({{{"name", "Cam"},
         {"components", {{{"type", "Camera"}, {"orthographicSize", 7.5}, {"x", 3}, {"y", -2}}}}},
        {{"name", "Overlay"}, {"components", {{{"type", "Canvas"}}}}},
        {{"name", "World"},
         {"components",
          {{{"type", "Canvas"}, {"renderMode", "ScreenSpaceCamera"}, {"camera", "Cam"}}}}},
        {{"name", "A"}, {"components", {on("Overlay")}}},
        {{"name", "B"}, {"components", {on("World")}}}});
  std::array<Vector3, 4> world;
  Get<RectTransform>("B").GetWorldCorners(world);
  // World units, not pixels: 7.5 units from centre to top over 320 pixels.
  EXPECT_NEAR(world[1].y - world[0].y, 150 * 15.0 / 640, 1e-4);
  const PixelRect a = ScreenRectOf(Get<RectTransform>("A"));
  const PixelRect b = ScreenRectOf(Get<RectTransform>("B"));
  EXPECT_NEAR(a.left, b.left, 1e-3);
  EXPECT_NEAR(a.top, b.top, 1e-3);
  EXPECT_NEAR(a.width, b.width, 1e-3);
  EXPECT_NEAR(a.height, b.height, 1e-3);
}

TEST_F(LayoutTest, CameraConvertsBothWays) {
  Load({{{"name", "Cam"},
         {"components", {{{"type", "Camera"}, {"orthographicSize", 4}, {"x", 1}, {"y", 1}}}}}});
  const Camera& cam = Get<Camera>("Cam");
  const Vector3 centre = cam.WorldToScreenPoint({1, 1, 0});
  EXPECT_FLOAT_EQ(centre.x, 480);
  EXPECT_FLOAT_EQ(centre.y, 320);
  // The size is the half height in world units: 4 above the camera's y of 1 is 5, the top edge,
  // and y counts upwards to 640.
  const Vector3 top = cam.WorldToScreenPoint({1, 5, 0});
  EXPECT_FLOAT_EQ(top.y, 640);
  // Any point has to survive the round trip; this one is off centre on both axes, so a swapped
  // axis or a wrong sign would show.
  const Vector3 back = cam.ScreenToWorldPoint({123, 456, 0});
  const Vector3 again = cam.WorldToScreenPoint(back);
  EXPECT_NEAR(again.x, 123, 1e-3);
  EXPECT_NEAR(again.y, 456, 1e-3);
}

// Each scene has one fault, and the error must contain the given text: the quoted name of an
// object or canvas, or the field at fault. Whoever edits the scene file can then find the place
// from the message alone.
TEST_F(LayoutTest, SceneFaultsNameTheObjects) {
  struct Case {
    nlohmann::json objects;
    std::string mentions;
  };
  const Case cases[] = {
      {{{{"name", "Lost"}, {"components", {{{"type", "RectTransform"}, {"canvas", "Nowhere"}}}}}},
       "'Nowhere'"},
      {{{{"name", "Loose"}, {"components", {{{"type", "RectTransform"}}}}}}, "'Loose'"},
      {{{{"name", "C"}, {"components", {{{"type", "Canvas"}}}}},
        {{"name", "Pic"}, {"components", {{{"type", "Image"}}}}}},
       "'Pic'"},
      {{{{"name", "C"},
         {"components", {{{"type", "Canvas"}, {"renderMode", "ScreenSpaceCamera"}}}}}},
       "camera"},
      {{{{"name", "C"}, {"components", {{{"type", "Canvas"}, {"renderMode", "Sideways"}}}}}},
       "renderMode"},
      {{{{"name", "C"}, {"components", {{{"type", "Canvas"}, {"background", "red"}}}}}},
       "background"},
      {{{{"name", "C"}, {"components", {{{"type", "Canvas"}}}}},
        {{"name", "R"}, {"components", {{{"type", "RectTransform"}, {"anchor", "middle"}}}}}},
       "anchor"},
  };
  for (const auto& c : cases) {
    // A new engine for each case, so that nothing from a scene that failed halfway remains for the
    // next.
    Engine engine(Registry());
    try {
      engine.LoadSceneJson({{"objects", c.objects}}, "test scene");
      // Prints the accepted scene, since the cases have no names of their own.
      ADD_FAILURE() << "accepted " << c.objects.dump();
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
    }
  }
}

// Unlike a missing canvas, a camera name that matches nothing does not stop the load. The error
// comes when the canvas is asked for its camera, and it must quote the missing name.
TEST_F(LayoutTest, CameraCanvasWithoutItsCameraIsAClearError) {
  Load({{{"name", "C"},
         {"components",
          {{{"type", "Canvas"}, {"renderMode", "ScreenSpaceCamera"}, {"camera", "Gone"}}}}}});
  try {
    (void)Get<Canvas>("C").WorldCamera();
    ADD_FAILURE() << "no error";
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("'Gone'"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tobble
