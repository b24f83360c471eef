#pragma once

#include "engine/engine.h"
#include "shell/foundation/locale.h"

namespace tobble {

// The app-wide data that survives scene reloads: the first copy keeps itself, later copies
// (from reloaded scenes) destroy their whole object when they wake.
class GameData : public ComponentOf<GameData> {
 public:
  static constexpr const char* kTypeName = "GameData";

  // The instance, looked up in the scene when not yet known; nullptr when the scene has none.
  static GameData* instance();
  // Like instance(), but a scene without GameData is a configuration error.
  static GameData& Require();

  Locale locale() const { return locale_; }
  void setLocale(Locale locale) { locale_ = locale; }

  void Awake() override;
  void OnDestroy() override;

 private:
  static inline ComponentRef<GameData> instance_;
  Locale locale_ = Locale::EN_US;
};

}  // namespace tobble
