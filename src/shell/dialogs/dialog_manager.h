#pragma once

#include <array>
#include <bitset>
#include <optional>
#include <string>

#include "platform/ui/canvas.h"
#include "platform/ui/geometry.h"
#include "platform/ui/text.h"
#include "shell/dialogs/dialog_type.h"
#include "shell/foundation/singleton_component.h"

namespace tobble {

class DialogWebView;

// The dialog on screen. Replaced by a fresh one after every close.
struct Dialog {
  bool isDisplay = false;
  DialogType type = DialogType::Network;
};

// The one place that tells the user that something stopped the app. One dialog at a time;
// its button (wired to "DialogManager.hide" in the scene) closes it and runs the kind's action.
class DialogManager : public SingletonComponent<DialogManager> {
 public:
  static constexpr const char* kTypeName = "DialogManager";
  // The scene's button action that closes the dialog on screen.
  static constexpr const char* kHideAction = "DialogManager.hide";

  ComponentRef<Canvas> versionUpCanvas;
  ComponentRef<Canvas> networkErrorCanvas;
  ComponentRef<Canvas> maintenanceCanvas;
  ComponentRef<Canvas> newLoginCanvas;
  ComponentRef<Canvas> webviewCanvas;
  // Dialog web view distances from the screen edges: left, top, right, bottom.
  std::array<int, 4> margins{140, 50, 170, 50};

  void Configure(const SettingsReader& settings) override;

  // Finds and localises the layers, creates the dialog web view and places it. A missing scene
  // object is a ConfigError naming it.
  void Init();
  // `cause` says what failed (the request and its status or connection error, or the local
  // failure); the dialog shown is one log line with its kind, code and cause.
  void show(DialogType type, int errorcode, const std::string& url = "",
            const std::string& cause = "");
  // As show, but the button restarts the game (reloads the scene) where the kind's own would
  // quit it: for a failure that a fresh start of the scene mends.
  void ShowRestarting(DialogType type, int errorcode);
  void hide();

  bool IsShown() const { return dialog_.isDisplay; }
  std::optional<DialogType> ShownType() const;
  int ShownCode() const { return dialog_.isDisplay ? shown_code_ : 0; }
  // What the error label reads.
  std::string CodeLabel() const;
  const Dialog& dialog() const { return dialog_; }
  DialogWebView* dialogWebView() const { return web_view_; }
  Text* errorCode() const;

  // "Network", "InitializeError", ...; "unknown" for a number of no kind.
  static const char* KindName(DialogType type);
  // "ERROR：0007": a full-width colon and at least four digits; 0 gives the empty text.
  static std::string FormatErrorCode(int errorcode);
  // Margins that centre a rectangle with screen corners P1 (top left) and P3 (bottom right).
  static std::array<int, 4> ComputeMargins(Vector2 p1, Vector2 p3, int screen_width,
                                           int screen_height);
  // The store page of this app on the current platform.
  static std::string StoreURL();

 protected:
  void OnAwake() override;

 private:
  Canvas& TakeLayer(const std::string& name) const;
  void LocaliseLayer(const std::string& name, ComponentRef<Canvas>& field, int locale,
                     const std::string& language);
  void ComputeMarginsFromDummyView();
  void SetLabel(const std::string& text);
  void Replace();
  // Puts the layer's pictures of `variant` ("" the main ones) up in the current language.
  void Reword(ComponentRef<Canvas>& layer, const std::string& variant);

  Dialog dialog_;
  int shown_code_ = 0;
  bool restarts_ = false;  // the button reloads the scene whatever the kind
  // The kinds refused while this dialog is shown, each logged once.
  std::bitset<6> refused_kinds_;
  std::string error_code_name_;
  std::string label_text_;
  DialogWebView* web_view_ = nullptr;
  const GameObject* web_view_host_ = nullptr;
};

}  // namespace tobble
