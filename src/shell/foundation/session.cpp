/*
 * Gives access to the current session and changes its state, which SessionScope creates and makes
 * current. No lock guards the fields; the functions here assert the main thread instead.
 */
#include "shell/foundation/session.h"

#include <stdexcept>

#include "base/threading/main_thread.h"

namespace tobble {
Session& Session::Current() {
  TOBBLE_ASSERT_MAIN_THREAD();
  Session* session = tobble::Current<Session>();
  if (!session) throw std::logic_error("no session is open");
  return *session;
}

Session* Session::CurrentOrNull() {
  TOBBLE_ASSERT_MAIN_THREAD();
  return tobble::Current<Session>();
}

void Session::SetTarget(ReleaseTarget target) {
  TOBBLE_ASSERT_MAIN_THREAD();
  target_ = target;
}

const std::string& Session::ForTarget(Environment TargetTables::*table) {
  TOBBLE_ASSERT_MAIN_THREAD();
  // The table builds its dictionary at the first lookup, so rows added to its list later are not
  // found.
  return LookupForTarget(tables_.*table, target_);
}

void Session::SetSessionToken(std::string token) {
  TOBBLE_ASSERT_MAIN_THREAD();
  session_token_ = std::move(token);
}

void Session::SetUuid(std::string uuid) {
  TOBBLE_ASSERT_MAIN_THREAD();
  uuid_ = std::move(uuid);
}

void Session::SetLogin(LoginJson answer) {
  TOBBLE_ASSERT_MAIN_THREAD();
  // Copied before the move below, which may leave the answer's token empty.
  session_token_ = answer.session_token;
  login_json_ = std::move(answer);
}

void Session::SetGroup(std::string group) {
  TOBBLE_ASSERT_MAIN_THREAD();
  group_ = std::move(group);
}

SessionScope::SessionScope()
    : session_(std::make_shared<Session>(Session::Opening{})), current_(*session_) {
  TOBBLE_ASSERT_MAIN_THREAD();
  // A weak reference, so the session does not keep itself alive and handles can expire.
  session_->self_ = session_;
}

SessionScope::~SessionScope() = default;

}  // namespace tobble
