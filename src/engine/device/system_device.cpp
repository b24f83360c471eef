/*
 * Answers questions about the host from GIO, environment variables and system files, and about the
 * app from AppSettings. Callers go through Device::Current, which yields the device installed with
 * SetCurrent or else one SystemDevice built on first use. Model, system name and language fall
 * back to fixed text when the host gives none.
 */
#include <gio/gio.h>

#include <cstdlib>
#include <fstream>

#include "engine/app_settings.h"
#include "engine/device.h"
#include "engine/engine.h"
#include "engine/log.h"

namespace tobble {
namespace {
Device* g_device = nullptr;

std::string ReadOsRelease(const char* key) {
  std::ifstream in("/etc/os-release");
  std::string line, prefix = std::string(key) + "=";
  while (std::getline(in, line)) {
    // Matching at position 0 with the '=' included keeps VERSION from picking up a VERSION_ID=
    // line.
    if (line.rfind(prefix, 0) != 0) continue;
    std::string v = line.substr(prefix.size());
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
    return v;
  }
  return "";
}
}  // namespace

Device& Device::Current() {
  static SystemDevice system;
  return g_device ? *g_device : system;
}
void Device::SetCurrent(Device* device) { g_device = device; }
// Null while the built-in device is in use, unlike Current().
Device* Device::CurrentOrNull() { return g_device; }

bool SystemDevice::IsNetworkReachable() {
  GNetworkMonitor* monitor = g_network_monitor_get_default();  // owned by GIO
  return g_network_monitor_get_network_available(monitor);
}

std::string SystemDevice::SystemLanguage() {
  // The first usable value is returned as set, so LANG=de_DE.UTF-8 gives de_DE.UTF-8, encoding
  // included; C and POSIX count as unset.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(var); v && *v && std::string(v) != "C" &&
                                          std::string(v) != "POSIX")
      return v;
  }
  if (const char* v = std::getenv("LANGUAGE"); v && *v) return v;
  return "en_US";
}

bool SystemDevice::IsDevelopmentBuild() { return AppSettings::Current().developmentBuild(); }

std::string SystemDevice::DeviceModel() {
  std::ifstream in("/sys/devices/virtual/dmi/id/product_name");
  std::string model;
  std::getline(in, model);
  return model.empty() ? "Linux Desktop" : model;
}

std::string SystemDevice::OperatingSystem() {
  std::string pretty = ReadOsRelease("PRETTY_NAME");
  return pretty.empty() ? "Linux" : pretty;
}

std::string SystemDevice::AppVersion() { return AppSettings::Current().appVersion(); }
std::string SystemDevice::PackageId() { return AppSettings::Current().packageId(); }

void SystemDevice::OpenURL(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    Log::Info("Cannot open " + url + ": " + (error ? error->message : "no handler"));
    g_clear_error(&error);
  }
}

void SystemDevice::Quit() {
  // Raises a flag on the engine and returns; without a current engine nothing happens.
  if (auto* engine = Engine::CurrentOrNull()) engine->RequestQuit();
}

}  // namespace tobble
