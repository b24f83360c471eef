/*
 * Supplies a component that turns its hook calls into "label.Hook" entries, and a registry that
 * lets an engine create it from a scene. The journal is one static list shared by all probes and
 * kept for the whole process, so a test that compares it whole must clear it first.
 */
#pragma once

#include <string>
#include <vector>

#include "engine/engine.h"

namespace tobble::testing {

// Records its hooks into a shared journal, so tests can check their order.
class Probe : public ComponentOf<Probe> {
 public:
  static constexpr const char* kTypeName = "Probe";
  static std::vector<std::string>& Journal() {
    static std::vector<std::string> journal;
    return journal;
  }
  std::string label = "probe";
  int updates = 0;

  // A scene entry without a label keeps the default "probe".
  void Configure(const SettingsReader& s) override { label = s.GetString("label", label); }
  void Awake() override { Journal().push_back(label + ".Awake"); }
  void Start() override { Journal().push_back(label + ".Start"); }
  void Update() override {
    ++updates;
    Journal().push_back(label + ".Update");
  }
  void OnDestroy() override { Journal().push_back(label + ".OnDestroy"); }
  void OnApplicationQuit() override { Journal().push_back(label + ".Quit"); }
};

inline ComponentRegistry ProbeRegistry() {
  ComponentRegistry r;
  r.Register<Probe>();
  return r;
}

}  // namespace tobble::testing
