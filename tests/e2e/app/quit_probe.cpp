// Probe components of the test copy of the shell: they leave marks in the preferences that
// the tests read back after the process has ended.
#include "base/log.h"
#include "engine/engine.h"
#include "platform/preferences.h"

namespace {

class QuitProbe : public tobble::ComponentOf<QuitProbe> {
 public:
  static constexpr const char* kTypeName = "QuitProbe";

  // Set while running and never saved by the probe itself: only the shell's own save at exit
  // can bring it to disk.
  void Start() override {
    tobble::Preferences::Current().SetString("QuitProbe.started", "yes");
    tobble::Log::Info("QuitProbe started");
  }
  void Update() override { ++frames_; }
  void OnApplicationQuit() override {
    tobble::Preferences::Current().SetInt("QuitProbe.framesBeforeQuit", frames_);
  }

 private:
  int frames_ = 0;
};

}  // namespace

void RegisterReloadProbe(tobble::ComponentRegistry& registry);  // reload_probe.cpp

void RegisterTestHookComponents(tobble::ComponentRegistry& registry) {
  registry.Register<QuitProbe>();
  RegisterReloadProbe(registry);
}
