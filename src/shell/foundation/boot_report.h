#pragma once

#include <string>
#include <vector>

namespace tobble {

// Times of the boot's milestones in this process, for the demo's boot report and the boot
// benchmark. Main thread only.
class BootReport {
 public:
  struct Step {
    std::string name;
    double seconds;    // since the process started
    long long frames;  // engine frames so far
  };

  static void Mark(const std::string& name);
  static const std::vector<Step>& Steps();
  static bool Has(const std::string& name);
  static void Clear();
  // One screen of text: each step with its time and the time since the step before.
  static std::string Format();
};

}  // namespace tobble
