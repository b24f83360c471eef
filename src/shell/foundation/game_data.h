#pragma once

#include <string>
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
  // Also makes the language tag the locale's own.
  void SetLocale(Locale locale) {
    locale_ = locale;
    language_ = EnumExtend::ToName(locale);
  }
  // The language asked for ("fr-fr"), which may be one the Locale table lacks (its locale is
  // then EN_US): the data made for a language (dialog texts, a voice bundle) is found by it.
  const std::string& language() const { return language_; }
  void SetLanguage(const std::string& tag, Locale locale) {
    locale_ = locale;
    language_ = tag;
  }

  void Awake() override;
  void OnDestroy() override;

 private:
  static inline ComponentRef<GameData> instance_;
  Locale locale_ = Locale::EN_US;
  std::string language_ = "en-us";
};

}  // namespace tobble
