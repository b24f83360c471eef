#pragma once

#include <cairo.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tobble {

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

// A decoded picture. Its natural size is its pixel size.
class Sprite {
 public:
  // Decodes a PNG file; a missing or undecodable file gives nullptr and one log line naming it.
  static std::shared_ptr<const Sprite> Load(const std::filesystem::path& file);

  // The file it was decoded from.
  const std::string& name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }
  cairo_surface_t* surface() const { return surface_.get(); }

 private:
  Sprite(std::string name, CairoSurfacePtr surface);
  std::string name_;
  CairoSurfacePtr surface_;
  int width_ = 0;
  int height_ = 0;
};

// A sprite named in a scene file, decoded the first time it is asked for.
class SpriteSlot {
 public:
  SpriteSlot() = default;
  explicit SpriteSlot(std::filesystem::path file) : file_(std::move(file)) {}
  const std::filesystem::path& file() const { return file_; }
  bool empty() const { return file_.empty(); }
  std::shared_ptr<const Sprite> Get() const;

 private:
  std::filesystem::path file_;
  mutable std::shared_ptr<const Sprite> sprite_;
  mutable bool tried_ = false;
};

// Scene files name pictures relative to the packaged files.
std::filesystem::path ResolvePackagedPath(const std::string& name);

}  // namespace tobble
