/*
 * Builds a scene with one or more web view hosts and runs it in an engine for tests, with headless
 * web views. HostTest::Load is the centre: it retires the previous engine, makes one from
 * HostRegistry, loads the JSON from HostScene and runs the first frame. HostScene also writes into
 * the current session, so one must be open before it is called. Tests then reach the hosts through
 * host and view, which need a loaded engine.
 */
#include "host_fixture.h"

#include <glib.h>

#include <cmath>
#include <cstring>

#include "shell/ads/register.h"
#include "shell/dialogs/register.h"
#include "shell/foundation/register.h"
#include "shell/foundation/session.h"
#include "shell/localserver/register.h"
#include "shell/page/register.h"
#include "shell/sound/register.h"

namespace tobble::testing {
namespace {

// Makes one row per release target. A value ending in "/" is the same for all four; otherwise "-"
// and the target are appended, so "sim-interstitial" gives "sim-interstitial-develop". The value
// must not be empty, because its last character is read.
nlohmann::json Rows(const std::string& value) {
  nlohmann::json rows = nlohmann::json::array();
  for (const char* target : {"develop", "stage", "release", "devcont"})
    rows.push_back({{"Key", target},
                    {"Value", value + (value.back() == '/' ? "" : "-") +
                                  (value.back() == '/' ? "" : target)}});
  return rows;
}

// The listening port here, the one in HostScene and the one written out in kPageUrl must agree.
nlohmann::json Settings() {
  return {{"cryptKey", "Hu7Kp2WcQz5NfR8yTb3XmJ6aLd9EgV4s"},
          {"cryptIV", "Vq4RnZ8tLw2MxK7p"},
          {"listenPort", kListenPort},
          {"packageId", "com.example.tobble"},
          {"ads", {{"loadSeconds", 0.0}, {"fillRate", 0.0}}}};
}

}  // namespace

ComponentRegistry HostRegistry() {
  ComponentRegistry r;
  RegisterFoundationComponents(r);
  RegisterDialogComponents(r);
  RegisterSoundComponents(r);
  RegisterAdsComponents(r);
  RegisterLocalServerComponents(r);
  RegisterWebViewComponents(r);
  return r;
}

nlohmann::json HostScene(const std::vector<nlohmann::json>& hosts) {
  auto& session = Session::Current();
  session.SetTarget(ReleaseTarget::develop);
  auto& tables = session.tables();
  tables.AppURL = EnvironmentFromJson(Rows("http://127.0.0.1:50100/"));
  tables.ApiURL = EnvironmentFromJson(Rows("http://127.0.0.1:50100"));
  tables.InterstitialAdUnitIDAndroid = EnvironmentFromJson(Rows("sim-interstitial"));
  tables.RewardedVideoAdUnitIDAndroid = EnvironmentFromJson(Rows("sim-rewarded"));
  // A braced list becomes a JSON object when each element is a pair starting with a string, and an
  // array otherwise. The extra braces around a component therefore keep "components" an array even
  // with a single entry.
  nlohmann::json objects = {
      {{"name", "GameData"}, {"components", {{{"type", "GameData"}}}}},
      {{"name", "HTTPServer"},
       {"components", {{{"type", "HTTPServer"}, {"port", kListenPort}, {"startOnAwake", false}}}}},
      {{"name", "SoundManager"}, {"components", {{{"type", "SoundManager"}}}}},
      {{"name", "AdMob"}, {"components", {{{"type", "AdMob"}}}}},
      {{"name", "DialogManager"}, {"components", {{{"type", "DialogManager"}}}}},
  };
  for (size_t i = 0; i < hosts.size(); ++i) {
    nlohmann::json c = hosts[i];
    c["type"] = "WebViewManager";
    // Names follow the index: the first host is "MainWebView", the second "OtherWebView1".
    objects.push_back(
        {{"name", i == 0 ? std::string("MainWebView") : "OtherWebView" + std::to_string(i)},
         {"components", {c}}});
  }
  return {{"name", "start"}, {"objects", objects}};
}

// Writes a 44-byte PCM header and then the samples. For 0.5 seconds that is 11025 samples, 22050
// data bytes and 22094 bytes in all, with 22086 in the RIFF size field, which leaves out the first
// 8. Numbers are copied in the machine's byte order, so this relies on a little-endian one, as WAV
// is.
std::vector<uint8_t> ToneWav(double seconds) {
  const int rate = 22050;
  const int samples = static_cast<int>(rate * seconds);
  std::vector<uint8_t> out(44 + samples * 2);
  auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&out[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&out[at], &v, 2); };
  std::memcpy(&out[0], "RIFF", 4);
  put32(4, static_cast<uint32_t>(out.size() - 8));
  std::memcpy(&out[8], "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 1);
  put32(24, rate);
  put32(28, rate * 2);
  put16(32, 2);
  put16(34, 16);
  std::memcpy(&out[36], "data", 4);
  put32(40, static_cast<uint32_t>(samples * 2));
  // A sine of about 351 Hz with a peak of 8000. The cast goes through int16_t so that negative
  // samples keep their two's complement bits.
  for (int i = 0; i < samples; ++i)
    put16(44 + i * 2, static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(i * 0.1))));
  return out;
}

// The backend choice is static, not part of the fixture, so it is made before Load creates any web
// view and put back by the destructor.
HostTest::HostTest() : settings(AppSettings(Settings())) {
  WebViewObject::SetBackendChoice(WebViewObject::BackendChoice::Headless);
  device.reachable = true;
}

HostTest::~HostTest() {
  // A test may end without calling Load, so the engine can be null. It goes before the backend
  // choice is restored, and while the session, boot actions and other members still exist.
  if (engine) engine->Quit();
  engine.reset();
  WebViewObject::SetBackendChoice(WebViewObject::BackendChoice::Automatic);
}

void HostTest::Load(const std::vector<nlohmann::json>& hosts, bool init) {
  if (engine) engine->Quit();
  engine.reset();  // one engine is current at a time
  // The reset above can't be left to this assignment, which would construct the new engine before
  // destroying the old one.
  engine = std::make_unique<Engine>(HostRegistry());
  engine->LoadSceneJson(HostScene(hosts), "host test scene");
  Tick();
  if (init) {
    host(0).Init();
    Tick();
  }
}

// An index past the last host throws out_of_range through at.
WebViewManager& host(Engine& engine, int i) {
  auto all = engine.FindAllComponents<WebViewManager>();
  return *all.at(i);
}

WebViewManager& HostTest::host(int i) {
  // Qualified because the member named host hides the free function inside the class.
  return testing::host(*engine, i);
}

HeadlessWebView& HostTest::view(int i) {
  WebViewObject* object = host(i).mainWebView.get();
  if (!object) throw std::logic_error("the host has no web view");
  return *object->headless();
}

// FALSE keeps an iteration from blocking, so only work that is already due runs and timers are not
// waited for. The fixed number of rounds ends the loop even if callbacks keep posting more.
void HostTest::Pump(int rounds) {
  for (int i = 0; i < rounds; ++i) g_main_context_iteration(nullptr, FALSE);
}

}  // namespace tobble::testing
