/*
 * Runs the boot's services setup against a development server process and checks what it leaves in
 * the session, in the log and on the server. A test that needs a particular server state sets it
 * first, then builds a ServicesSetup and calls Run(). Results arrive in two steps: Run() drains
 * the services, and Group() runs what was posted to the main thread before it reads the session.
 * Between the two, a test can replace the session while a group is still on its way.
 */
#include <gtest/gtest.h>

#include <glib.h>

#include "engine/engine.h"
#include "platform/app_settings.h"
#include "platform/device.h"
#include "services/cloud/cloud_test_support.h"
#include "shell/boot/internal/cloud_setup.h"
#include "shell/foundation/session.h"

namespace tobble::testing {
namespace {

using cloud::CloudServices;
using nlohmann::json;

// The group the session holds before a run. No reply set up here carries this value, so finding it
// afterwards shows that the group was left alone.
constexpr const char* kEarlier = "earlier";

// A services setup against the real development server, in a session whose release target is
// `target`.
class ServicesSetup {
 public:
  // `tweak` edits the options before the services are built from them, so a test can change, for
  // example, the dependency status or the poll interval.
  ServicesSetup(DevServerProcess& server, const std::string& target,
                std::function<void(cloud::Options&)> tweak = {})
      : server_(server) {
    device_.developmentBuild = false;
    auto options = TestOptions(server.url(), dir_.path());
    if (tweak) tweak(options);
    services_.emplace(options);
    scoped_services_.emplace(*services_);
    engine_.emplace(ComponentRegistry{});
    // Opens the first session, which the two calls below need. A later Reopen() does not repeat
    // them, so the group is then absent.
    Reopen();
    session_->session().SetTarget(ReleaseTargetFromName(target));
    session_->session().SetGroup(kEarlier);
  }
  // Finishes the services' pending work while the session and the engine still exist; the members
  // are destroyed after this body, last declared first.
  ~ServicesSetup() { services_->Drain(); }

  // One services setup, as the boot starts it, run to its end.
  void Run() {
    StartServicesSetup();
    // A fetched group may still be waiting on the main context after this; Group() delivers it.
    services_->Drain();
  }
  // The session's group once the main thread has run what was posted to it.
  std::string Group() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    const auto& g = session_->session().group();
    return g ? *g : "<absent>";
  }
  // Closes the session and opens a fresh one, as the next start of the shell does.
  void Reopen() {
    session_.reset();
    session_.emplace();
  }
  CloudServices& services() { return *services_; }
  json Topics() { return GetJson(server_, "/push/topics?token=" + services_->token()); }

  // Declared ahead of the other members, so it is in place before the services are built and goes
  // away after them.
  LogCapture log;

 private:
  DevServerProcess& server_;
  TempDir dir_;
  ScriptedDevice device_;
  ScopedDevice scoped_device_{device_};
  ScopedAppSettings settings_{AppSettings()};
  std::optional<CloudServices> services_;
  std::optional<cloud::ScopedCloudServices> scoped_services_;
  std::optional<Engine> engine_;  // binds the main thread
  std::optional<SessionScope> session_;
};

struct GroupCase {
  const char* label;
  const char* target;
  json values;
  const char* group;
};

class RemoteGroupTest : public ::testing::TestWithParam<GroupCase> {
 protected:
  DevServerProcess server_;
};

TEST_P(RemoteGroupTest, GroupFromTheRemoteConfiguration) {
  const auto& c = GetParam();
  server_.SetState({{"remote_config", {{"values", c.values}}}});
  ServicesSetup setup(server_, c.target);
  setup.Run();
  EXPECT_EQ(setup.Group(), c.group);
  EXPECT_EQ(setup.log.Count(std::string("Fetch succeeded group=") + c.group), 1);
  EXPECT_TRUE(setup.log.Contains("Enabling data collection."));
  EXPECT_TRUE(setup.services().AnalyticsCollectionEnabled());
}

// The rows fix the order of choice: develop takes a non-empty dev_group_a, then a non-empty
// group_a, then "b", while the other targets pass over dev_group_a. With group_a "x" and
// dev_group_a "y", develop gives "y" and stage gives "x"; with dev_group_a "y" alone, devcont
// gives "b".
INSTANTIATE_TEST_SUITE_P(
    Rows, RemoteGroupTest,
    ::testing::Values(
        GroupCase{"release_takes_group_a", "release", {{"group_a", "x"}}, "x"},
        GroupCase{
            "develop_both_empty_is_b", "develop", {{"group_a", ""}, {"dev_group_a", ""}}, "b"},
        GroupCase{"develop_prefers_dev_group_a",
                  "develop",
                  {{"group_a", "x"}, {"dev_group_a", "y"}},
                  "y"},
        GroupCase{
            "stage_ignores_dev_group_a", "stage", {{"group_a", "x"}, {"dev_group_a", "y"}}, "x"},
        GroupCase{"develop_empty_dev_group_a_keeps_group_a",
                  "develop",
                  {{"group_a", "x"}, {"dev_group_a", ""}},
                  "x"},
        GroupCase{"devcont_without_group_a_is_b", "devcont", {{"dev_group_a", "y"}}, "b"}),
    [](const auto& info) { return std::string(info.param.label); });

class ServicesSetupTest : public ::testing::Test {
 protected:
  DevServerProcess server_;
};

TEST_F(ServicesSetupTest, ThrottledFetchLogsTheEndTimeAndKeepsTheGroup) {
  server_.SetState({{"remote_config", {{"mode", "throttle"}, {"throttle_seconds", 900}}}});
  ServicesSetup setup(server_, "release");
  setup.Run();
  EXPECT_EQ(setup.Group(), kEarlier);
  // The expected line is built from the end time the services report, not from 900 seconds counted
  // here, so the time the fetch took does not matter. Fractions of a second are cut off.
  auto end = setup.services().RemoteConfigInfo().throttledEndTime;
  GDateTime* dt = g_date_time_new_from_unix_local(
      std::chrono::duration_cast<std::chrono::seconds>(end.time_since_epoch()).count());
  gchar* text = g_date_time_format(dt, "%c");
  EXPECT_EQ(setup.log.Count(std::string("Fetch throttled until ") + text), 1);
  g_free(text);
  g_date_time_unref(dt);
  EXPECT_FALSE(setup.log.Contains("Fetch succeeded"));
}

TEST_F(ServicesSetupTest, FailedAndInvalidFetchesKeepTheGroup) {
  struct Case {
    const char* mode;
    const char* line;  // nullptr: nothing is logged
  } cases[] = {{"error", "Fetch failed for unknown reason"}, {"invalid", nullptr}};
  // Both cases share the server, but each builds its own ServicesSetup with a new log and session,
  // so lines from the first cannot count in the second.
  for (const auto& c : cases) {
    server_.SetState({{"remote_config", {{"mode", c.mode}}}});
    ServicesSetup setup(server_, "develop");
    setup.Run();
    EXPECT_EQ(setup.Group(), kEarlier) << c.mode;
    EXPECT_FALSE(setup.log.Contains("Fetch succeeded")) << c.mode;
    EXPECT_FALSE(setup.log.Contains("Fetch throttled")) << c.mode;
    if (c.line)
      EXPECT_EQ(setup.log.Count(c.line), 1) << c.mode;
    else
      EXPECT_FALSE(setup.log.Contains("Fetch failed")) << c.mode;
  }
}

// A second setup (a scene reload) before the first fetch has run: the first routine finds the
// latest call still pending, the second one sets the group.
TEST_F(ServicesSetupTest, SetupWhileAFetchIsPendingLogsPending) {
  server_.SetState({{"remote_config", {{"values", {{"group_a", "p"}}}}}});
  ServicesSetup setup(server_, "release");
  {
    // The braces end the gate's life before Drain(), so the held work can go on and finish.
    WorkerGate gate(setup.services());  // both setups start before the first check completes
    StartServicesSetup();
    StartServicesSetup();
  }
  setup.services().Drain();
  EXPECT_EQ(setup.log.Count("Latest Fetch call still pending."), 1);
  EXPECT_EQ(setup.log.Count("Fetch succeeded group=p"), 1);
  EXPECT_EQ(setup.Group(), "p");
}

// The group reaches the session on the main thread; a start that has ended by then keeps it from
// the next one.
TEST_F(ServicesSetupTest, AGroupArrivingAfterItsStartEndedIsDropped) {
  server_.SetState({{"remote_config", {{"values", {{"group_a", "late"}}}}}});
  ServicesSetup setup(server_, "release");
  setup.Run();
  // Nothing has iterated the main context since Run(), so the delivery is still queued when the
  // session it was meant for is closed.
  setup.Reopen();
  EXPECT_EQ(setup.Group(), "<absent>");
  EXPECT_EQ(setup.log.Count("Fetch succeeded group=late"), 1);
  setup.Run();
  EXPECT_EQ(setup.Group(), "late");
}

TEST_F(ServicesSetupTest, DependencyFailureLeavesEverythingOff) {
  ServicesSetup setup(server_, "develop", [](cloud::Options& o) {
    o.dependencyStatus = cloud::DependencyStatus::UnavailableMissing;
  });
  setup.Run();
  EXPECT_EQ(setup.log.Count("Could not resolve all dependencies of the cloud services library: "
                            "UnavailableMissing"),
            1);
  EXPECT_FALSE(setup.log.Contains("Enabling data collection."));
  EXPECT_FALSE(setup.services().AnalyticsCollectionEnabled());
  EXPECT_EQ(setup.services().token(), "") << "no token handler, so no token";
  EXPECT_FALSE(setup.log.Contains("Received Registration Token"));
  EXPECT_EQ(setup.Group(), kEarlier);
  // An event logged with collection off: flushing still reports success, and the server has
  // received none.
  setup.services().LogEvent("after_failure", {{"value", 1}});
  EXPECT_TRUE(setup.services().FlushEvents(2));
  EXPECT_TRUE(ServerEvents(server_).empty());
  std::string log = server_.Log();
  EXPECT_EQ(CountOf(log, "/remote-config"), 0);
  EXPECT_EQ(CountOf(log, "/push/"), 0);
}

struct TopicCase {
  const char* target;
  int subscriptions;  // "test" subscriptions per token event
};

class TestTopicTest : public ::testing::TestWithParam<TopicCase> {
 protected:
  DevServerProcess server_;
};

// A run brings one token event, with the same token on the second run. The server lists the
// requests beside the resulting topics, so a repeat shows up in `requests`: develop has 1 after
// the first run and 2 * 1 = 2 after the second, and the other targets stay at 0.
TEST_P(TestTopicTest, OnlyDevelopSubscribesToTestAtEveryTokenEvent) {
  const auto& c = GetParam();
  ServicesSetup setup(server_, c.target);
  setup.Run();
  std::string token = setup.services().token();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(setup.log.Count("Received Registration Token: " + token), 1);
  json topics = setup.Topics();
  EXPECT_EQ(topics["requests"].size(), static_cast<size_t>(c.subscriptions)) << topics.dump();
  EXPECT_EQ(topics["topics"], c.subscriptions ? json::array({"test"}) : json::array());

  setup.Run();  // after a reload: another token event
  EXPECT_EQ(setup.log.Count("Received Registration Token: " + token), 2);
  EXPECT_EQ(setup.Topics()["requests"].size(), static_cast<size_t>(2 * c.subscriptions));
}

INSTANTIATE_TEST_SUITE_P(Targets, TestTopicTest,
                         ::testing::Values(TopicCase{"develop", 1}, TopicCase{"stage", 0},
                                           TopicCase{"release", 0}, TopicCase{"devcont", 0}),
                         [](const auto& info) { return std::string(info.param.target); });

TEST_F(ServicesSetupTest, IncomingMessagesAreLogged) {
  // Develop is the target that subscribes to "test", and the short poll interval keeps the wait
  // below brief.
  ServicesSetup setup(server_, "develop", [](cloud::Options& o) { o.messagePollSeconds = 0.05; });
  setup.Run();
  ASSERT_EQ(setup.Topics()["topics"], json::array({"test"}));
  ASSERT_TRUE(
      PostJson(server_, "/admin/push/send", {{"topic", "test"}, {"data", {{"n", 1}}}}).ok());
  // The message comes in through polling, possibly after Run() has returned, so the check waits
  // for the log line instead of looking once.
  EXPECT_TRUE(
      Eventually([&] { return setup.log.Contains("Received a new message from: /topics/test"); }));
}

}  // namespace
}  // namespace tobble::testing
