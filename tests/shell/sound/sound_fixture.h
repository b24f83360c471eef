/*
 * Generates WAV tone clips and a one-object scene around a SoundManager, and runs it on an engine
 * the test owns; LoadScene must come before any use of the sound pointer, which is null until
 * then.
 */
#pragma once

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "platform/audio/audio_device.h"
#include "shell/sound/register.h"
#include "shell/sound/sound_manager.h"
#include "test_clips.h"

namespace tobble::testing {

inline std::shared_ptr<AudioClip> ToneClip(const std::string& name, double seconds) {
  auto clip = AudioClip::FromBytes(name, ToneWav(seconds));
  EXPECT_NE(clip, nullptr) << name;
  return clip;
}

inline ComponentRegistry SoundRegistry() {
  ComponentRegistry registry;
  RegisterSoundComponents(registry);
  return registry;
}

inline nlohmann::json SoundScene(const nlohmann::json& settings) {
  nlohmann::json component = settings;
  component["type"] = "SoundManager";
  return {{"objects", {{{"name", "SoundManager"}, {"components", {component}}}}}};
}

// A scene with the SoundManager, driven frame by frame at a quarter second per frame.
class SoundSceneTest : public ::testing::Test {
 protected:
  // A quarter is exact in binary, so four frames add up to exactly one second.
  static constexpr double kFrame = 0.25;

  void LoadScene(const nlohmann::json& settings) {
    engine.LoadSceneJson(SoundScene(settings), "sound test scene");
    // A scene reload makes a new manager, so a test that reloads must fetch this pointer again.
    sound = &SoundManager::Instance();
  }
  void TearDown() override { engine.Quit(); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) engine.Tick(kFrame);
  }

  Engine engine{SoundRegistry()};
  SoundManager* sound = nullptr;
};

}  // namespace tobble::testing
