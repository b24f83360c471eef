#pragma once

#include <optional>
#include <string>

#include "engine/engine.h"
#include "shell/dialogs/boot_actions.h"
#include "shell/dialogs/dialog_type.h"
#include "shell/foundation/locale.h"

namespace tobble {

// Shows one dialog for a look at it: `tobble --show-dialog KIND[:CODE[:URL]] [--locale TAG]
// [--screenshot PNG]`. It suspends every object that is not part of the UI before anything
// starts, so no boot step runs and nothing else is shown; the dialog's button ends the run.
// Without --show-dialog (AppOptions::show_dialog) it does nothing.
class DialogPreview : public ComponentOf<DialogPreview>, public BootActions {
 public:
  static constexpr const char* kTypeName = "DialogPreview";

  struct Request {
    DialogType type = DialogType::Network;
    int code = 0;
    std::string url;
  };
  // "Network:52", "initializeerror:300", "WebView:0:http://..."; a bad text is a ConfigError.
  static Request ParseRequest(const std::string& text);
  // "ko-kr" and the other five tags; anything else is a ConfigError.
  static Locale ParseLocale(const std::string& tag);

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  bool active() const { return request_.has_value(); }

  void ReloadScene() override;
  void NewLogin() override;
  void ChangeWebView(bool visible) override;
  void HideVennicLogOrLoading() override {}

 private:
  void End(const std::string& what);
  std::optional<Request> request_;
  std::optional<Locale> locale_;
  std::string screenshot_;
  int frames_ = 0;
  std::optional<ScopedBootActions> installed_;  // from Start to OnDestroy
};

}  // namespace tobble
