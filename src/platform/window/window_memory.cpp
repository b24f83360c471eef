#include "platform/window/window_memory.h"

#include <nlohmann/json.hpp>
#include <string>

#include "base/log.h"
#include "platform/window/window.h"

namespace tobble {

std::optional<WindowMemory> ReadWindowMemory(const std::filesystem::path& file) {
  GError* error = nullptr;
  gchar* text = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &text, &length, &error)) {
    g_clear_error(&error);  // the first start: nothing remembered yet
    return std::nullopt;
  }
  const std::string body(text, length);
  g_free(text);
  const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object() || !j.value("width", nlohmann::json()).is_number_integer() ||
      !j.value("height", nlohmann::json()).is_number_integer()) {
    Log::Info("App : " + file.string() + " is not a window's size; the default size is used");
    return std::nullopt;
  }
  WindowMemory memory;
  memory.width = j["width"].get<int>();
  memory.height = j["height"].get<int>();
  memory.maximized = j.value("maximized", false);
  memory.fullscreen = j.value("fullscreen", false);
  return memory;
}

void WriteWindowMemory(const std::filesystem::path& file, const WindowMemory& memory) {
  const std::string text = nlohmann::json{{"width", memory.width},
                                          {"height", memory.height},
                                          {"maximized", memory.maximized},
                                          {"fullscreen", memory.fullscreen}}
                               .dump() +
                           "\n";
  // Whole or not at all, but not flushed to disk: the game's end must not wait on a busy disk
  // for a size that a lost write only sets back to the default.
  GError* error = nullptr;
  if (!g_file_set_contents_full(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error)) {
    Log::Info(std::string("App : the window's size was not kept: ") +
              (error ? error->message : "unknown"));
    g_clear_error(&error);
  }
}

void RestoreWindow(GameWindow& window, const std::filesystem::path& file) {
  const std::optional<WindowMemory> memory = ReadWindowMemory(file);
  if (!memory) return;
  const auto room = window.MonitorSize();
  const bool fits = memory->width > 0 && memory->height > 0 &&
                    (!room || (memory->width <= room->first && memory->height <= room->second));
  if (fits) {
    window.SetSize(memory->width, memory->height);
  } else {
    Log::Info("App : the last window size " + std::to_string(memory->width) + "x" +
              std::to_string(memory->height) + " does not fit this monitor; the default is used");
  }
  if (memory->maximized) gtk_window_maximize(window.window());
  if (memory->fullscreen) gtk_window_fullscreen(window.window());
}

void RememberWindow(const GameWindow& window, const std::filesystem::path& file) {
  WindowMemory memory;
  // Outside maximised and fullscreen, GTK keeps the default size equal to the size the player
  // gave the window; inside them it is the size to return to.
  gtk_window_get_default_size(window.window(), &memory.width, &memory.height);
  memory.maximized = gtk_window_is_maximized(window.window());
  memory.fullscreen = gtk_window_is_fullscreen(window.window());
  if (memory.width <= 0 || memory.height <= 0) return;
  WriteWindowMemory(file, memory);
}

}  // namespace tobble
