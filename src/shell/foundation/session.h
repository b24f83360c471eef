#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/scoped_current.h"
#include "shell/foundation/login_json.h"
#include "shell/foundation/release_target.h"
#include "shell/foundation/settings_table.h"

namespace tobble {

// The per-target tables of the start scene, under the names the scene gives them.
struct TargetTables {
  Environment AdMobAppIDAndroid;
  Environment InterstitialAdUnitIDAndroid;
  Environment RewardedVideoAdUnitIDAndroid;
  Environment AdMobAppIDIphone;
  Environment InterstitialAdUnitIDIphone;
  Environment RewardedVideoAdUnitIDIphone;
  Environment AppURL;
  Environment ApiURL;
};

// What one start of the shell knows beyond a single scene: the release target and its tables
// (the boot sets them when it wakes), the login's results and the remote test group. A session
// outlives scene reloads and nothing else: each start opens a fresh one (SessionScope), so no
// start sees an earlier one's login. Main thread only; other threads hand values over through
// MainThread::Post with a Handle().
class Session {
  struct Opening {};  // only SessionScope opens sessions

 public:
  explicit Session(Opening) {}
  // The open session; throws std::logic_error when none is open.
  static Session& Current();
  static Session* CurrentOrNull();
  // For work that completes later: it reaches this session only while it is still open.
  std::weak_ptr<Session> Handle() const { return self_; }

  ReleaseTarget Target() const { return target_; }
  void SetTarget(ReleaseTarget target);
  TargetTables& tables() { return tables_; }
  // The row of one of the tables for the current target; KeyNotFoundError when it has none.
  const std::string& ForTarget(Environment TargetTables::*table);

  const std::string& SessionToken() const { return session_token_; }
  void SetSessionToken(std::string token);
  // The user id the boot logged in with (empty for a new user).
  const std::string& uuid() const { return uuid_; }
  void SetUuid(std::string uuid);
  const std::string& AssetPath() const { return asset_path_; }
  int AssetBundles() const { return asset_bundles_; }
  const std::vector<std::string>& resources() const { return resources_; }
  // The last login answer of this start; none before the first login.
  const std::optional<LoginJson>& login_json() const { return login_json_; }
  // A login's answer: kept whole, its session token with it.
  void SetLogin(LoginJson answer);
  // The remote test group; none until the remote group routine has set one in this start.
  const std::optional<std::string>& group() const { return group_; }
  void SetGroup(std::string group);

 private:
  friend class SessionScope;

  std::weak_ptr<Session> self_;
  ReleaseTarget target_ = ReleaseTarget::develop;
  TargetTables tables_;
  std::string session_token_;
  std::string uuid_;
  std::string asset_path_ = "ab/Android";
  int asset_bundles_ = 1;
  std::vector<std::string> resources_;
  std::optional<LoginJson> login_json_;
  std::optional<std::string> group_;
};

// Opens a fresh session for one start and makes it the current one; closing it puts back the
// one that was open before (none, outside tests).
class SessionScope {
 public:
  SessionScope();
  ~SessionScope();
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

  Session& session() { return *session_; }

 private:
  std::shared_ptr<Session> session_;
  ScopedCurrent<Session> current_;  // after session_: gone before it
};

}  // namespace tobble
