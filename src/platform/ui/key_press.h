#pragma once

#include <string>

namespace tobble {

class Engine;

// What a key does to a button, set per button in the scene ("keyRole"): Enter and Space press
// the dialog's default button; Escape presses the button whose action is closing.
enum class KeyRole { None, Default, Cancel };

// "default", "cancel" or "" (none); anything else is a configuration error naming `owner`.
KeyRole ParseKeyRole(const std::string& name, const std::string& owner);

// Presses the button with `role` on the topmost shown canvas that has one. A canvas with a
// backdrop ends the search, as it does for the pointer, so keys never reach what lies beneath
// a dialog. Returns whether a button was pressed (the key is then used up).
bool PressKeyRole(const Engine& engine, KeyRole role);

}  // namespace tobble
