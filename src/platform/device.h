#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/scoped_current.h"

namespace tobble {

// Every piece of outside state the shell reads, and the two actions it takes on the system.
class Device {
 public:
  virtual ~Device() = default;
  virtual bool IsNetworkReachable() = 0;
  // The system language as a locale tag, e.g. "ja_JP.UTF-8", "zh_TW", "en".
  virtual std::string SystemLanguage() = 0;
  virtual bool IsDevelopmentBuild() = 0;
  virtual std::string DeviceModel() = 0;
  virtual std::string OperatingSystem() = 0;
  virtual std::string AppVersion() = 0;
  virtual std::string PackageId() = 0;
  virtual bool IsIOS() { return false; }
  virtual void OpenURL(const std::string& url) = 0;
  virtual void Quit() = 0;

  // The device installed (ScopedDevice), else the real one.
  static Device& Current();
  static Device* CurrentOrNull() { return tobble::Current<Device>(); }
};

// The real device: GIO reachability, the locale environment, os-release, the settings file.
class SystemDevice : public Device {
 public:
  SystemDevice() = default;
  // Reads the OS description from the first of `os_release_files` that exists.
  explicit SystemDevice(std::vector<std::filesystem::path> os_release_files)
      : os_release_files_(std::move(os_release_files)) {}

  bool IsNetworkReachable() override;
  std::string SystemLanguage() override;
  bool IsDevelopmentBuild() override;
  std::string DeviceModel() override;
  std::string OperatingSystem() override;
  std::string AppVersion() override;
  std::string PackageId() override;
  void OpenURL(const std::string& url) override;
  void Quit() override;

 private:
  // Where os-release(5) says to look, in order.
  std::vector<std::filesystem::path> os_release_files_ = {"/etc/os-release", "/usr/lib/os-release"};
};

// A device that tests script: every fact is a field, every action is recorded.
class ScriptedDevice : public Device {
 public:
  bool reachable = true;
  std::string language = "en_US.UTF-8";
  bool developmentBuild = true;
  std::string model = "Test Desktop";
  std::string os = "Debian GNU/Linux 12 (bookworm)";
  std::string version = "1.0.0";
  std::string packageId = "com.example.tobble";
  bool ios = false;
  std::vector<std::string> openedUrls;
  int quitCalls = 0;

  bool IsNetworkReachable() override { return reachable; }
  std::string SystemLanguage() override { return language; }
  bool IsDevelopmentBuild() override { return developmentBuild; }
  std::string DeviceModel() override { return model; }
  std::string OperatingSystem() override { return os; }
  std::string AppVersion() override { return version; }
  std::string PackageId() override { return packageId; }
  bool IsIOS() override { return ios; }
  void OpenURL(const std::string& url) override { openedUrls.push_back(url); }
  void Quit() override { ++quitCalls; }
};

// The app's page in the desktop's software centre ("appstream://" and the application id), the
// Linux counterpart of a phone's store link.
std::string StorePageURL(Device& device);

using ScopedDevice = ScopedCurrent<Device>;

}  // namespace tobble
