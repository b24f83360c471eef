/*
 * Gives the UI tests an engine that is filled from JSON scenes, along with helpers that write
 * one-colour PNGs and read rendered ones back. A test derives from the fixture, calls Load with
 * its objects and then fetches components by object name with Get. The pixel reader loads a
 * finished picture and hands out raw colour values, so tests can compare exact pixels.
 */
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/engine.h"
#include "platform/ui/headless_presenter.h"
#include "platform/ui/register.h"
#include "platform/ui/screen.h"

namespace tobble::testing {

// An engine with the UI components, a headless presenter and a known screen size.
class UiFixture : public ::testing::Test {
 protected:
  UiFixture() : presenter_scope_(presenter), engine_(Registry()) { Screen::SetSize(960, 640); }

  // Static, because the constructor calls it in its initializer list while the fixture is still
  // being built.
  static ComponentRegistry Registry() {
    ComponentRegistry registry;
    RegisterUiComponents(registry);
    return registry;
  }
  void Load(const nlohmann::json& objects) {
    engine_.LoadSceneJson({{"name", "ui"}, {"objects", objects}}, "test scene");
  }
  template <typename T>
  T& Get(const std::string& object) {
    GameObject* o = engine_.Find(object);
    // EXPECT only records the failure, since ASSERT cannot be used in a function that returns a
    // value. The throw below then ends the test, as there is no component to return a reference
    // to.
    EXPECT_NE(o, nullptr) << object;
    T* c = o ? o->GetComponent<T>() : nullptr;
    if (!c) throw std::runtime_error("no such component on " + object);
    return *c;
  }

  // The order of these three members matters: they are built from top to bottom and destroyed in
  // reverse, so the engine goes first and the presenter outlives it.
  HeadlessUiPresenter presenter;
  ScopedUiPresenter presenter_scope_;
  Engine engine_;
};

// A PNG of one colour and the given size, drawn with cairo.
inline void WritePng(const std::filesystem::path& file, int w, int h, double r, double g,
                     double b) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  // Colour parts run from 0 to 1 and alpha is full, so 0, 1, 0 reads back as 0xff00ff00.
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, file.c_str());
  cairo_surface_destroy(s);
}

// Reads a PNG back for pixel checks.
class PngPixels {
 public:
  explicit PngPixels(const std::filesystem::path& file)
      : surface_(cairo_image_surface_create_from_png(file.c_str()), &cairo_surface_destroy) {}
  // Cairo reports an unreadable file through the surface's status, not a null pointer. Check this
  // before reading pixels.
  bool ok() const { return cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_.get()); }
  int height() const { return cairo_image_surface_get_height(surface_.get()); }
  // 0xAARRGGBB (premultiplied, as cairo stores it).
  uint32_t At(int x, int y) const {
    // There is no bounds check: the caller keeps x and y inside the picture. The offset is in
    // bytes, with four bytes to a pixel.
    auto* data = cairo_image_surface_get_data(surface_.get());
    const int stride = cairo_image_surface_get_stride(surface_.get());
    return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
  }
  int Red(int x, int y) const { return (At(x, y) >> 16) & 0xff; }
  int Green(int x, int y) const { return (At(x, y) >> 8) & 0xff; }
  int Blue(int x, int y) const { return At(x, y) & 0xff; }
  // Pixels in the box darker than `threshold` on every channel.
  int DarkPixels(int left, int top, int w, int h, int threshold) const {
    // With a threshold of 80, black text counts but a pure red backdrop does not, because its red
    // channel is 255.
    int n = 0;
    for (int y = top; y < top + h; ++y)
      for (int x = left; x < left + w; ++x)
        if (Red(x, y) < threshold && Green(x, y) < threshold && Blue(x, y) < threshold) ++n;
    return n;
  }

 private:
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface_;
};

}  // namespace tobble::testing
