/*
 * Runs the game page from the local server, from creating its view to handing it the start values.
 * Init sets the address and enables the component; Start takes over or creates the view, connects
 * its callbacks and, on the primary host, loads the page. Update then counts towards a time limit.
 * A finished load is answered with the setUuid call, and a lost web process with a reload or, if
 * it happens again soon, a restart dialog. Ad events run the scripts that the ad commands left in
 * AdMob.
 */
#include "shell/page/web_view_manager.h"

#include <glib.h>

#include <cstdio>
#include <memory>

#include "base/log.h"
#include "engine/engine.h"
#include "platform/device.h"
#include "platform/preferences.h"
#include "platform/webview/bridge_scripts.h"
#include "platform/webview/page_notes.h"
#include "shell/ads/admob.h"
#include "shell/api/stored_id.h"
#include "shell/api/util.h"
#include "shell/dialogs/boot_actions.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/dialogs/error_code.h"
#include "shell/foundation/boot_report.h"
#include "shell/foundation/game_data.h"
#include "shell/foundation/preference_keys.h"
#include "shell/foundation/session.h"
#include "shell/page/internal/bridge_log.h"
#include "shell/page/internal/developer_mode.h"
#include "shell/page/internal/local_page.h"
#include "shell/page/internal/page_language.h"
#include "shell/page/internal/page_links.h"

namespace tobble {
namespace {

std::string EnvTag(ReleaseTarget target) {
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
  // For a value outside the enum; the listed targets have all returned above.
  return "dev";
}

}  // namespace

void WebViewManager::Configure(const SettingsReader& s) {
  // The current value doubles as the default, so a setting that is left out changes nothing.
  primary = s.GetBool("primary", primary);
  if (s.Has("timerCount")) timerCount = static_cast<float>(s.GetDouble("timerCount", timerCount));
}

void WebViewManager::Awake() {
  // Dormant until the boot calls Init.
  SetEnabled(false);
}

void WebViewManager::Init() {
  // Set before enabling, because Start loads this address.
  url = LocalPageUrl("app/index.html");
  SetEnabled(true);
}

std::string WebViewManager::PageOrigin() const {
  // Taken from the server's own address, so it follows the port in use. The bridge, the navigation
  // limit and the check before setUuid all compare against it.
  return OriginOf(LocalPageUrl(""));
}

WebViewOptions WebViewManager::ViewOptions() const {
  WebViewOptions options;
  options.transparent = false;
  options.userAgent = "";
  options.layer = WebViewLayer::Base;
  // Engines build their first screen in animation frames, under the loading screen.
  options.drawWhileHidden = true;
  options.languages = {CurrentPageLanguageTag()};
  options.developer = DeveloperMode();
  // A development build alone makes the inspector available but does not open it; that takes
  // --devtools as well, and the primary host.
  options.openInspector = primary && DevtoolsRequested();
  return options;
}

void WebViewManager::WarmUp() {
  // Prepares the view ahead of Start, which then finds created_object_ set and reuses it. A second
  // call, or one after Start, does nothing.
  if (!primary || created_object_) return;
  created_object_ = &engine().CreateObject(kWebViewObjectName);
  created_object_->AddComponent<WebViewObject>().WarmUp(ViewOptions());
}

void WebViewManager::Start() {
  isTimeout = false;
  // Keeps the object WarmUp made. If there was none, or it has been destroyed since, a new one is
  // created, so the component lookup below finds a view.
  if (!created_object_ || created_object_->IsDestroyed()) {
    created_object_ = &engine().CreateObject(kWebViewObjectName);
    created_object_->AddComponent<WebViewObject>();
  }
  auto& view = *created_object_->GetComponent<WebViewObject>();
  mainWebView = &view;
  // The view keeps these callbacks and may call them after this host is gone; each one tests the
  // reference first.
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
  callbacks.elsewhere = [self](const std::string& address) {
    if (auto* host = self.get()) host->OnPageElsewhere(address);
  };
  callbacks.terminated = [self](const std::string& reason) {
    if (auto* host = self.get()) host->OnPageTerminated(reason);
  };
  // Read once per start and kept, so LogMessage does not ask the device for every message.
  developer_mode_ = DeveloperMode();
  view.Init(std::move(callbacks), ViewOptions());
  // From here on the local server's pages have NativeHost from their start, in every build.
  view.OpenBridge(PageOrigin());
  // Attempts to leave this origin are what OnPageElsewhere receives and may hand to the system.
  view.KeepToOrigin(PageOrigin());
  view.SetMargins(0, 0, 0, 0);
  // Stays hidden until the page sends "Visible"; loading alone does not show it.
  view.SetVisibility(false);
  view.SetScrollBounceEnabled(false);
  // Other hosts load nothing. They switch to the shared view in OnPageLoaded.
  if (primary) {
    LoadPage();
    // The shim runs in the document being left. Pages that define `$` get the same shim once
    // ready, after this load and after every reload, so a page that set NativeHost itself
    // before then sees it replaced as it always did.
    view.AddUserScriptForOrigin(ShimWhereReadyFunction(BuildBridgeShim(view.PageSendFunction())),
                                PageOrigin());
  }
}

void WebViewManager::LoadPage() {
  auto* view = mainWebView.get();
  // Does nothing without a view. Start and the reload after a crash both come through here with
  // the same address.
  if (!view) return;
  view->LoadURL(url);
  view->EvaluateJS(BuildBridgeShim(view->PageSendFunction()));
}

void WebViewManager::Update() {
  // isTimeout means the watch is over, not just that it ran out, and a secondary host never
  // watches.
  if (isTimeout || !primary) return;
  time += static_cast<float>(engine().time().deltaTime);
  // With a limit of 10, a total of 9.99 plus a frame of 0.02 gives 10.01 and raises the dialog.
  // Setting the flag below keeps the next frame from raising it again.
  if (time >= timerCount) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", static_cast<double>(timerCount));
    isTimeout = true;
    DialogManager::Instance().show(
        DialogType::InitializeError, ErrorCode::PageNotStarted, "",
        std::string("the page sent no \"Visible\" within ") + limit + " s (" + url + ")");
  }
}

void WebViewManager::OnDestroy() {
  // Destroys the object this host created. mainWebView may refer to one found by name, which is
  // left alone here.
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
  // GLib hands back both the time and the text for the caller to release, which the two deleters
  // do on return. The result is ?p= and 14 digits of local time, so calls in different seconds
  // give different addresses.
  std::unique_ptr<GDateTime, decltype(&g_date_time_unref)> now(g_date_time_new_now_local(),
                                                               &g_date_time_unref);
  std::unique_ptr<gchar, decltype(&g_free)> text(g_date_time_format(now.get(), "%Y%m%d%H%M%S"),
                                                 &g_free);
  return std::string("?p=") + text.get();
}

void WebViewManager::OnPageError(const std::string& error) {
  Log::Info("CallOnError[" + error + "]");
  SetVisible(false);
  DialogManager::Instance().show(DialogType::InitializeError, ErrorCode::PageLoadError, "",
                                 "the page failed to load: " + error);
}

void WebViewManager::OnPageTerminated(const std::string& reason) {
  SetVisible(false);
  const double now = engine().time().time;
  // A negative last_crash_ stands for no crash so far, so the first one always reloads. If the
  // window were 60 seconds, a crash at 100 would reload and one at 130 would show the restart
  // dialog.
  if (last_crash_ >= 0 && now - last_crash_ < kCrashWindow) {
    Log::Info("The page's web process " + reason +
              " again within a minute: InitializeError 300, its button restarts the game");
    DialogManager::Instance().ShowRestarting(DialogType::InitializeError, ErrorCode::PageLoadError);
    return;
  }
  // Stored for a crash that leads to a reload; the repeated one above returns before this.
  last_crash_ = now;
  Log::Info("The page's web process " + reason + ": the page is loaded again");
  // The page starts over, its load watch with it.
  time = 0;
  // Update stops for good once this is true, so without the reset a reloaded page that hangs would
  // go unnoticed.
  isTimeout = false;
  LoadPage();
}

void WebViewManager::OnPagePresented() {
  // There may be no boot object; the page is then reported as visible all the same.
  if (auto* boot = BootActions::Current()) boot->HideVennicLogOrLoading();
  // Captures nothing, so it can run after the next paint even if this host has gone by then.
  auto visible = [] {
    BootReport::Mark("page visible");
    Log::Info("Page visible: its first frame is on screen");
  };
  if (auto* view = mainWebView.get())
    view->AfterNextPaint(visible);
  else
    visible();
}

void WebViewManager::OnPageElsewhere(const std::string& address) {
  // The view stays on the game; where the page wanted to go is a link like OpenUrl's (a
  // refused one is logged with its reason).
  if (OpenPageLink(address))
    Log::Info("The view stays on the game: " + OneLine(address, 200) + " handed to the system");
}

void WebViewManager::OnPageLoaded(const std::string& loaded) {
  Log::Info("CallOnLoaded[" + loaded + "]");
  // Comes before the other steps: a page from the local server loads without a network, so a
  // successful load says nothing about being online.
  if (!Device::Current().IsNetworkReachable()) {
    Log::Info("WebView起動不可");
    SetVisible(false);
    DialogManager::Instance().show(DialogType::InitializeError, ErrorCode::OfflineAtPageLoad, "",
                                   "the page loaded (" + loaded + ") while the device is offline");
    return;
  }
  if (!primary) {
    // Cleared before the search, so that if no object has the name the reference ends up empty
    // instead of pointing at this host's own view.
    mainWebView.reset();
    if (auto* object = engine().Find(kWebViewObjectName))
      mainWebView = object->GetComponent<WebViewObject>();
    return;
  }
  // The user id goes only into the local server's pages, never into one the view was sent on to.
  if (OriginOf(loaded) != PageOrigin()) {
    Log::Info("setUuid not sent: " + loaded + " is not a page of " + PageOrigin());
    return;
  }
  // Gathered anew for each load, so a reloaded page gets the current counts and id, not those from
  // the start.
  const StartCallValues v = GatherStartValues();
  Log::Info("setUuid uuid=" + MaskedId(v.uuid) + " env=" + v.env + " locale=" + v.locale +
            " play=" + std::to_string(v.play) + " review=" + std::to_string(v.review) + " group=" +
            (v.group ? *v.group : "(none)") + " js_files=" + (v.js_files ? *v.js_files : "(none)"));
  // The document may change before the script runs; it checks the origin again where it runs.
  if (auto* view = mainWebView.get())
    view->EvaluateJS(bridge_scripts::OnlyInOrigin(BuildStartCall(v), BrowserOrigin(PageOrigin())));
}

StartCallValues WebViewManager::GatherStartValues() const {
  auto& prefs = Preferences::Current();
  StartCallValues v;
  v.uuid = ReadStoredId();
  // May be -1, the value StoreReview writes once the store page was opened.
  v.play = prefs.GetInt(PreferenceKey::PlayCount, 0);
  v.review = prefs.GetInt(PreferenceKey::ReviewCount, 0);
  auto& session = Session::Current();
  v.env = EnvTag(session.Target());
  v.locale = EnumExtend::ToName(GameData::Require().locale());
  v.group = session.group();
  // Before a login answer exists js_files stays absent, and the start call writes null for it.
  if (session.login_json()) v.js_files = session.login_json()->js_files;
  return v;
}

void WebViewManager::OnAdLoadedAdMob() {
  // Copied out first, so the text being run does not change if the stored script is replaced
  // meanwhile. An empty one is not run.
  const std::string script = AdMob::Instance().onAdLoadedCallback;
  if (auto* view = mainWebView.get(); view && !script.empty()) view->EvaluateJS(script);
}

void WebViewManager::OnAdClosedAdMob() {
  // Ends visible. The hide in between makes the last call a real change even if the view was
  // already showing.
  SetVisible(true);
  SetVisible(false);
  SetVisible(true);
}

void WebViewManager::OnAdFailedAdMob() {
  // The page comes back before its script runs, and it does so even when no script was given.
  SetVisible(true);
  const std::string script = AdMob::Instance().onAdFailedCallback;
  if (auto* view = mainWebView.get(); view && !script.empty()) view->EvaluateJS(script);
}

void WebViewManager::OnAdRewardedAdMob() {
  // Leaves visibility alone: RewardAds hid the page, and the close event shows it again.
  const std::string script = AdMob::Instance().onAdRewardedCallback;
  if (auto* view = mainWebView.get(); view && !script.empty()) view->EvaluateJS(script);
}

}  // namespace tobble
