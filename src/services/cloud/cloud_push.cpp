/*
 * Creates and registers the install's push token, sends topic changes and polls for messages,
 * passing both tokens and messages to handlers. Public methods change the handler maps under
 * state_mutex and post a job; the job does the store and HTTP work on the worker. Topic changes
 * and polls go through ObtainToken when they need a token, so callers need no particular order.
 * Handlers are copied under the lock and run after it is released, which lets them call back into
 * the client.
 */
#include <glib.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/log.h"
#include "services/cloud/internal/cloud_worker.h"

// Push messaging: one token per install, topics, and messages polled from the server.
namespace tobble::cloud {
namespace {

using nlohmann::json;

// Handler ids are unique in the process, so an id kept from one client never names another's.
std::atomic<int> g_next_handler{1};

// Both keys name rows in the store's value table. Changing one loses what is saved there: the
// install would get a new token, or polling would start again from 0.
constexpr const char* kTokenKey = "push_token";
constexpr const char* kLastMessageKey = "push_last_message";

// Two UUIDs of 36 characters with their 8 hyphens removed leave 64 hexadecimal digits.
std::string NewToken() {
  std::string token = RandomId() + RandomId();
  token.erase(std::remove(token.begin(), token.end(), '-'), token.end());
  return token;
}

}  // namespace

// The first call loads the stored token, or makes one, and registers it. Later calls find it in
// memory and go straight to RaiseToken, which serves handlers added since.
void CloudServices::Impl::ObtainToken() {
  bool fresh = false;
  {
    MutexLock lock(state_mutex);
    fresh = token.empty();
  }
  if (fresh) {
    std::string t = store->GetValue(kTokenKey);
    if (t.empty()) {
      t = NewToken();
      // Saved before it is published in memory, so a token that handlers have heard is found again
      // at the next start.
      store->SetValue(kTokenKey, t);
    }
    {
      MutexLock lock(state_mutex);
      token = t;
    }
    WorkerResponse r =
        http->PostJson(options.baseUrl + "/push/register", json{{"token", t}}.dump());
    if (!r.ok()) Log::Info("Push registration failed (" + Describe(r) + ")");
  }
  RaiseToken();
}

// Tells each handler about a token once, by comparing it with the last one that handler heard.
void CloudServices::Impl::RaiseToken() {
  std::vector<std::function<void(const TokenReceivedEventArgs&)>> tell;
  std::string t;
  {
    MutexLock lock(state_mutex);
    t = token;
    if (t.empty()) return;
    for (auto& [id, h] : token_handlers) {
      if (h.heard == t) continue;
      // Marked under the lock, before the call is made, so a second pass does not pick the same
      // handler again.
      h.heard = t;
      tell.push_back(h.fn);
    }
  }
  for (const auto& fn : tell) RunContinuation(fn, TokenReceivedEventArgs{t});
}

void CloudServices::Impl::SendTopic(const std::string& topic, const char* action) {
  // Makes sure there is a token to send, even if no handler ever asked for one.
  ObtainToken();
  std::string t;
  {
    MutexLock lock(state_mutex);
    t = token;
  }
  WorkerResponse r =
      http->PostJson(options.baseUrl + "/push/topics",
                     json{{"token", t}, {"topic", topic}, {"action", action}}.dump());
  if (!r.ok())
    Log::Info(std::string("Push topic ") + action + " '" + topic + "' failed (" + Describe(r) +
              ")");
}

void CloudServices::Impl::SchedulePoll(double delay) {
  // A poll interval of 0 or less turns polling off altogether, even for a request with no delay.
  if (poll_scheduled || options.messagePollSeconds <= 0) return;
  poll_scheduled = true;
  PostAfter(delay, [this] {
    TOBBLE_ASSERT_ROLE(worker);
    // Cleared first so that PollMessages can schedule the next round.
    poll_scheduled = false;
    PollMessages();
  });
}

// Asks for messages after the last saved id and hands each one to the handlers as they were when
// the poll began.
void CloudServices::Impl::PollMessages() {
  std::vector<std::function<void(const MessageReceivedEventArgs&)>> handlers;
  std::string t;
  {
    MutexLock lock(state_mutex);
    for (auto& [id, fn] : message_handlers) handlers.push_back(fn);
    t = token;
  }
  // Without handlers the chain of polls stops here; AddMessageReceivedHandler starts it again.
  if (handlers.empty()) return;
  if (t.empty()) {
    ObtainToken();
    MutexLock lock(state_mutex);
    t = token;
  }
  std::string after = store->GetValue(kLastMessageKey);
  // A new install has no saved position and asks from 0.
  if (after.empty()) after = "0";
  gchar* escaped = g_uri_escape_string(t.c_str(), nullptr, FALSE);
  std::string url = options.baseUrl + "/push/messages?token=" + escaped + "&after=" + after;
  // GLib allocated the escaped text, so it must be freed with g_free, after the URL has taken its
  // copy.
  g_free(escaped);
  WorkerResponse r = http->Get(url);
  if (r.ok()) {
    auto body = json::parse(r.body, nullptr, false);
    if (body.is_object() && body.contains("messages") && body["messages"].is_array()) {
      for (const auto& m : body["messages"]) {
        if (!m.is_object()) continue;
        MessageReceivedEventArgs args;
        args.message.from = m.value("from", "");
        // The id is kept as JSON text, so a numeric 7 becomes "7".
        args.message.messageId = m.contains("id") ? m["id"].dump() : "";
        args.message.data = m.contains("data") ? m["data"].dump() : "{}";
        // The position is saved before the handlers run, so a message is not fetched again if the
        // process ends during one. After ids 7 and 8 the next poll asks for messages after 8.
        if (m.contains("id") && m["id"].is_number_integer())
          store->SetValue(kLastMessageKey, std::to_string(m["id"].get<long long>()));
        for (const auto& fn : handlers) RunContinuation(fn, args);
      }
    }
  }
  // Reached after a failed request too, which makes the next poll the retry.
  SchedulePoll(options.messagePollSeconds);
}

int CloudServices::AddTokenReceivedHandler(
    std::function<void(const TokenReceivedEventArgs&)> handler) {
  int id;
  {
    MutexLock lock(impl_->state_mutex);
    id = g_next_handler++;
    // The empty "heard" text differs from any real token, so the job below delivers a token that
    // is already known.
    impl_->token_handlers[id] = {std::move(handler), ""};
  }
  impl_->Post([impl = impl_.get()] {
    TOBBLE_ASSERT_ROLE(impl->worker);
    impl->ObtainToken();
  });
  return id;
}

// A call that RaiseToken has already collected can still run after this returns. An unknown id is
// ignored.
void CloudServices::RemoveTokenReceivedHandler(int id) {
  MutexLock lock(impl_->state_mutex);
  impl_->token_handlers.erase(id);
}

int CloudServices::AddMessageReceivedHandler(
    std::function<void(const MessageReceivedEventArgs&)> handler) {
  int id;
  {
    MutexLock lock(impl_->state_mutex);
    id = g_next_handler++;
    impl_->message_handlers[id] = std::move(handler);
  }
  impl_->Post([impl = impl_.get()] {
    TOBBLE_ASSERT_ROLE(impl->worker);
    // Has no effect while a poll is already waiting; the new handler then joins that one.
    impl->SchedulePoll(0);
  });
  return id;
}

void CloudServices::RemoveMessageReceivedHandler(int id) {
  MutexLock lock(impl_->state_mutex);
  impl_->message_handlers.erase(id);
}

void CloudServices::SubscribeToTopic(const std::string& topic) {
  impl_->Post([impl = impl_.get(), topic] {
    TOBBLE_ASSERT_ROLE(impl->worker);
    impl->SendTopic(topic, "subscribe");
  });
}

void CloudServices::UnsubscribeFromTopic(const std::string& topic) {
  impl_->Post([impl = impl_.get(), topic] {
    TOBBLE_ASSERT_ROLE(impl->worker);
    impl->SendTopic(topic, "unsubscribe");
  });
}

std::string CloudServices::token() const {
  MutexLock lock(impl_->state_mutex);
  return impl_->token;
}

}  // namespace tobble::cloud
