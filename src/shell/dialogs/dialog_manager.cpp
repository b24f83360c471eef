/*
 * Runs the shell's dialogs as a single slot: while one is open, a request for another is refused.
 * Init binds the scene's canvases, leaves them disabled, creates the web view and works out its
 * margins, so it has to come before show. show records type and code and enables one layer; hide
 * disables that layer, carries out what the type calls for through BootActions or Device, and
 * frees the slot with Replace. dialog_, restarts_ and refused_kinds_ carry the state between these
 * calls.
 */
#include "shell/dialogs/dialog_manager.h"

#include <cstdio>

#include "base/log.h"
#include "platform/app_settings.h"
#include "platform/device.h"
#include "platform/ui/camera.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/screen.h"
#include "shell/dialogs/boot_actions.h"
#include "shell/dialogs/dialog_web_view.h"
#include "shell/dialogs/error_code.h"
#include "shell/dialogs/localize_item.h"
#include "shell/foundation/game_data.h"

namespace tobble {

void DialogManager::Configure(const SettingsReader& settings) {
  error_code_name_ = settings.GetString("errorCode", "");
}

void DialogManager::OnAwake() {
  dialog_ = Dialog{};
}

std::optional<DialogType> DialogManager::ShownType() const {
  // The type outlives isDisplay, so it counts only while the flag is set.
  if (!dialog_.isDisplay) return std::nullopt;
  return dialog_.type;
}

// Looks the label up by name on each call instead of caching it. Null when no name is configured,
// the object is absent or it has no Text, so callers must check.
Text* DialogManager::errorCode() const {
  if (error_code_name_.empty()) return nullptr;
  GameObject* object = engine().Find(error_code_name_);
  return object ? object->GetComponent<Text>() : nullptr;
}

std::string DialogManager::CodeLabel() const {
  // The label's own text wins; the copy kept by SetLabel answers when the scene has no label.
  if (const Text* label = errorCode()) return label->text();
  return label_text_;
}

const char* DialogManager::KindName(DialogType type) {
  switch (type) {
    case DialogType::Network:
      return "Network";
    case DialogType::Version:
      return "Version";
    case DialogType::Maintenance:
      return "Maintenance";
    case DialogType::NewLogin:
      return "NewLogin";
    case DialogType::WebView:
      return "WebView";
    case DialogType::InitializeError:
      return "InitializeError";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "unknown";
}

namespace {

// "Dialog : Network, code 0050: GET http://host/v2/api/appversion/android: connection error: …".
// The two error kinds at E; a version, maintenance, login or web page dialog is the server's
// or the page's answer, at I.
void LogShown(DialogType type, int errorcode, const std::string& url, const std::string& cause) {
  char code[24] = "no code";
  // Pads to four digits and never cuts: 50 gives "code 0050", 12345 gives "code 12345". Code 0
  // means there is none.
  if (errorcode != 0) std::snprintf(code, sizeof code, "code %04d", errorcode);
  std::string line = std::string("Dialog : ") + DialogManager::KindName(type) + ", " + code + ": " +
                     (cause.empty() ? "(no cause given)" : cause);
  if (type == DialogType::WebView) line += " [" + url + "]";
  const bool error = type == DialogType::Network || type == DialogType::InitializeError;
  Log::Write(error ? LogLevel::Error : LogLevel::Info, line);
}

}  // namespace

std::string DialogManager::FormatErrorCode(int errorcode) {
  if (errorcode == 0) return "";
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", errorcode);
  return std::string("ERROR\xEF\xBC\x9A") + digits;  // U+FF1A FULLWIDTH COLON
}

// p1 is the top left corner and p3 the bottom right, with y growing upward. The space left over is
// split evenly, as if the rectangle were centred. On a 1080 × 1920 screen, p1 (40, 1800) and p3
// (1040, 200) leave 80 and 320, giving {40, 160, 40, 160}.
std::array<int, 4> DialogManager::ComputeMargins(Vector2 p1, Vector2 p3, int screen_width,
                                                 int screen_height) {
  // Differences in single precision, halving in double, truncation toward zero.
  const float width_left = static_cast<float>(screen_width) - (p3.x - p1.x);
  const float height_left = static_cast<float>(screen_height) - (p1.y - p3.y);
  const int horizontal = static_cast<int>(static_cast<double>(width_left) * 0.5);
  const int vertical = static_cast<int>(static_cast<double>(height_left) * 0.5);
  return {horizontal, vertical, horizontal, vertical};
}

std::string DialogManager::StoreURL() {
  Device& device = Device::Current();
  if (device.IsIOS())
    return "itms-apps://itunes.apple.com/app/id" + AppSettings::Current().GetString("appStoreId") +
           "?mt=8";
  return StorePageURL(device);
}

Canvas& DialogManager::TakeLayer(const std::string& name) const {
  GameObject* object = engine().Find(name);
  if (!object) throw ConfigError("DialogManager: the scene has no object named '" + name + "'");
  Canvas* canvas = object->GetComponent<Canvas>();
  if (!canvas) throw ConfigError("DialogManager: object '" + name + "' carries no Canvas");
  return *canvas;
}

// Binds the layer, applies its language and leaves it disabled until show. A missing object,
// Canvas or LocalizeItem throws ConfigError, which ends Init at that layer.
void DialogManager::LocaliseLayer(const std::string& name, ComponentRef<Canvas>& field, int locale,
                                  const std::string& language) {
  Canvas& canvas = TakeLayer(name);
  field = &canvas;
  LocalizeItem* item = canvas.gameObject().GetComponent<LocalizeItem>();
  if (!item) throw ConfigError("DialogManager: object '" + name + "' carries no LocalizeItem");
  item->Apply(locale, language);
  canvas.SetEnabled(false);
}

void DialogManager::Init() {
  dialog_.isDisplay = false;
  // Needed first: locale and language are passed to each localised layer below.
  const GameData& data = GameData::Require();
  const int locale = static_cast<int>(data.locale());
  LocaliseLayer("VersionUpDialog", versionUpCanvas, locale, data.language());
  LocaliseLayer("NetworkErrorDialog", networkErrorCanvas, locale, data.language());
  LocaliseLayer("MaintenanceDialog", maintenanceCanvas, locale, data.language());
  LocaliseLayer("NewLoginDialog", newLoginCanvas, locale, data.language());
  // The web view layer is only bound, with no LocalizeItem required of it.
  webviewCanvas = &TakeLayer("WebViewDialog");

  // A second Init in the same scene replaces the web view rather than piling up another.
  for (const auto& object : engine().objects())
    if (object.get() == web_view_host_ && !object->IsDestroyed()) engine().Destroy(*object);
  GameObject& host = engine().CreateObject("DialogWebView");
  // The next Init searches the engine's objects for this pointer before destroying the host, so
  // one that is already gone is not touched.
  web_view_host_ = &host;
  DialogWebViewOptions options;
  options.transparent = false;
  options.userAgent = "";
  options.modernEngine = true;
  web_view_ = CreateDialogWebView(host, options);

  webviewCanvas->SetEnabled(false);
  ComputeMarginsFromDummyView();
}

void DialogManager::ComputeMarginsFromDummyView() {
  GameObject* object = engine().Find("DummyView");
  if (!object) throw ConfigError("DialogManager: the scene has no object named 'DummyView'");
  auto* rect = object->GetComponent<RectTransform>();
  if (!rect) throw ConfigError("DialogManager: object 'DummyView' carries no RectTransform");
  Canvas& canvas = rect->canvas();
  // An overlay canvas is drawn without a camera, so the conversion to screen points gets null for
  // it.
  const Camera* camera =
      canvas.renderMode == RenderMode::ScreenSpaceOverlay ? nullptr : canvas.WorldCamera();
  std::array<Vector3, 4> corners;
  rect->GetWorldCorners(corners);
  const Vector2 p1 = RectTransformUtility::WorldToScreenPoint(camera, corners[1]);
  const Vector2 p3 = RectTransformUtility::WorldToScreenPoint(camera, corners[3]);
  // show passes these margins on as they stand; a later change of screen size has no effect until
  // they are computed again.
  margins = ComputeMargins(p1, p3, Screen::width(), Screen::height());
}

void DialogManager::SetLabel(const std::string& text) {
  // Stored before the lookup, so CodeLabel can answer even without a label in the scene.
  label_text_ = text;
  if (Text* label = errorCode()) label->SetText(text);
}

void DialogManager::show(DialogType type, int errorcode, const std::string& url,
                         const std::string& cause) {
  const int kind = static_cast<int>(type);
  // Relies on the enumerators running without gaps from 0 to InitializeError as the last; the
  // value also serves as the bit index in refused_kinds_.
  const bool known = kind >= 0 && kind <= static_cast<int>(DialogType::InitializeError);
  if (dialog_.isDisplay) {
    // A gate asks again every frame while the dialog waits for its button: said once per kind.
    if (!known || !refused_kinds_.test(static_cast<size_t>(kind)))
      Log::Info("Already Called Dialog.");
    if (known) refused_kinds_.set(static_cast<size_t>(kind));
    return;
  }
  if (!known) {
    // Accepting it would leave an invisible dialog that refuses every later one.
    Log::Info("Unknown Dialog Type " + std::to_string(kind) + ".");
    return;
  }
  LogShown(type, errorcode, url, cause);
  dialog_.isDisplay = true;
  shown_code_ = errorcode;
  // Clears the code of an earlier dialog, which would otherwise stay visible when this one has
  // code 0.
  SetLabel("");
  if (errorcode != 0) SetLabel(FormatErrorCode(errorcode));

  auto enable = [](ComponentRef<Canvas>& layer) {
    if (Canvas* c = layer.get()) c->SetEnabled(true);
  };
  switch (type) {
    case DialogType::Network:
    case DialogType::InitializeError:
      // Both kinds share one canvas, so the wording is set at each showing; otherwise the
      // "startup" text of an earlier dialog could remain.
      Reword(networkErrorCanvas, IsLocalStartFailure(errorcode) ? "startup" : "");
      enable(networkErrorCanvas);
      break;
    case DialogType::Version:
      enable(versionUpCanvas);
      break;
    case DialogType::Maintenance:
      enable(maintenanceCanvas);
      break;
    case DialogType::NewLogin:
      enable(newLoginCanvas);
      break;
    case DialogType::WebView:
      enable(webviewCanvas);
      if (web_view_) {
        web_view_->LoadURL(url);
        web_view_->SetVisibility(true);
        web_view_->SetMargins(margins[0], margins[1], margins[2], margins[3]);
      }
      break;
  }
  // hide chooses what to close and what to do next by this type.
  dialog_.type = type;
}

void DialogManager::ShowRestarting(DialogType type, int errorcode) {
  // Sampled before show, which returns nothing: free before and displayed after means this call
  // opened the dialog. A refused call thus leaves restarts_ alone, and the dialog already open
  // keeps its behaviour.
  const bool free = !dialog_.isDisplay;
  show(type, errorcode);
  if (free && dialog_.isDisplay) restarts_ = true;
}

// Does nothing when the layer, its LocalizeItem or the game data is absent, where Init would throw
// for the first two.
void DialogManager::Reword(ComponentRef<Canvas>& layer, const std::string& variant) {
  Canvas* canvas = layer.get();
  if (!canvas) return;
  if (LocalizeItem* item = canvas->gameObject().GetComponent<LocalizeItem>())
    if (GameData* data = GameData::instance())
      item->Apply(static_cast<int>(data->locale()), data->language(), variant);
}

// Frees the slot for the next dialog and lets each kind log its first refusal again. Canvases are
// not touched, so hide disables the layer itself.
void DialogManager::Replace() {
  dialog_ = Dialog{};
  shown_code_ = 0;
  restarts_ = false;
  refused_kinds_.reset();
}

void DialogManager::hide() {
  if (!dialog_.isDisplay) {
    Log::Info("Dialog isn't Shown.");
    return;
  }
  // Only the flag is cleared here; the switch below still needs the type, and the InitializeError
  // case needs restarts_, until Replace resets them.
  dialog_.isDisplay = false;
  auto disable = [](ComponentRef<Canvas>& layer) {
    if (Canvas* c = layer.get()) c->SetEnabled(false);
  };
  // With no orchestrator installed this logs what was skipped and returns null; the dialog closes
  // all the same.
  auto boot = [](const char* what) {
    BootActions* actions = BootActions::Current();
    if (!actions) Log::Info(std::string("DialogManager: no boot orchestrator to ") + what);
    return actions;
  };
  switch (dialog_.type) {
    case DialogType::Network:
      disable(networkErrorCanvas);
      // Comes before the reload, so a dialog opened while ReloadScene runs keeps its state, and no
      // member is used after that call.
      Replace();
      if (auto* b = boot("reload the scene")) b->ReloadScene();
      break;
    case DialogType::Version:
      disable(versionUpCanvas);
      Device::Current().OpenURL(StoreURL());
      Replace();
      if (auto* b = boot("reload the scene")) b->ReloadScene();
      break;
    case DialogType::Maintenance:
      disable(maintenanceCanvas);
      Replace();
      if (auto* b = boot("reload the scene")) b->ReloadScene();
      break;
    case DialogType::NewLogin:
      disable(newLoginCanvas);
      if (auto* b = boot("start a new login")) b->NewLogin();
      Replace();
      break;
    case DialogType::WebView:
      disable(webviewCanvas);
      if (web_view_) web_view_->SetVisibility(false);
      if (auto* b = boot("show the main web view")) b->ChangeWebView(true);
      Replace();
      break;
    case DialogType::InitializeError:
      // Set through ShowRestarting: the button then reloads the scene, while an initialise error
      // opened with plain show quits the app. It has to be read before Replace clears it.
      if (restarts_) {
        disable(networkErrorCanvas);
        Replace();
        if (auto* b = boot("reload the scene")) b->ReloadScene();
        break;
      }
      Device::Current().Quit();
      Replace();
      break;
  }
}

}  // namespace tobble
