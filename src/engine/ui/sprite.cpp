/*
 * Loads PNG pictures into cairo surfaces and finds where they lie on disk. SpriteSlot puts the
 * decoding off until the first Get() and then shares the one Sprite with later callers.
 */
#include "engine/ui/sprite.h"

#include <system_error>

#include "engine/app_settings.h"
#include "engine/log.h"

namespace tobble {

Sprite::Sprite(std::string name, CairoSurfacePtr surface)
    : name_(std::move(name)), surface_(std::move(surface)) {
  // Reads from the member, as the parameter has already been moved from.
  width_ = cairo_image_surface_get_width(surface_.get());
  height_ = cairo_image_surface_get_height(surface_.get());
}

std::shared_ptr<const Sprite> Sprite::Load(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    Log::Info("Sprite: picture file " + file.string() + " is missing");
    return nullptr;
  }
  // On failure cairo returns an error surface rather than null, so the status has to be asked for;
  // the smart pointer releases it on the early return.
  CairoSurfacePtr surface(cairo_image_surface_create_from_png(file.c_str()));
  const cairo_status_t status = cairo_surface_status(surface.get());
  if (status != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_width(surface.get()) <= 0) {
    Log::Info("Sprite: picture file " + file.string() + " cannot be decoded (" +
              cairo_status_to_string(status) + ")");
    return nullptr;
  }
  // The constructor is private, which rules out std::make_shared.
  return std::shared_ptr<const Sprite>(new Sprite(file.string(), std::move(surface)));
}

std::shared_ptr<const Sprite> SpriteSlot::Get() const {
  if (!tried_ && !file_.empty()) {
    // Set before loading, so a missing or broken file is tried and logged once, not on every
    // Get().
    tried_ = true;
    sprite_ = Sprite::Load(file_);
  }
  return sprite_;
}

std::filesystem::path ResolvePackagedPath(const std::string& name) {
  std::filesystem::path p(name);
  // An empty name stays empty, which SpriteSlot takes as no picture; joined, it would name the
  // packaged directory itself.
  if (p.is_absolute() || name.empty()) return p;
  return AppPaths::Current().packaged / p;
}

}  // namespace tobble
