#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "base/scoped_current.h"

struct sqlite3;

namespace tobble {

// The preferences file stayed locked by another process for the whole busy time-out; the file
// is left as it is.
class PreferencesLocked : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Persistent key/value preferences in one SQLite table. Writes stay in memory until Save(),
// which commits them in one transaction; what was saved survives a kill of the process. Main
// thread only (asserted in debug builds).
class Preferences {
 public:
  // How long a file locked by another process is waited for, at the start and at each Save.
  static constexpr int kBusyTimeoutMs = 3000;

  // Opens (or creates) the database. Only a file SQLite finds corrupt or not a database is moved
  // aside (one log line; the preferences start empty); rows that cannot be read are skipped with
  // one log line each. A file still locked after kBusyTimeoutMs throws PreferencesLocked. Any
  // other failure (a folder that cannot be written, a full disk) is logged once and the
  // preferences live in memory until a Save gets through.
  explicit Preferences(std::filesystem::path file);
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // The process-wide preferences (set by the app or a test fixture).
  static Preferences& Current();
  static Preferences* CurrentOrNull() { return tobble::Current<Preferences>(); }

  int GetInt(const std::string& key, int fallback = 0) const;
  std::string GetString(const std::string& key, const std::string& fallback = "") const;
  void SetInt(const std::string& key, int value);
  void SetString(const std::string& key, const std::string& value);
  bool HasKey(const std::string& key) const;
  void DeleteKey(const std::string& key);
  void DeleteAll();
  // Commits every change since the last Save; false when the file refused them (read-only, full
  // disk, locked). A refusal is logged once until a Save gets through again; the values stay in
  // memory and the next Save tries again. Never throws.
  bool Save();

  const std::filesystem::path& file() const { return file_; }

 private:
  using Value = std::variant<long long, std::string>;
  void Open();
  void Load();
  void Write();
  void MoveAside(const std::string& why);
  std::filesystem::path file_;
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Closer> db_;
  std::map<std::string, Value> values_;
  std::map<std::string, std::optional<Value>> dirty_;  // nullopt: deleted
  bool refused_ = false;                               // the last Save failed and was logged
};

// Opens a Preferences and installs it as the current one for its lifetime.
using ScopedPreferences = ScopedOwnedCurrent<Preferences>;

}  // namespace tobble
