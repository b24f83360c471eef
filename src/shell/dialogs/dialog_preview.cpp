/*
 * Turns the --show-dialog option into a single dialog on an otherwise quiet scene. Awake parses
 * the options and switches off the objects that are not UI; Start then sets the language, takes
 * down the canvases and asks the DialogManager for the dialog; Update takes the optional
 * screenshot. `request_` is the switch for all of it: while it is empty, Start and Update return
 * at once. ReloadScene, NewLogin and ChangeWebView do none of the real work here: they go to End,
 * which logs what would have happened and asks the engine to quit.
 */
#include "shell/dialogs/internal/dialog_preview.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "base/log.h"
#include "platform/app_settings.h"
#include "platform/device.h"
#include "platform/ui/canvas.h"
#include "platform/ui/presenter.h"
#include "platform/ui/screen.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/foundation/game_data.h"

namespace tobble {
namespace {

// Indexed by the DialogType numbers: ParseRequest casts the position of a match straight to the
// enum, so the order here must follow it.
constexpr const char* kKindNames[] = {"Network",  "Version", "Maintenance",
                                      "NewLogin", "WebView", "InitializeError"};
// A screenshot waits for the window to lay out and draw the layer; give up after this.
constexpr int kScreenshotFrames = 3;
constexpr int kScreenshotGiveUp = 150;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// One component outside the set is enough to make the object count as not UI. An object with no
// components passes and stays active.
bool IsUiObject(const GameObject& object) {
  static const std::set<std::string> ui = {"Canvas",   "RectTransform", "Image",
                                           "Button",   "Text",          "Toggle",
                                           "Camera",   "LocalizeItem",  "DialogManager",
                                           "GameData", "DialogPreview", "HeadlessDialogWebView"};
  for (const auto& c : object.components())
    if (!ui.count(c->TypeName())) return false;
  return true;
}

}  // namespace

// Splits at the first two colons only, so a URL keeps its own. "Network:52" has its colon at 7,
// giving the kind "network" and the code 52, with an empty URL.
DialogPreview::Request DialogPreview::ParseRequest(const std::string& text) {
  const auto first = text.find(':');
  const std::string kind = Lower(text.substr(0, first));
  Request request;
  bool found = false;
  for (int i = 0; i < 6; ++i) {
    if (Lower(kKindNames[i]) == kind) {
      request.type = static_cast<DialogType>(i);
      found = true;
    }
  }
  if (!found)
    throw ConfigError("--show-dialog: '" + text +
                      "' must start with Network, Version, Maintenance, NewLogin, WebView or "
                      "InitializeError");
  if (first == std::string::npos) return request;
  const auto second = text.find(':', first + 1);
  const std::string code =
      text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  // std::stoi stops at the first character that is not a digit and reports how many it read: "52x"
  // gives 2 of 3 and is refused below. Text without a number, or a number too large for int,
  // throws and leaves 0.
  size_t used = 0;
  try {
    request.code = std::stoi(code, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The empty test is needed for "Network:", where 0 characters read would equal the size of 0.
  if (code.empty() || used != code.size() || request.code < 0)
    throw ConfigError("--show-dialog: the code in '" + text + "' must be a number from 0 up");
  if (second != std::string::npos) request.url = text.substr(second + 1);
  return request;
}

Locale DialogPreview::ParseLocale(const std::string& tag) {
  // Only the given tag is lowered, so "KO-KR" is accepted as "ko-kr".
  for (int i = 0; i < 6; ++i)
    if (EnumExtend::ToName(static_cast<Locale>(i)) == Lower(tag)) return static_cast<Locale>(i);
  throw ConfigError("--locale: '" + tag +
                    "' must be one of ja-jp, zh-tw, en-us, vi-vn, zh-cn, ko-kr");
}

void DialogPreview::Awake() {
  const AppSettings& settings = AppSettings::Current();
  const std::string wanted = settings.options().show_dialog;
  if (wanted.empty()) return;
  request_ = ParseRequest(wanted);
  if (auto tag = settings.options().locale; !tag.empty()) locale_ = ParseLocale(tag);
  screenshot_ = settings.options().screenshot;
  if (settings.options().headless)
    Screen::SetSize(settings.GetInt("windowWidth", Screen::width()),
                    settings.GetInt("windowHeight", Screen::height()));
  std::string suspended;
  for (const auto& object : engine().objects()) {
    // This object is kept whatever other components it carries; switching it off would take the
    // preview down too.
    if (object.get() == &gameObject() || IsUiObject(*object)) continue;
    object->SetActive(false);
    suspended += (suspended.empty() ? "" : ", ") + object->name();
  }
  Log::Info("DialogPreview: showing " + wanted +
            "; suspended: " + (suspended.empty() ? "nothing" : suspended));
}

void DialogPreview::Start() {
  if (!request_) return;
  // Installed before the dialog is up, so that its button already reaches the overrides below.
  installed_.emplace(*this);
  // A --locale tag wins over the system language. It must be set before Init, which localises the
  // layers.
  GameData::Require().SetLocale(
      locale_.value_or(LocaleFromSystemLanguage(Device::Current().SystemLanguage())));
  // Only the dialog is to be seen: the splash, loading and tool layers stay down.
  for (Canvas* canvas : engine().FindAllComponents<Canvas>()) canvas->SetEnabled(false);
  // Comes after the loop, which would otherwise switch off the dialog's own canvas as well.
  DialogManager& dialogs = DialogManager::Instance();
  dialogs.Init();
  dialogs.show(request_->type, request_->code, request_->url, "a preview (--show-dialog)");
}

void DialogPreview::Update() {
  if (!request_ || screenshot_.empty()) return;
  // The third Update makes the first attempt; a failed one is repeated each frame until frame 150
  // gives up.
  if (++frames_ < kScreenshotFrames) return;
  if (UiPresenter::Current().Screenshot(screenshot_)) {
    Log::Info("DialogPreview: screenshot written to " + screenshot_);
    // An empty path makes later Updates return early, so frames that still run after the quit
    // request take no second picture.
    screenshot_.clear();
    engine().RequestQuit();
  } else if (frames_ >= kScreenshotGiveUp) {
    Log::Error("DialogPreview: could not write the screenshot " + screenshot_);
    screenshot_.clear();
    engine().RequestQuit();
  }
}

void DialogPreview::OnDestroy() {
  installed_.reset();
}

void DialogPreview::End(const std::string& what) {
  Log::Info("DialogPreview: the dialog was closed; in the app this would " + what);
  engine().RequestQuit();
}

void DialogPreview::ReloadScene() {
  End("reload the scene");
}
void DialogPreview::NewLogin() {
  End("start a new login");
}
void DialogPreview::ChangeWebView(bool visible) {
  End(visible ? "show the main web view again" : "hide the main web view");
}

}  // namespace tobble
