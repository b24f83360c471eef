/*
 * Runs the cloud client against a development server process and checks both ends: analytics
 * events, remote config, push tokens, topics and messages. Each fixture test has its own server
 * and data directory, and clients made over the same directory share what is stored there, such as
 * the push token. Work started by a client may finish later, so tests wait with Drain, FlushEvents
 * or Eventually before they look at results. The last test posts to the server directly, without a
 * client.
 */
#include <gtest/gtest.h>

#include "base/threading/mutex.h"
#include "services/cloud/cloud_test_support.h"

namespace tobble::testing {
namespace {

using cloud::CloudServices;
using cloud::FetchFailureReason;
using cloud::LastFetchStatus;
using nlohmann::json;

class CloudServicesTest : public ::testing::Test {
 protected:
  // Builds a client over the fixture's server and directory, so calling it twice in one test acts
  // like two runs of the same install. `tweak` changes the options before the client is
  // constructed; collection is then switched on, because events logged while it is off are
  // discarded.
  std::unique_ptr<CloudServices> Client(std::function<void(cloud::Options&)> tweak = {}) {
    auto o = TestOptions(server_.url(), dir_.path());
    if (tweak) tweak(o);
    auto c = std::make_unique<CloudServices>(o);
    c->SetAnalyticsCollectionEnabled(true);
    return c;
  }
  // Fetches and waits for the continuation.
  void Fetch(CloudServices& c) {
    // The callback writes to a local by reference, so Drain has to see it through before this
    // function returns. The ASSERT below leaves only this helper, and the calling test goes on.
    bool done = false;
    c.FetchRemoteConfig([&] { done = true; });
    c.Drain();
    ASSERT_TRUE(done);
  }

  // Clients are locals of the test bodies, so they are destroyed before the server and the
  // directory they use.
  TempDir dir_;
  DevServerProcess server_;
};

// Both forms of "LogEvent", "StoreReview" and "reward_start" as the bridge sends them: the names,
// the order and the types of the parameters arrive as given.
TEST_F(CloudServicesTest, EventsArriveWithTheirParameterNamesOrderAndTypes) {
  auto c = Client();
  c->LogEvent("stage_clear", {{"課金区分", "paid"}, {"通算ログイン回数", 12}, {"ページID", "p3"}});
  c->LogEvent("title_tap", {{"value", 7}});
  c->LogEvent("rev_open", {{"value", 0}});
  c->LogEvent("reward_start", {{"value", 1}});
  ASSERT_TRUE(c->FlushEvents(10));

  json events = ServerEvents(server_);
  ASSERT_EQ(events.size(), 4u) << events.dump();
  EXPECT_EQ(events[0]["name"], "stage_clear");
  // Parameters travel as an array of name and value pairs. A plain JSON object would not do, since
  // nlohmann::json sorts its keys by default and the order would be lost.
  EXPECT_EQ(
      events[0]["params"],
      json::parse(R"([{"name":"課金区分","value":"paid"},{"name":"通算ログイン回数","value":12},)"
                  R"({"name":"ページID","value":"p3"}])"));
  // The comparison above would also accept 12.0, because nlohmann::json compares numbers by value,
  // so the integer type needs its own check.
  EXPECT_TRUE(events[0]["params"][1]["value"].is_number_integer());
  const char* names[] = {"title_tap", "rev_open", "reward_start"};
  int values[] = {7, 0, 1};
  for (int i = 0; i < 3; ++i) {
    // Offset by one, because event 0 is the stage_clear checked above.
    const auto& e = events[i + 1];
    EXPECT_EQ(e["name"], names[i]);
    ASSERT_EQ(e["params"].size(), 1u);
    EXPECT_EQ(e["params"][0]["name"], "value");
    EXPECT_TRUE(e["params"][0]["value"].is_number_integer()) << e.dump();
    EXPECT_EQ(e["params"][0]["value"], values[i]);
  }
  EXPECT_EQ(c->PendingEventCount(), 0);
}

TEST_F(CloudServicesTest, EventsLoggedTogetherTravelInOneBatch) {
  // The 0.3 second batch window gives all three calls time to join before an upload starts.
  auto c = Client([](cloud::Options& o) { o.batchSeconds = 0.3; });
  for (int i = 0; i < 3; ++i) c->LogEvent("pop", {{"value", i}});
  ASSERT_TRUE(Eventually([&] { return ServerEvents(server_).size() == 3; }));
  json events = ServerEvents(server_);
  // The server records the batch each event came in, so equal values mean a single upload.
  EXPECT_EQ(events[0]["batch"], events[1]["batch"]);
  EXPECT_EQ(events[1]["batch"], events[2]["batch"]);
}

TEST_F(CloudServicesTest, NothingIsRecordedWhileCollectionIsOff) {
  auto c = Client();
  // The helper has just switched collection on, so it is switched off again before logging.
  c->SetAnalyticsCollectionEnabled(false);
  c->LogEvent("ignored", {{"value", 1}});
  EXPECT_EQ(c->PendingEventCount(), 0);
  // With nothing waiting, a flush succeeds.
  EXPECT_TRUE(c->FlushEvents(2));
  EXPECT_TRUE(ServerEvents(server_).empty());
}

TEST_F(CloudServicesTest, EventsAreKeptWhileTheCollectorRefusesAndRetriedByThemselves) {
  // Set before the client exists, so that its very first upload is refused.
  server_.SetState({{"analytics", {{"available", false}}}});
  auto c = Client();
  c->LogEvent("a", {{"value", 1}});
  c->LogEvent("b", {{"value", 2}});
  // Waiting until an upload has been attempted makes the next checks meaningful: both events are
  // still pending after a refusal, not merely unsent.
  ASSERT_TRUE(Eventually([&] { return CountOf(server_.Log(), "/analytics/events") >= 1; }));
  EXPECT_EQ(c->PendingEventCount(), 2);
  EXPECT_TRUE(ServerEvents(server_).empty());

  server_.SetState({{"analytics", {{"available", true}}}});
  // The test makes no further call on the client, so the events can only arrive through its own
  // retry.
  ASSERT_TRUE(Eventually([&] { return ServerEvents(server_).size() == 2; }));
  EXPECT_EQ(c->PendingEventCount(), 0);
}

// One event larger than the collector takes (its body limit is 8 MiB; it answers 413) among
// others: that event alone is dropped, with one line, and the rest of its batch arrives.
TEST_F(CloudServicesTest, AnEventTooLargeForTheServerIsDroppedAloneAndTheRestArrive) {
  LogCapture log;
  auto c = Client([](cloud::Options& o) { o.batchSeconds = 0.3; });
  // 20 events, the huge one and 29 more make 50 logged, of which 49 must arrive.
  for (int i = 0; i < 20; ++i) c->LogEvent("before", {{"value", i}});
  // 9 << 20 is 9,437,184 characters, above the limit of 8,388,608 bytes even before the JSON
  // around it is added.
  c->LogEvent("huge", {{"text", std::string(9 << 20, 'x')}});
  for (int i = 0; i < 29; ++i) c->LogEvent("after", {{"value", i}});
  ASSERT_TRUE(c->FlushEvents(30));

  json events = ServerEvents(server_);
  ASSERT_EQ(events.size(), 49u);
  for (int i = 0; i < 49; ++i) {
    // Indexes 0 to 19 are the events logged before the huge one. From 20 on the values start again
    // at 0, so index 48 carries 28.
    EXPECT_EQ(events[i]["name"], i < 20 ? "before" : "after") << i;
    EXPECT_EQ(events[i]["params"][0]["value"], i < 20 ? i : i - 20) << "in the order logged";
  }
  EXPECT_EQ(log.Count("too large for the server (413); dropping it alone"), 1);
  EXPECT_EQ(log.Count("'huge'"), 1);
  EXPECT_EQ(log.Count("Analytics upload refused"), 0) << "no batch was dropped";
  EXPECT_EQ(c->PendingEventCount(), 0);
}

// The server is down: the events stay on disk, across the end of the process, and reach a server
// the next run can talk to; none is lost, none arrives twice.
TEST(CloudServicesDownTest, EventsOnDiskAreSentByALaterRun) {
  TempDir dir;
  {
    DevServerProcess gone;
    std::string url = gone.url();
    // Starting a server and stopping it gives a well-formed address where it no longer answers.
    gone.Stop();
    CloudServices c(TestOptions(url, dir.path()));
    c.SetAnalyticsCollectionEnabled(true);
    for (int i = 0; i < 5; ++i) c.LogEvent("offline_" + std::to_string(i), {{"value", i}});
    // The flush gives up after its time limit and returns false, with all five events still
    // pending.
    EXPECT_FALSE(c.FlushEvents(0.5));
    EXPECT_EQ(c.PendingEventCount(), 5);
  }
  DevServerProcess server;
  // The first client was destroyed at the end of the block, which stands for the end of its
  // process. This one shares only the directory with it, and sends the stored events without
  // collection being switched on here or anything new being logged.
  CloudServices later(TestOptions(server.url(), dir.path()));
  // The count has to be exactly 5: a lost event would leave it short, and the index checks below
  // confirm the order.
  ASSERT_TRUE(Eventually([&] { return ServerEvents(server).size() == 5; }));
  json events = ServerEvents(server);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(events[i]["name"], "offline_" + std::to_string(i));
    EXPECT_EQ(events[i]["params"][0]["value"], i);
  }
  EXPECT_EQ(later.PendingEventCount(), 0);
}

TEST_F(CloudServicesTest, RemoteConfigOutcomes) {
  // A successful fetch is paired with the reason Invalid, which is what the info holds when there
  // was no failure. The status has to be read first, since a failed fetch can carry the same
  // reason.
  struct Case {
    json config;
    LastFetchStatus status;
    FetchFailureReason reason;
  } cases[] = {
      {{{"values", {{"group_a", "x"}}}}, LastFetchStatus::Success, FetchFailureReason::Invalid},
      {{{"mode", "error"}}, LastFetchStatus::Failure, FetchFailureReason::Error},
      {{{"mode", "invalid"}}, LastFetchStatus::Failure, FetchFailureReason::Invalid},
      {{{"mode", "throttle"}, {"throttle_seconds", 120}},
       LastFetchStatus::Failure,
       FetchFailureReason::Throttled},
  };
  for (const auto& c : cases) {
    server_.SetState({{"remote_config", c.config}});
    // A new client for each case, so the info it reports comes from this fetch.
    auto client = Client();
    Fetch(*client);
    auto info = client->RemoteConfigInfo();
    EXPECT_EQ(info.lastFetchStatus, c.status) << c.config.dump();
    EXPECT_EQ(info.lastFetchFailureReason, c.reason) << c.config.dump();
  }
}

TEST_F(CloudServicesTest, ValuesReadAfterActivationOnly) {
  server_.SetState({{"remote_config", {{"values", {{"group_a", "x"}, {"n", 5}}}}}});
  auto c = Client();
  Fetch(*c);
  EXPECT_EQ(c->RemoteConfigString("group_a"), "") << "fetched values wait for activation";
  // Optional, so that a callback which never ran can be told from one that reported false.
  std::optional<bool> activated;
  c->ActivateRemoteConfig([&](bool changed) { activated = changed; });
  c->Drain();
  EXPECT_EQ(activated, true);
  EXPECT_EQ(c->RemoteConfigString("group_a"), "x");
  // The server sent the number 5; it is read back as text. A missing key gives an empty string, as
  // does a value that is fetched but not yet active.
  EXPECT_EQ(c->RemoteConfigString("n"), "5");
  EXPECT_EQ(c->RemoteConfigString("missing"), "");

  server_.SetState({{"remote_config", {{"values", {{"group_a", "z"}}}}}});  // changed live
  Fetch(*c);
  c->ActivateRemoteConfig([&](bool changed) { activated = changed; });
  c->Drain();
  EXPECT_EQ(c->RemoteConfigString("group_a"), "z");
  // There was no fetch since the last activation, so this one must report that nothing changed.
  c->ActivateRemoteConfig([&](bool changed) { activated = changed; });
  c->Drain();
  EXPECT_EQ(activated, false) << "nothing new to activate";
}

TEST_F(CloudServicesTest, ThrottledFetchesDoNotReachTheServerUntilTheEndTime) {
  server_.SetState({{"remote_config", {{"mode", "throttle"}, {"throttle_seconds", 600}}}});
  auto c = Client();
  // Taken before the fetch, so the server's 600 seconds must end no earlier than 600 seconds from
  // here and no later than 600 seconds after the fetch returns. Both bounds allow one second of
  // slack.
  auto before = std::chrono::system_clock::now();
  Fetch(*c);
  auto end = c->RemoteConfigInfo().throttledEndTime;
  EXPECT_GE(end, before + std::chrono::seconds(599));
  EXPECT_LE(end, std::chrono::system_clock::now() + std::chrono::seconds(601));
  int requests = CountOf(server_.Log(), "/remote-config");

  // The server would now answer normally, so only the client's own record of the end time can hold
  // the next fetch back. The request count staying the same shows that it does.
  server_.SetState({{"remote_config", {{"mode", "ok"}}}});
  Fetch(*c);
  EXPECT_EQ(CountOf(server_.Log(), "/remote-config"), requests);
  EXPECT_EQ(c->RemoteConfigInfo().lastFetchFailureReason, FetchFailureReason::Throttled);
}

TEST_F(CloudServicesTest, InfoStaysPendingWhileALaterFetchRuns) {
  auto c = Client();
  std::vector<LastFetchStatus> seen;
  // Without the gate the first fetch could finish before the second is requested and would then
  // see Success. Held back, it finds another fetch outstanding and reports Pending; the last one
  // reports Success.
  WorkerGate gate(*c);  // both calls are made before the first one runs
  c->FetchRemoteConfig([&] { seen.push_back(c->RemoteConfigInfo().lastFetchStatus); });
  c->FetchRemoteConfig([&] { seen.push_back(c->RemoteConfigInfo().lastFetchStatus); });
  // The gate has to open before Drain, which waits for the work being held.
  gate.Open();
  c->Drain();
  EXPECT_EQ(seen,
            (std::vector<LastFetchStatus>{LastFetchStatus::Pending, LastFetchStatus::Success}));
}

TEST_F(CloudServicesTest, PushTokenIsMadeOncePerInstallAndRegistered) {
  std::string first;
  {
    // The block ends the first client's life, so the later one has to get the token from storage.
    auto c = Client();
    std::vector<std::string> heard;
    c->AddTokenReceivedHandler(
        [&](const cloud::TokenReceivedEventArgs& t) { heard.push_back(t.token); });
    // Adding a handler is enough to obtain a token here; no topic has been subscribed yet.
    c->Drain();
    ASSERT_EQ(heard.size(), 1u);
    first = heard[0];
    EXPECT_GE(first.size(), 32u);
    EXPECT_EQ(c->token(), first);
    // A handler added later hears the known token at once; the first one is not told again.
    std::vector<std::string> late;
    c->AddTokenReceivedHandler(
        [&](const cloud::TokenReceivedEventArgs& t) { late.push_back(t.token); });
    c->Drain();
    EXPECT_EQ(late, std::vector<std::string>{first});
    EXPECT_EQ(heard.size(), 1u);
  }
  auto again = Client();
  again->SubscribeToTopic("news");
  again->Drain();
  EXPECT_EQ(again->token(), first) << "the token is kept with the install";
  EXPECT_NE(CountOf(server_.Log(), "/push/register"), 0);

  // The token belongs to the data directory, so a second directory on the same server acts as
  // another install.
  TempDir other;
  cloud::CloudServices fresh(TestOptions(server_.url(), other.path()));
  fresh.SubscribeToTopic("news");
  fresh.Drain();
  EXPECT_NE(fresh.token(), first) << "another install gets its own";
}

TEST_F(CloudServicesTest, TopicsAreSubscribedAndUnsubscribedAtTheServer) {
  auto c = Client();
  c->SubscribeToTopic("news");
  c->SubscribeToTopic("sale");
  c->UnsubscribeFromTopic("news");
  c->Drain();
  json topics = GetJson(server_, "/push/topics?token=" + c->token());
  // Only "sale" is left, while `requests` keeps all three calls in the order they were made, which
  // puts the unsubscription at index 2.
  EXPECT_EQ(topics["topics"], json::array({"sale"}));
  EXPECT_EQ(topics["requests"].size(), 3u);
  EXPECT_EQ(topics["requests"][2], json({{"topic", "news"}, {"action", "unsubscribe"}}));
}

TEST_F(CloudServicesTest, MessagesForSubscribedTopicsReachTheHandler) {
  // Polling every 50 ms keeps the wait for the message short.
  auto c = Client([](cloud::Options& o) { o.messagePollSeconds = 0.05; });
  // The handler may run on another thread while the test looks at `got`, so both sides take this
  // mutex.
  Mutex mutex;
  std::vector<cloud::PushMessage> got;
  c->AddMessageReceivedHandler([&](const cloud::MessageReceivedEventArgs& m) {
    MutexLock lock(mutex);
    got.push_back(m.message);
  });
  c->SubscribeToTopic("test");
  // The subscription must have reached the server before the message is sent to the topic.
  c->Drain();
  HttpResponse sent =
      PostJson(server_, "/admin/push/send", {{"topic", "test"}, {"data", {{"k", "v"}}}});
  ASSERT_TRUE(sent.ok()) << sent.status;
  // The lock is taken anew for each check and released in between, so that the handler can get in
  // to add the message.
  ASSERT_TRUE(Eventually([&] {
    MutexLock lock(mutex);
    return !got.empty();
  }));
  MutexLock lock(mutex);
  EXPECT_EQ(got[0].from, "/topics/test");
  // The data arrives as JSON text and is parsed first, so spacing does not affect the comparison.
  EXPECT_EQ(json::parse(got[0].data), json({{"k", "v"}}));
}

}  // namespace
}  // namespace tobble::testing

namespace tobble::testing {
namespace {

// The server's side of the endpoints: what it refuses, and a batch sent twice (an answer lost on
// the way back) stored once.
TEST(CloudEndpointsTest, BadInputIsRefusedAndRepeatedEventsAreStoredOnce) {
  DevServerProcess server;
  // Each row breaks one rule: a body that is not an object, events that are not a list, an empty
  // event name, a fractional value, a missing token, a space in a topic, an unknown action, and a
  // message addressed to both a topic and a token.
  struct Case {
    const char* path;
    json body;
  } refused[] = {
      {"/analytics/events", json::array()},
      {"/analytics/events", {{"events", "x"}}},
      {"/analytics/events", {{"events", {{{"id", "1"}, {"name", ""}, {"params", json::array()}}}}}},
      {"/analytics/events",
       {{"events", {{{"id", "1"}, {"name", "n"}, {"params", {{{"name", "v"}, {"value", 1.5}}}}}}}}},
      {"/push/register", json::object()},
      {"/push/topics", {{"token", "t"}, {"topic", "bad topic"}, {"action", "subscribe"}}},
      {"/push/topics", {{"token", "t"}, {"topic", "news"}, {"action", "drop"}}},
      {"/admin/push/send", {{"topic", "a"}, {"token", "b"}}},
  };
  for (const auto& c : refused)
    EXPECT_EQ(PostJson(server, c.path, c.body).status, 400) << c.path << " " << c.body.dump();

  json batch = {
      {"events",
       {{{"id", "e-1"}, {"name", "n"}, {"params", {{{"name", "value"}, {"value", 3}}}}}}}};
  HttpResponse first = PostJson(server, "/analytics/events", batch);
  // The repeat carries the same id, "e-1", and is answered with success, not an error, so a sender
  // that missed the first answer can stop resending.
  HttpResponse again = PostJson(server, "/analytics/events", batch);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(json::parse(again.text())["duplicates"], 1);
  // One event in total also shows that none of the refused bodies above left anything stored.
  EXPECT_EQ(ServerEvents(server).size(), 1u);
}

}  // namespace
}  // namespace tobble::testing
