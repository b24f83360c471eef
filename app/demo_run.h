#pragma once

#include <string>

namespace tobble {

class Engine;
class GameWindow;

// A run that ends by itself once there is something to see: the page made itself visible, or a
// dialog has been up for a moment, or the time limit passed. It then writes a screenshot of the
// window and the boot report, and asks the engine to quit.
class DemoRun {
 public:
  DemoRun(Engine& engine, GameWindow* window, double limit_s, std::string screenshot,
          std::string report);
  // Called after every frame.
  void AfterFrame();

 private:
  void Finish(const std::string& outcome);
  Engine& engine_;
  GameWindow* window_;
  double limit_s_;
  std::string screenshot_;
  std::string report_;
  double started_ = 0;
  double settled_since_ = -1;
  int screenshot_attempts_ = 0;
  bool done_ = false;
};

}  // namespace tobble
