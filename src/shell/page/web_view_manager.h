#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/component.h"
#include "platform/webview/web_view_object.h"
#include "shell/page/bridge_data.h"
#include "shell/page/start_call.h"

namespace tobble {

// Hosts the main web view: loads the game page from the local server, connects the page's
// messages to the bridge commands, calls the page's start function after every finished load
// and watches that the page reports itself ready in time. Only the primary host loads the page.
class WebViewManager : public ComponentOf<WebViewManager> {
 public:
  static constexpr const char* kTypeName = "WebViewManager";
  static constexpr const char* kWebViewObjectName = "MainWebViewObject";
  using Data = BridgeData;

  bool primary = true;
  float timerCount = 30;
  float time = 0;
  bool isTimeout = false;
  std::string url;
  ComponentRef<WebViewObject> mainWebView;

  void Configure(const SettingsReader& settings) override;
  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;

  // Sets the page address on the local server and enables the host, which starts next frame.
  void Init();
  // Creates the main web view, hidden, and starts its web process on an empty page while the
  // boot's gates run, so the page's load at the start does not wait for the process. Primary
  // host only; the start step then takes this view.
  void WarmUp();
  void ChangeWebView(bool visible);
  // "?p=" and the local time as yyyyMMddHHmmss, so every opening of a site page is a new URL.
  static std::string getParam();

  void OnPageMessage(const std::string& msg);
  void OnPageError(const std::string& error);
  void OnPageLoaded(const std::string& url);
  // The page tried to leave the game for `address` (the view did not go): a link for the system.
  void OnPageElsewhere(const std::string& address);
  // The page's web process ended: the page is loaded again, once; a second end within
  // kCrashWindow seconds shows InitializeError 300, whose button restarts the game.
  void OnPageTerminated(const std::string& reason);
  static constexpr double kCrashWindow = 60;

  void OnAdLoadedAdMob();
  void OnAdClosedAdMob();
  void OnAdFailedAdMob();
  void OnAdRewardedAdMob();

  // The values of the start call as they stand now.
  StartCallValues GatherStartValues() const;
  // The origin whose documents may send messages: the local server's.
  std::string PageOrigin() const;

  // One command of the dispatcher: its name, whether only the primary host performs it, what it
  // needs of the message, and the members it reads.
  struct CommandInfo {
    std::string name;
    bool primaryOnly = false;
    BridgeCondition condition = BridgeCondition::None;
    std::vector<std::string> fields;
  };
  // Every command the dispatcher knows, by name.
  static std::vector<CommandInfo> CommandTable();
  static std::vector<std::string> CommandNames();

 private:
  struct Command {
    bool primaryOnly = false;
    BridgeCondition condition = BridgeCondition::None;
    void (WebViewManager::*perform)(const Data&) = nullptr;
    std::vector<std::string> fields;
  };
  static const std::map<std::string, Command>& Commands();
  // In developer mode: one log line for the message, with what became of it.
  void LogMessage(const Data& d, const Command* command, const char* outcome) const;
  void EndLoadWatch() { isTimeout = true; }
  void SetVisible(bool visible);
  WebViewOptions ViewOptions() const;
  // Loads the page with the bridge shim (the start step and the load after a crash).
  void LoadPage();
  // The page's frame since "Visible" is on screen: the loading screen goes, and once the
  // window has drawn that, the page counts as visible.
  void OnPagePresented();
  void CountPlay();
  void OpenSitePage(const Data& d, const char* page);

  // Sound.
  void PlayBGM(const Data& d);
  void StopBGM(const Data& d);
  void PauseBGM(const Data& d);
  void ResumeBGM(const Data& d);
  void FadeIn(const Data& d);
  void FadeOut(const Data& d);
  void CrossFade(const Data& d);
  void PlaySE(const Data& d);
  void StopSE(const Data& d);
  void PlayVoice(const Data& d);
  void StopVoice(const Data& d);
  // Ads.
  void InitialAds(const Data& d);
  void DisplayAds(const Data& d);
  void LoadAds(const Data& d);
  void RewardAds(const Data& d);
  // Pages and links.
  void ChangeOfficial(const Data& d);
  void ChangeTerms(const Data& d);
  void ChangePolicy(const Data& d);
  void ChangeDialog(const Data& d);
  void OpenUrl(const Data& d);
  void MailTo(const Data& d);
  // Review, counters, analytics, push.
  void StoreReview(const Data& d);
  void PlayCount(const Data& d);
  void LogEvent(const Data& d);
  void SubscribeFcm(const Data& d);
  void UnsubscribeFcm(const Data& d);
  // Identity and lifecycle.
  void SetUUID(const Data& d);
  void Visible(const Data& d);
  void ReturnTitle(const Data& d);
  void ChangeScene(const Data& d);

  GameObject* created_object_ = nullptr;
  bool developer_mode_ = false;
  double last_crash_ = -1;  // engine time of the last web process end the page recovered from
};

}  // namespace tobble
