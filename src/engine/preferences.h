#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

struct sqlite3;

namespace tobble {

// Persistent key/value preferences in one SQLite table. Writes stay in memory until Save(),
// which commits them in one transaction; what was saved survives a kill of the process.
class Preferences {
 public:
  // Opens (or creates) the database. A file that is corrupt or unreadable is moved aside with
  // one log line, and the preferences start empty.
  explicit Preferences(std::filesystem::path file);
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // The process-wide preferences (set by the app or a test fixture).
  static Preferences& Current();
  static Preferences* CurrentOrNull();
  static void SetCurrent(Preferences* prefs);

  int GetInt(const std::string& key, int fallback = 0) const;
  std::string GetString(const std::string& key, const std::string& fallback = "") const;
  void SetInt(const std::string& key, int value);
  void SetString(const std::string& key, const std::string& value);
  bool HasKey(const std::string& key) const;
  void DeleteKey(const std::string& key);
  void DeleteAll();
  // Commits every change since the last Save. Throws std::runtime_error when the disk refuses.
  void Save();

  const std::filesystem::path& file() const { return file_; }

 private:
  using Value = std::variant<long long, std::string>;
  void Open();
  void Load();
  std::filesystem::path file_;
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Closer> db_;
  std::map<std::string, Value> values_;
  std::map<std::string, std::optional<Value>> dirty_;  // nullopt: deleted
};

// Installs a Preferences as the current one for its lifetime.
class ScopedPreferences {
 public:
  explicit ScopedPreferences(std::filesystem::path file)
      : prefs_(std::move(file)), previous_(Preferences::CurrentOrNull()) {
    Preferences::SetCurrent(&prefs_);
  }
  ~ScopedPreferences() { Preferences::SetCurrent(previous_); }
  Preferences& get() { return prefs_; }

 private:
  Preferences prefs_;
  Preferences* previous_;
};

}  // namespace tobble
