#include "demo_run.h"

#include <glib.h>

#include <fstream>

#include "base/log.h"
#include "engine/engine.h"
#include "platform/window/window.h"
#include "shell/dialogs/dialog_manager.h"
#include "shell/foundation/boot_report.h"

namespace tobble {
namespace {
double Now() {
  return g_get_monotonic_time() / 1e6;
}
// A dialog is given this long to be drawn before its picture is taken.
constexpr double kSettleSeconds = 1.5;
constexpr int kScreenshotAttempts = 30;
}  // namespace

DemoRun::DemoRun(Engine& engine, GameWindow* window, double limit_s, std::string screenshot,
                 std::string report)
    : engine_(engine),
      window_(window),
      limit_s_(limit_s),
      screenshot_(std::move(screenshot)),
      report_(std::move(report)),
      started_(Now()) {}

void DemoRun::AfterFrame() {
  if (done_) return;
  const double now = Now();
  auto* dialogs = DialogManager::Existing();
  const bool dialog_up = dialogs && dialogs->IsShown();
  const bool visible = BootReport::Has("page visible");
  // "page visible" is marked once the page's first frame since it showed itself is on screen:
  // that is the picture to take.
  if (visible) return Finish("the page is visible");
  if (dialog_up) {
    if (settled_since_ < 0) settled_since_ = now;
    if (now - settled_since_ >= kSettleSeconds)
      Finish("a dialog is shown (" + dialogs->CodeLabel() + ")");
    return;
  }
  settled_since_ = -1;
  if (now - started_ > limit_s_) Finish("the page did not become visible in time");
}

void DemoRun::Finish(const std::string& outcome) {
  if (!screenshot_.empty() && window_) {
    // The renderer can refuse while the window is being redrawn; the next frames try again.
    if (!window_->Screenshot(screenshot_)) {
      if (++screenshot_attempts_ < kScreenshotAttempts) return;
      Log::Error("Screenshot could not be taken");
    } else {
      Log::Info("Screenshot written to " + screenshot_);
    }
  }
  done_ = true;
  Log::Info("Demo run ends: " + outcome);
  if (!report_.empty()) {
    std::ofstream out(report_, std::ios::trunc);
    out << BootReport::Format() << "Outcome: " << outcome << "\n";
  }
  engine_.RequestQuit();
}

}  // namespace tobble
