#pragma once

#include "engine/engine.h"

namespace tobble {

// Demonstration of the log helpers: when it starts it writes one of each kind of collection.
// Put it on any scene object to see the layouts in the log.
class Test : public ComponentOf<Test> {
 public:
  static constexpr const char* kTypeName = "Test";
  void Start() override;
};

}  // namespace tobble
