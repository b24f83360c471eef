// The page's commands: OnPageMessage parses one message and runs the command its type names.
#include <exception>

#include "base/guarded_call.h"
#include "base/log.h"
#include "platform/device.h"
#include "platform/preferences.h"
#include "services/cloud/cloud_services.h"
#include "shell/ads/admob.h"
#include "shell/api/stored_id.h"
#include "shell/api/util.h"
#include "shell/dialogs/boot_actions.h"
#include "shell/dialogs/support_mail.h"
#include "shell/foundation/boot_report.h"
#include "shell/foundation/preference_keys.h"
#include "shell/foundation/release_target.h"
#include "shell/foundation/session.h"
#include "shell/page/internal/bridge_log.h"
#include "shell/page/internal/page_links.h"
#include "shell/page/web_view_manager.h"
#include "shell/sound/sound_manager.h"

namespace tobble {
namespace {

// Turns an absent member into "". Commands whose table row sets no name condition use it, since
// dereferencing an empty optional is undefined: FadeIn without a name passes "" on to the sound
// manager.
std::string Or(const std::optional<std::string>& text) {
  return text.value_or(std::string());
}

}  // namespace

// Built on the first call and shared by the dispatcher and both listing functions. The condition
// column is what makes *d.name valid: a handler that dereferences the name needs NamePresent or
// NameNotEmpty in its row. The member list feeds the developer log and CommandTable and does not
// limit what a handler can read, because the parser fills all members whatever the type.
const std::map<std::string, WebViewManager::Command>& WebViewManager::Commands() {
  using M = WebViewManager;
  constexpr auto None = BridgeCondition::None;
  constexpr auto NamePresent = BridgeCondition::NamePresent;
  constexpr auto NameNotEmpty = BridgeCondition::NameNotEmpty;
  // Each row: primary only, condition, what it does, the members it reads. docs/game-page.md
  // lists the same rows (a test compares the two).
  static const std::map<std::string, Command> commands = {
      {"PlayBGM", {true, NamePresent, &M::PlayBGM, {"name", "loop"}}},
      {"StopBGM", {true, None, &M::StopBGM, {}}},
      {"PauseBGM", {true, None, &M::PauseBGM, {}}},
      {"ResumeBGM", {true, None, &M::ResumeBGM, {}}},
      {"FadeIn", {true, None, &M::FadeIn, {"time", "name"}}},
      {"FadeOut", {true, None, &M::FadeOut, {"time"}}},
      {"CrossFade", {true, None, &M::CrossFade, {"time", "name"}}},
      {"PlaySE", {true, NamePresent, &M::PlaySE, {"name", "loop"}}},
      {"StopSE", {true, None, &M::StopSE, {}}},
      {"PlayVoice", {true, NamePresent, &M::PlayVoice, {"name"}}},
      {"StopVoice", {true, None, &M::StopVoice, {}}},
      {"InitialAds", {false, None, &M::InitialAds, {"callback"}}},
      {"DisplayAds", {false, None, &M::DisplayAds, {}}},
      {"LoadAds", {false, None, &M::LoadAds, {"unloaded"}}},
      {"RewardAds", {false, None, &M::RewardAds, {"callback"}}},
      {"ChangeOfficial", {false, None, &M::ChangeOfficial, {"name"}}},
      {"ChangeTerms", {false, None, &M::ChangeTerms, {"name"}}},
      {"ChangePolicy", {false, None, &M::ChangePolicy, {"name"}}},
      {"ChangeDialog", {false, NamePresent, &M::ChangeDialog, {"name"}}},
      {"OpenUrl", {false, NameNotEmpty, &M::OpenUrl, {"name"}}},
      {"MailTo", {true, None, &M::MailTo, {"displayId"}}},
      {"StoreReview", {false, None, &M::StoreReview, {"name", "value"}}},
      {"PlayCount", {false, None, &M::PlayCount, {}}},
      {"LogEvent", {false, None, &M::LogEvent, {"name", "session", "value", "displayId"}}},
      {"SubscribeFcm", {false, NameNotEmpty, &M::SubscribeFcm, {"name"}}},
      {"UnsubscribeFcm", {false, NameNotEmpty, &M::UnsubscribeFcm, {"name"}}},
      {"SetUUID", {false, None, &M::SetUUID, {"name", "session"}}},
      {"Visible", {false, None, &M::Visible, {}}},
      {"ReturnTitle", {false, None, &M::ReturnTitle, {}}},
      {"ChangeScene", {false, None, &M::ChangeScene, {}}},
  };
  return commands;
}

// Copies the rows without their handler pointers. The map sorts by name, so ChangeDialog comes out
// before PlayBGM whatever the order of the rows above.
std::vector<WebViewManager::CommandInfo> WebViewManager::CommandTable() {
  std::vector<CommandInfo> table;
  for (auto& [name, c] : Commands()) table.push_back({name, c.primaryOnly, c.condition, c.fields});
  return table;
}

std::vector<std::string> WebViewManager::CommandNames() {
  std::vector<std::string> names;
  for (auto& [name, command] : Commands()) names.push_back(name);
  return names;
}

// Chooses the line by how far the lookup got: no type, a type without a row, or a known command
// with its members. The outcome must not be a null pointer, as its first character is read to tell
// "" (the command goes ahead) from a reason. SetUUID is the one type whose name and session are
// masked.
void WebViewManager::LogMessage(const Data& d, const Command* command, const char* outcome) const {
  if (!developer_mode_) return;
  std::string line;
  if (!d.type)
    line = "Bridge: a message without a type";
  else if (!command)
    line = "Bridge: unknown command " + QuotedText(*d.type);
  else
    line = DescribeBridgeMessage(d, command->fields, *d.type == "SetUUID");
  Log::Info(*outcome ? line + " (" + outcome + ")" : line);
}

// Runs a message through four gates in turn: parse, table lookup, host, condition. The first one
// that fails ends the message with a log line and no effect. A parse failure is logged in any
// build, the later refusals in developer mode only.
void WebViewManager::OnPageMessage(const std::string& msg) {
  Data d;
  std::string error;
  if (!ParseBridgeData(msg, d, error)) {
    // The type is read first, so a message that fails on a later member still names it.
    Log::Info("WebView message dropped (" +
              (d.type ? "command " + QuotedText(*d.type) : std::string("no command")) +
              "): " + error);
    return;
  }
  const auto& commands = Commands();
  // A message without a type takes the same path as an unknown one, which avoids dereferencing an
  // absent type; LogMessage words the two cases differently.
  auto it = d.type ? commands.find(*d.type) : commands.end();
  if (it == commands.end()) {
    LogMessage(d, nullptr, "dropped");
    return;
  }
  const Command& command = it->second;
  // Checked before the condition, so a PlayBGM without a name on a secondary host is reported as a
  // host refusal, not as a missing name.
  if (command.primaryOnly && !primary) {
    LogMessage(d, &command, "not on this host: primary only");
    return;
  }
  // Has to come before the handler runs, because handlers dereference the name on the strength of
  // it. With "name": "" PlayBGM passes NamePresent and runs, while OpenUrl fails NameNotEmpty and
  // is skipped.
  if (!Holds(command.condition, d)) {
    LogMessage(d, &command, (std::string("skipped: needs ") + ToText(command.condition)).c_str());
    return;
  }
  // Logged before the command runs, so the line is there even when the handler throws.
  LogMessage(d, &command, "");
  // The type is present here, since the lookup found it, so the label can dereference it. The
  // handler is a pointer to member and is called on this host.
  GuardedCall([&] { return "WebView command " + *d.type; }, [&] { (this->*command.perform)(d); });
}

// --- sound (primary host only)

void WebViewManager::PlayBGM(const Data& d) {
  // The name is present because the row asks for NamePresent, but it may be "". A message without
  // "loop" plays with loop false.
  SoundManager::Instance().PlayBGM(*d.name, d.loop);
}
void WebViewManager::StopBGM(const Data&) {
  SoundManager::Instance().StopBGM();
}
void WebViewManager::PauseBGM(const Data&) {
  SoundManager::Instance().PauseBGM();
}
void WebViewManager::ResumeBGM(const Data&) {
  SoundManager::Instance().ResumeBGM();
}
void WebViewManager::FadeIn(const Data& d) {
  // No condition guards this row: a missing time arrives as 0 and a missing name as "".
  SoundManager::Instance().FadeInBGM(d.time, Or(d.name));
}
void WebViewManager::FadeOut(const Data& d) {
  SoundManager::Instance().FadeOutBGM(d.time);
}
void WebViewManager::CrossFade(const Data& d) {
  SoundManager::Instance().CrossFadeBGM(d.time, Or(d.name));
}
void WebViewManager::PlaySE(const Data& d) {
  SoundManager::Instance().PlaySE(*d.name, d.loop);
}
void WebViewManager::StopSE(const Data&) {
  SoundManager::Instance().StopSE();
}
void WebViewManager::PlayVoice(const Data& d) {
  SoundManager::Instance().PlayVOICE(*d.name);
}
void WebViewManager::StopVoice(const Data&) {
  SoundManager::Instance().StopVOICE();
}

// --- ads

void WebViewManager::InitialAds(const Data& d) {
  auto& ads = AdMob::Instance();
  ads.LoadInterstitialAd();
  // The script is kept in the AdMob instance, not in this host, and OnAdLoadedAdMob reads it back
  // when the event fires. A later InitialAds replaces it; a message without a callback stores "",
  // which runs nothing.
  ads.onAdLoadedCallback = Or(d.callback);
  // The handler holds a reference that can be tested instead of a bare this: an ad event may
  // arrive after the host is gone, and then get() gives null and nothing happens.
  ComponentRef<WebViewManager> self(this);
  ads.OnAdLoaded = [self] {
    if (auto* host = self.get()) host->OnAdLoadedAdMob();
  };
}

void WebViewManager::DisplayAds(const Data&) {
  // Starting an interstitial counts as a play, just like the PlayCount command, and is not counted
  // once the counter is negative.
  CountPlay();
  SetVisible(false);
  auto& ads = AdMob::Instance();
  ComponentRef<WebViewManager> self(this);
  // Set before the ad is shown, so that a close cannot come ahead of its handler. OnAdClosedAdMob
  // is what brings back the page hidden above.
  ads.OnAdClosed = [self] {
    if (auto* host = self.get()) host->OnAdClosedAdMob();
  };
  ads.ShowInterstitialAd();
}

void WebViewManager::LoadAds(const Data& d) {
  auto& ads = AdMob::Instance();
  // Run by OnAdFailedAdMob after it has shown the page again. The script and the handler are both
  // in place before the load starts, so an early failure finds them.
  ads.onAdFailedCallback = Or(d.unloaded);
  ComponentRef<WebViewManager> self(this);
  ads.OnAdFailed = [self] {
    if (auto* host = self.get()) host->OnAdFailedAdMob();
  };
  ads.LoadRewardedAd();
}

void WebViewManager::RewardAds(const Data& d) {
  // Sound belongs to the primary host, as in the table's sound rows. This command may run on any
  // host, so it has to make that check itself.
  if (primary) SoundManager::Instance().StopBGM();
  SetVisible(false);
  auto& ads = AdMob::Instance();
  ads.onAdRewardedCallback = Or(d.callback);
  ComponentRef<WebViewManager> self(this);
  // The reward and the close are separate events: this one runs the page's script and leaves the
  // view hidden, and the close handler below shows it again.
  ads.OnAdRewarded = [self] {
    if (auto* host = self.get()) host->OnAdRewardedAdMob();
  };
  // The same slot that DisplayAds fills. Both commands set it anew before showing their ad, so
  // neither depends on which of them ran earlier.
  ads.OnAdClosed = [self] {
    if (auto* host = self.get()) host->OnAdClosedAdMob();
  };
  ads.ShowRewardedAd();
  cloud::CloudServices::Current().LogEvent("reward_start", {{"value", 1}});
}

// --- pages and links

void WebViewManager::OpenSitePage(const Data& d, const char* page) {
  // A name replaces the whole address, not just the page part. A name of "" counts as present too:
  // OpenPageLink then finds no scheme and refuses it, and the default page is not opened.
  if (d.name) {
    OpenPageLink(*d.name);
    return;
  }
  // The parts are joined as they are, with no slash added, so the target's AppURL has to end in
  // one. The result is that base, then for instance hp/index.html, then ?p= and 14 digits.
  OpenPageLink(Session::Current().ForTarget(&TargetTables::AppURL) + page + getParam());
}

void WebViewManager::ChangeOfficial(const Data& d) {
  OpenSitePage(d, "hp/index.html");
}
void WebViewManager::ChangeTerms(const Data& d) {
  OpenSitePage(d, "hp/kiyaku.html");
}
void WebViewManager::ChangePolicy(const Data& d) {
  OpenSitePage(d, "hp/policy.html");
}
void WebViewManager::ChangeDialog(const Data& d) {
  // Differs from OpenUrl in its condition alone: an empty name gets this far and is refused by
  // OpenPageLink with a log line, where OpenUrl is skipped earlier.
  OpenPageLink(*d.name);
}
void WebViewManager::OpenUrl(const Data& d) {
  OpenPageLink(*d.name);
}
void WebViewManager::MailTo(const Data& d) {
  SupportMail::CreateMail(Or(d.displayId));
}

// --- review, counters, analytics, push

void WebViewManager::CountPlay() {
  auto& prefs = Preferences::Current();
  // With nothing stored the count reads as 0, so the first play stores 1 and the next one 2. After
  // "rev_start" it reads -1 and stays there.
  const int count = prefs.GetInt(PreferenceKey::PlayCount, 0);
  if (count < 0) return;  // counting stopped once the store page was opened
  prefs.SetInt(PreferenceKey::PlayCount, count + 1);
  prefs.Save();
}

void WebViewManager::StoreReview(const Data& d) {
  auto& prefs = Preferences::Current();
  // An absent name equals neither string, so a message without one falls through to the last
  // branch.
  if (d.name == "rev_start") {
    OpenPageLink(StorePageURL(Device::Current()));
    // Any negative count makes CountPlay return early; the page also receives this -1 as "play" in
    // its next start call.
    prefs.SetInt(PreferenceKey::PlayCount, -1);
  } else if (d.name == "rev_open") {
    prefs.SetInt(PreferenceKey::ReviewCount, prefs.GetInt(PreferenceKey::ReviewCount, 0) + 1);
  } else {
    // Any other name, or none, restarts the count. This also lifts the -1 of an earlier
    // "rev_start", so plays are counted again.
    prefs.SetInt(PreferenceKey::PlayCount, 0);
  }
  prefs.Save();
  // The event carries the message's own name, so the names the page chooses become analytics event
  // names.
  cloud::CloudServices::Current().LogEvent(Or(d.name), {{"value", d.value}});
}

void WebViewManager::PlayCount(const Data&) {
  CountPlay();
}

void WebViewManager::LogEvent(const Data& d) {
  const std::string name = Or(d.name);
  // The presence of a session, even "", selects the three-parameter form, where the value is sent
  // as the login total. Without one the value goes out under the plain key "value".
  if (d.session) {
    Log::Info("LogEvent: type=" + name + " session=" + *d.session +
              " value=" + std::to_string(d.value));
    cloud::CloudServices::Current().LogEvent(
        name,
        {{"課金区分", *d.session}, {"通算ログイン回数", d.value}, {"ページID", Or(d.displayId)}});
  } else {
    Log::Info("LogEvent: type=" + name + " value=" + std::to_string(d.value));
    cloud::CloudServices::Current().LogEvent(name, {{"value", d.value}});
  }
}

void WebViewManager::SubscribeFcm(const Data& d) {
  cloud::CloudServices::Current().SubscribeToTopic(*d.name);
}
void WebViewManager::UnsubscribeFcm(const Data& d) {
  cloud::CloudServices::Current().UnsubscribeFromTopic(*d.name);
}

// --- identity and lifecycle

void WebViewManager::SetUUID(const Data& d) {
  // An empty or missing id leaves the stored id and the session token as they were. With an id the
  // token is always replaced, and a missing session sets it to "".
  if (d.NameNotEmpty()) {
    StoreId(*d.name);
    Session::Current().SetSessionToken(Or(d.session));
  }
  Log::Info("set timeout off");
  // Reached with or without an id: the message itself shows that the page has started.
  EndLoadWatch();
}

void WebViewManager::Visible(const Data&) {
  // The view is shown before waiting for its frame, since the wait below is for a frame of the
  // shown page.
  SetVisible(true);
  Log::Info("visible timeout off");
  EndLoadWatch();
  // The loading screen stays until a frame of the shown page is on screen: a page may say
  // "Visible" well before the window has anything of it to draw.
  ComponentRef<WebViewManager> self(this);
  // Without a view no frame will ever be presented, so the last step runs at once; otherwise the
  // loading screen would stay up.
  if (auto* view = mainWebView.get())
    view->WhenPresented([self] {
      if (auto* host = self.get()) host->OnPagePresented();
    });
  else
    OnPagePresented();
}

void WebViewManager::ReturnTitle(const Data&) {
  if (auto* boot = BootActions::Current())
    boot->ReloadScene();
  else
    Log::Info("ReturnTitle: no boot orchestrator to reload the scene");
  // Ends the watch whether or not there was a boot object to reload the scene.
  EndLoadWatch();
}

// Has no effect of its own. Its row in the table keeps the message from being logged as an unknown
// command.
void WebViewManager::ChangeScene(const Data&) {}

}  // namespace tobble
