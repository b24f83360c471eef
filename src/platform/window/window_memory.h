#pragma once

#include <filesystem>
#include <optional>

namespace tobble {

class GameWindow;

// What the window looked like when the game last ended: its size as the player left it (the
// size it returns to from maximised or fullscreen) and whether it filled the screen.
struct WindowMemory {
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool fullscreen = false;
};

// The file in the data folder; nullopt when there is none or it cannot be read (one log line
// for a file that is there but wrong).
std::optional<WindowMemory> ReadWindowMemory(const std::filesystem::path& file);
// Replaces the file as a whole; a failure is one log line.
void WriteWindowMemory(const std::filesystem::path& file, const WindowMemory& memory);

// Before the window is first shown: the remembered size, unless it is larger than the monitor
// now offers (a smaller monitor, a changed resolution), and the remembered state.
void RestoreWindow(GameWindow& window, const std::filesystem::path& file);
// When the game ends, while the window is still there.
void RememberWindow(const GameWindow& window, const std::filesystem::path& file);

}  // namespace tobble
