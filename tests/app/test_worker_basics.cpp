/*
 * Checks the worker's helpers by direct calls and its optimisation job through a harness.
 * Encoding, option parsing, export and the shutdown callback run on the calling thread, so their
 * results are read at once. The optimisation job has to be waited for before its events and log
 * are examined. Failures of the job and of the export are looked for in the log the harness
 * captures.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "WorkerFixture.h"

using namespace quorvel::test;

TEST(WorkerBase64, EncodesAndDecodes) {
  Worker worker;
  struct Case {
    std::string plain, encoded;
  };
  // Lengths zero to three cover each padding case. The last entry passes its length because a
  // plain literal would end at the leading zero byte; its bytes 00 FF 10 split into the 6-bit
  // values 0, 15, 60, 16, giving AP8Q.
  const Case cases[] = {{"", ""},
                        {"a", "YQ=="},
                        {"ab", "YWI="},
                        {"abc", "YWJj"},
                        {std::string("\0\xff\x10", 3), "AP8Q"}};
  for (const Case& c : cases) {
    EXPECT_EQ(worker.base64_encode(c.plain), c.encoded);
    EXPECT_EQ(worker.base64_decode(c.encoded), c.plain);
  }
  // Padding is optional: two characters carry 12 bits, one whole byte and four bits that are
  // dropped.
  EXPECT_EQ(worker.base64_decode("YQ"), "a");
  EXPECT_EQ(worker.base64_decode("YWJj\nYWJj"), "abc");  // stops at the line break
}

TEST(WorkerOptions, ParsesTypedValues) {
  const auto options = parseOptionalSettings(
      "relMarkerSize=1\nminTags=3\n\nlegacyPattern=false\n"
      "name=text\nx=1.5\nbroken\na=b=c\nminTags=7\nempty=\n");
  // Ten lines leave six entries: the blank line, "broken" and "a=b=c" are skipped, and minTags
  // counts once.
  EXPECT_EQ(options.size(), 6u);
  EXPECT_EQ(options.at("relMarkerSize").kind(), libQuorvel::OptionValue::Kind::Int);
  EXPECT_DOUBLE_EQ(options.at("relMarkerSize").toDouble(), 1.0);
  EXPECT_EQ(options.at("minTags").toInt(), 7);  // the later line wins
  EXPECT_FALSE(options.at("legacyPattern").toBool());
  EXPECT_TRUE(options.at("name").toBool());
  EXPECT_DOUBLE_EQ(options.at("x").toDouble(), 1.5);
  EXPECT_FALSE(options.at("empty").toBool());
  EXPECT_EQ(parseStartIds("0,50"), (std::vector<int>{0, 50}));
  // An empty or non-numeric field becomes 0 instead of being dropped, so later ids keep their
  // position.
  EXPECT_EQ(parseStartIds("3,,x"), (std::vector<int>{3, 0, 0}));
}

TEST(WorkerThread, RunsOnNamedThread) {
  ensureApplication();
  QThread* thread = nullptr;
  Worker* worker = Worker::createOnThread(thread);
  EXPECT_EQ(worker->thread(), thread);
  EXPECT_EQ(thread->objectName(), "workerThread");
  EXPECT_TRUE(thread->isRunning());
  thread->quit();
  // quit only asks the event loop to end; wait must return before the delete, because destroying a
  // running QThread aborts the program.
  thread->wait();
  delete thread;
}

TEST(OptimizationJob, EmptyDetectionsEndWithDoneOnly) {
  WorkerHarness harness;
  harness.invokeOptimize(libQuorvel::Calibration{}, {});
  ASSERT_TRUE(harness.waitFor([&] { return harness.count("optimizationDone") == 1; }));
  // The refusal sends no event of its own and shows only in the log, yet optimizationDone still
  // arrives, so a listener is not left waiting.
  EXPECT_EQ(harness.events, (std::vector<std::string>{"optimizationDone"}));
  EXPECT_TRUE(harness.logContains("At least one detection must be provided."));
}

TEST(WorkerExport, CalibrationParametersRoundTripAndFailuresAreLogged) {
  WorkerHarness harness;  // application, settings and log capture
  QTemporaryDir dir;
  libQuorvel::Calibration calibration;
  calibration.poses.resize(3);
  calibration.targets.resize(1);
  calibration.targets[0].objectPoints = {{1, 2, 0}};
  calibration.isInitialized = true;
  Worker worker;
  const QString path = dir.filePath("params.json");
  worker.exportCalibrationParameters(calibration, path);
  libQuorvel::Calibration back;
  ASSERT_TRUE(back.loadFromDisk(path.toStdString()));
  EXPECT_EQ(back.poses.size(), 3u);
  ASSERT_EQ(back.targets.size(), 1u);
  EXPECT_EQ(back.targets[0].objectPoints[0].y, 2.0);
  EXPECT_TRUE(back.isInitialized);

  worker.exportCalibrationParameters(calibration, dir.filePath("missing/params.json"));
  EXPECT_TRUE(harness.logContains("Could not export calibration parameters to"));
}

// At shutdown a running optimisation stops at its next iteration, whatever
// the cancel flag says.
TEST(WorkerShutdown, StopsTheOptimisationAtTheNextIteration) {
  quorvel::test::ensureApplication();
  Worker worker;
  EXPECT_TRUE(worker.optimizationCallback(1, 0.5));
  // The first call returned true, meaning carry on, and nothing here touches the cancel flag, so
  // the change to false comes from this request alone.
  worker.requestShutdown();
  EXPECT_FALSE(worker.optimizationCallback(2, 0.4));
}
