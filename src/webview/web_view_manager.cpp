/*
 * Runs the app's main page in a web view and reports startup trouble as dialogs. Awake disables
 * the component, Init sets the URL and enables it, and Start creates the view, where a primary
 * manager loads the page. Once the page has loaded, the stored id, counters and session values go
 * to it as a script call. InitializeError is shown with 300 for a page error, 301 for no network
 * and 302 for a timeout. The ad handlers switch the view's visibility or run the script left with
 * AdMob.
 */
#include "webview/web_view_manager.h"

#include <glib.h>

#include <memory>

#include "ads/admob.h"
#include "api/util.h"
#include "dialogs/dialog_manager.h"
#include "engine/device.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/preferences.h"
#include "foundation/game_data.h"
#include "foundation/session.h"
#include "webview/local_page.h"

namespace tobble {
namespace {

std::string EnvTag(ReleaseTarget target) {
  // No default case, so a compiler can warn when a new target lacks a tag.
  switch (target) {
    case ReleaseTarget::develop:
      return "dev";
    case ReleaseTarget::stage:
      return "stg";
    case ReleaseTarget::release:
      return "cm";
    case ReleaseTarget::devcont:
      return "cont";
  }
  return "dev";
}

// The user id is what logs a player in, so the log shows only enough of it to tell ids apart.
std::string MaskedId(const std::string& id) {
  if (id.empty()) return "(none)";
  // An id such as abcdefgh is logged as abcd…(8).
  return id.substr(0, std::min<size_t>(4, id.size())) + "…(" + std::to_string(id.size()) + ")";
}

}  // namespace

void WebViewManager::Configure(const SettingsReader& s) {
  primary = s.GetBool("primary", primary);
  if (s.Has("timerCount")) timerCount = static_cast<float>(s.GetDouble("timerCount", timerCount));
}

void WebViewManager::Awake() {
  // Dormant until the boot calls Init.
  SetEnabled(false);
}

void WebViewManager::Init() {
  // Has to be set before Start runs, since Start loads it.
  url = LocalPageUrl("app/index.html");
  SetEnabled(true);
}

std::string WebViewManager::pageOrigin() const {
  return OriginOf(LocalPageUrl(""));
}

void WebViewManager::Start() {
  isTimeout = false;
  created_object_ = &engine().CreateObject(kWebViewObjectName);
  auto& view = created_object_->AddComponent<WebViewObject>();
  mainWebView = &view;
  // The callbacks go through this ref and do nothing once the manager is gone.
  ComponentRef<WebViewManager> self(this);
  WebViewObject::Callbacks callbacks;
  callbacks.message = [self](const std::string& msg) {
    if (auto* host = self.get()) host->OnPageMessage(msg);
  };
  callbacks.error = [self](const std::string& error) {
    if (auto* host = self.get()) host->OnPageError(error);
  };
  callbacks.loaded = [self](const std::string& loaded) {
    if (auto* host = self.get()) host->OnPageLoaded(loaded);
  };
  WebViewOptions options;
  options.transparent = false;
  options.userAgent = "";
  options.layer = WebViewLayer::Base;
  view.Init(std::move(callbacks), options);
  // Set before LoadURL, so the origin limit covers the first page too.
  view.AcceptMessagesOnlyFrom(pageOrigin());
  view.SetMargins(0, 0, 0, 0);
  view.SetVisibility(false);
  view.SetScrollBounceEnabled(false);
  if (primary) {
    const std::string shim = BuildBridgeShim(view.PageSendFunction());
    view.LoadURL(url);
    view.EvaluateJS(shim);
    // The script above runs in the document being left; the page that loads gets the same
    // shim from a user script, after this load and after every reload.
    view.AddUserScriptForOrigin(shim, pageOrigin());
  }
}

void WebViewManager::Update() {
  // Only a primary manager waits, and isTimeout keeps the dialog from being shown again every
  // frame.
  if (isTimeout || !primary) return;
  time += static_cast<float>(engine().time().deltaTime);
  if (time >= timerCount) {
    isTimeout = true;
    DialogManager::Instance().show(DialogType::InitializeError, 302);
  }
}

void WebViewManager::OnDestroy() {
  // The view lives on an object of its own, so it is destroyed here explicitly unless that has
  // already happened.
  if (created_object_ && !created_object_->IsDestroyed()) engine().Destroy(*created_object_);
  created_object_ = nullptr;
}

void WebViewManager::ChangeWebView(bool visible) {
  if (auto* view = mainWebView.get()) view->SetVisibility(visible);
}

void WebViewManager::SetVisible(bool visible) {
  ChangeWebView(visible);
}

std::string WebViewManager::getParam() {
  std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> now(g_date_time_new_now_local(),
                                                               &g_date_time_unref);
  std::unique_ptr<gchar, decltype(&g_free)> text(g_date_time_format(now.get(), "%Y%m%d%H%M%S"),
                                                 &g_free);
  // Fourteen digits of local time, so the value changes each second.
  return std::string("?p=") + text.get();
}

void WebViewManager::OnPageError(const std::string& error) {
  Log::Info("CallOnError[" + error + "]");
  SetVisible(false);
  DialogManager::Instance().show(DialogType::InitializeError, 300);
}

void WebViewManager::OnPageLoaded(const std::string& loaded) {
  Log::Info("CallOnLoaded[" + loaded + "]");
  // Checked even though the load succeeded, since a locally served page can load without a
  // network.
  if (!Device::Current().IsNetworkReachable()) {
    Log::Info("WebView起動不可");
    SetVisible(false);
    DialogManager::Instance().show(DialogType::InitializeError, 301);
    return;
  }
  if (!primary) {
    // A manager that is not primary sends no start call; it points mainWebView at the view found
    // by name, or leaves it empty.
    mainWebView.reset();
    if (auto* object = engine().Find(kWebViewObjectName))
      mainWebView = object->GetComponent<WebViewObject>();
    return;
  }
  const StartCallValues v = GatherStartValues();
  Log::Info("setUuid uuid=" + MaskedId(v.uuid) + " env=" + v.env + " locale=" + v.locale +
            " play=" + std::to_string(v.play) + " review=" + std::to_string(v.review) + " group=" +
            (v.group ? *v.group : "(none)") + " js_files=" + (v.js_files ? *v.js_files : "(none)"));
  if (auto* view = mainWebView.get()) view->EvaluateJS(BuildStartCall(v));
}

StartCallValues WebViewManager::GatherStartValues() const {
  auto& prefs = Preferences::Current();
  StartCallValues v;
  const std::string stored = prefs.GetString("TobbleID", "");
  // The id is stored encrypted; an empty one is passed on without decrypting.
  v.uuid = stored.empty() ? std::string() : Util::Decrypt(stored);
  v.play = prefs.GetInt("PlayCount", 0);
  v.review = prefs.GetInt("ReviewCount", 0);
  auto& session = Session::Current();
  v.env = EnvTag(session.Target());
  v.locale = EnumExtend::ToName(GameData::Require().locale());
  v.group = session.group();
  // Without login data js_files stays unset and reaches the page as null.
  if (session.login_json()) v.js_files = session.login_json()->js_files;
  return v;
}

void WebViewManager::OnAdLoadedAdMob() {
  // Read when the notification arrives, so the script set last is the one that runs.
  const std::string script = AdMob::Instance().onAdLoadedCallback;
  if (auto* view = mainWebView.get(); view && !script.empty()) view->EvaluateJS(script);
}

void WebViewManager::OnAdClosedAdMob() {
  // The sequence ends with the view visible; RecordingHost in the ads test repeats the same three
  // calls.
  SetVisible(true);
  SetVisible(false);
  SetVisible(true);
}

void WebViewManager::OnAdFailedAdMob() {
  // Shown first, so the view is back even when no failure script is set.
  SetVisible(true);
  const std::string script = AdMob::Instance().onAdFailedCallback;
  if (auto* view = mainWebView.get(); view && !script.empty()) view->EvaluateJS(script);
}

void WebViewManager::OnAdRewardedAdMob() {
  // Visibility is left alone here; the close notification brings the view back.
  const std::string script = AdMob::Instance().onAdRewardedCallback;
  if (auto* view = mainWebView.get(); view && !script.empty()) view->EvaluateJS(script);
}

}  // namespace tobble
