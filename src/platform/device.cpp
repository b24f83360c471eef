#include "platform/device.h"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>

#include "base/log.h"
#include "engine/engine.h"
#include "platform/app_settings.h"
#include "platform/network_watch.h"

namespace tobble {
namespace {
// One value of an os-release file: quotes removed and, inside double quotes, the backslash
// escapes undone. Empty when the key is absent.
std::string ReadOsRelease(const std::filesystem::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string line, prefix = key + "=";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::string v = line.substr(prefix.size());
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    if (v.size() < 2 || (v.front() != '"' && v.front() != '\'') || v.back() != v.front()) return v;
    const char quote = v.front();
    v = v.substr(1, v.size() - 2);
    if (quote == '\'') return v;
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return "";
}

// The locale environment names a language unless it is the portable "C"/"POSIX" locale.
bool NamesLanguage(const char* value) {
  if (!value || !*value) return false;
  const std::string v = value;
  return v != "C" && v != "POSIX" && v.rfind("C.", 0) != 0;
}
}  // namespace

Device& Device::Current() {
  static SystemDevice system;
  Device* installed = CurrentOrNull();
  return installed ? *installed : system;
}

std::string StorePageURL(Device& device) {
  return "appstream://" + device.PackageId();
}

bool SystemDevice::IsNetworkReachable() {
  // `--offline` lets a developer walk every offline path on a connected machine.
  if (AppSettings::Current().options().offline) return false;
  return NetworkWatch::Shared().Available();
}

std::string SystemDevice::SystemLanguage() {
  // `--locale TAG` picks the language without changing the session's locale.
  if (auto tag = AppSettings::Current().options().locale; !tag.empty()) return tag;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* v = std::getenv(var); NamesLanguage(v)) return v;
  }
  // LANGUAGE is a priority list ("ja:en"); its first entry is the language.
  if (const char* v = std::getenv("LANGUAGE"); v && *v) {
    std::string first = std::string(v).substr(0, std::string(v).find(':'));
    if (NamesLanguage(first.c_str())) return first;
  }
  return "en_US";
}

bool SystemDevice::IsDevelopmentBuild() {
  return AppSettings::Current().DevelopmentBuild();
}

std::string SystemDevice::DeviceModel() {
  std::ifstream in("/sys/devices/virtual/dmi/id/product_name");
  std::string model;
  std::getline(in, model);
  return model.empty() ? "Linux Desktop" : model;
}

std::string SystemDevice::OperatingSystem() {
  for (const auto& file : os_release_files_) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) continue;
    std::string pretty = ReadOsRelease(file, "PRETTY_NAME");
    return pretty.empty() ? "Linux" : pretty;
  }
  return "Linux";
}

std::string SystemDevice::AppVersion() {
  return AppSettings::Current().appVersion();
}
std::string SystemDevice::PackageId() {
  return AppSettings::Current().packageId();
}

void SystemDevice::OpenURL(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    Log::Info("Cannot open " + url + ": " + (error ? error->message : "no handler"));
    g_clear_error(&error);
  }
}

void SystemDevice::Quit() {
  if (auto* engine = Engine::CurrentOrNull()) engine->RequestQuit();
}

}  // namespace tobble
