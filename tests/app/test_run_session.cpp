#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "WorkerFixture.h"
#include "app/RunSession.h"

using namespace quorvel::test;

namespace {

const QString kJobRefusal =
    "Set Images: a detection or optimization is running. Wait for it to end or cancel it first.";
const QString kStatisticsRefusal =
    "Set Images: the statistics of the optimization are still being computed. Wait for them to "
    "end.";

bool spinUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > 60000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace

TEST(RunSession, WorkerRunsOnItsNamedThreadUntilStopped) {
  ensureApplication();
  RunSession session;
  EXPECT_EQ(session.thread()->objectName(), "workerThread");
  EXPECT_EQ(session.worker()->thread(), session.thread());
  EXPECT_TRUE(session.thread()->isRunning());
  session.stop();
  EXPECT_FALSE(session.thread()->isRunning());
  session.stop();  // a second stop is harmless
}

// A job makes commands refuse from its start until the worker's end signal,
// and the session is idle again before anyone else hears of that end.
TEST(RunSession, RefusesFromAJobsStartToItsEnd) {
  ensureApplication();
  struct Case {
    const char* name;
    std::function<void(RunSession&)> start;
  };
  const Case cases[] = {
      {"detection", [](RunSession& s) { s.detectFeatures({}); }},
      // No detections: the worker refuses the input and reports the end.
      {"optimization", [](RunSession& s) { s.optimize(libQuorvel::Calibration(), {}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunSession session;
    std::vector<bool> switches;
    QObject::connect(&session, &RunSession::jobRunningChanged,
                     [&](bool running) { switches.push_back(running); });
    bool ended = false;
    bool idleAtEnd = false;
    const auto onEnd = [&] {
      ended = true;
      idleAtEnd = !session.isBusy();
    };
    QObject::connect(session.worker(), &Worker::detectionDone, &session, onEnd);
    QObject::connect(session.worker(), &Worker::optimizationDone, &session, onEnd);

    EXPECT_FALSE(session.isBusy());
    EXPECT_TRUE(session.refusal("Set Images").isEmpty());
    c.start(session);
    EXPECT_TRUE(session.isJobRunning());
    EXPECT_TRUE(session.isBusy());
    EXPECT_EQ(session.refusal("Set Images"), kJobRefusal);
    ASSERT_TRUE(spinUntil([&] { return ended; }));
    EXPECT_TRUE(idleAtEnd);
    EXPECT_FALSE(session.isJobRunning());
    EXPECT_TRUE(session.refusal("Set Images").isEmpty());
    EXPECT_EQ(switches, (std::vector<bool>{true, false}));
  }
}

// Each result's statistics keep the run busy until their report arrives or
// they are dropped; a running job's refusal is the one given while both hold.
TEST(RunSession, PendingStatisticsKeepTheRunBusy) {
  ensureApplication();
  RunSession session;
  struct Step {
    const char* action;
    bool busy;
    QString refusal;
  };
  const Step steps[] = {
      {"begin", true, kStatisticsRefusal},
      {"begin", true, kStatisticsRefusal},
      {"drop", true, kStatisticsRefusal},
      {"arrive", false, ""},
      {"drop", false, ""},
      {"begin", true, kStatisticsRefusal},
      {"arrive", false, ""},
  };
  for (const Step& step : steps) {
    const std::string action = step.action;
    if (action == "begin") session.beginResult();
    if (action == "drop") session.dropStatistics();
    if (action == "arrive") session.statisticsArrived();
    SCOPED_TRACE(action);
    EXPECT_EQ(session.isBusy(), step.busy);
    EXPECT_FALSE(session.isJobRunning());
    EXPECT_EQ(session.refusal("Set Images"), step.refusal);
  }

  session.beginResult();
  bool ended = false;
  QObject::connect(session.worker(), &Worker::detectionDone, &session, [&] { ended = true; });
  session.detectFeatures({});
  EXPECT_EQ(session.refusal("Set Images"), kJobRefusal);
  ASSERT_TRUE(spinUntil([&] { return ended; }));
  EXPECT_EQ(session.refusal("Set Images"), kStatisticsRefusal);
}

// Only the latest result is current: a later result or a clearing makes an
// earlier one stale.
TEST(RunSession, LaterResultsAndClearingsMakeResultsStale) {
  ensureApplication();
  RunSession session;
  const int first = session.beginResult();
  EXPECT_TRUE(session.isCurrent(first));
  const int second = session.beginResult();
  EXPECT_FALSE(session.isCurrent(first));
  EXPECT_TRUE(session.isCurrent(second));
  session.clearResults();
  EXPECT_FALSE(session.isCurrent(first));
  EXPECT_FALSE(session.isCurrent(second));
  const int third = session.beginResult();
  EXPECT_TRUE(session.isCurrent(third));
}
