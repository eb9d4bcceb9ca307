// The solver options as the settings store keeps them: an empty store reads
// as the dialog's and as the jobs' documented defaults, a record survives a
// write and a read under exactly the keys the dialog has always written, and
// the stored texts turn into the engine's options and method indices.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include <QSettings>
#include <QTemporaryDir>
#include <QVariant>

#include "WorkerFixture.h"
#include "app/OptimizationSettings.h"

namespace {

using Field = std::function<QVariant(const OptimizationSettings&)>;

// Every key of the record with the default the dialog and the jobs fall back
// to when it is absent.
struct KeyDefaults {
  // Used only to label failure messages; the value compared comes through field.
  const char* key;
  // Returns a QVariant so that text, bool, int and double members can share one table and one
  // comparison.
  Field field;
  // The two default columns differ in four rows: funTolerance (1e-4 against 0.0),
  // robustNormEnabled, robustNormThreshold and onlyDecreasingSteps. Elsewhere they must stay
  // equal.
  QVariant dialog;
  QVariant job;
};

const std::vector<KeyDefaults>& keyDefaults() {
  using R = OptimizationSettings;
  // Built once, on the first call. A new member of the record needs a row here, because the tests
  // below compare records through this table and would not see a member it leaves out.
  static const std::vector<KeyDefaults> rows = {
      {"initializationMethod", [](const R& r) { return QVariant(r.initializationMethod); },
       "Vanishing Points", "Vanishing Points"},
      {"initializationMethodDefault",
       [](const R& r) { return QVariant(r.initializationMethodDefault); }, "Vanishing Points",
       "Vanishing Points"},
      {"targetGeometry", [](const R& r) { return QVariant(r.targetGeometry); }, "Static", "Static"},
      {"individualCameraModels", [](const R& r) { return QVariant(r.individualCameraModels); },
       false, false},
      {"maxIterations", [](const R& r) { return QVariant(r.maxIterations); }, 50, 50},
      {"maxTime", [](const R& r) { return QVariant(r.maxTime); }, 3600, 3600},
      {"funTolerance", [](const R& r) { return QVariant(r.funTolerance); }, 1e-4, 0.0},
      {"robustNormEnabled", [](const R& r) { return QVariant(r.robustNormEnabled); }, true, false},
      {"robustNormThreshold", [](const R& r) { return QVariant(r.robustNormThreshold); }, 1.0, 0.0},
      {"onlyDecreasingSteps", [](const R& r) { return QVariant(r.onlyDecreasingSteps); }, true,
       false},
      {"estimateCovariance", [](const R& r) { return QVariant(r.estimateCovariance); }, true, true},
      {"estimateProjectionError", [](const R& r) { return QVariant(r.estimateProjectionError); },
       false, false},
      {"estimateTriangulationError",
       [](const R& r) { return QVariant(r.estimateTriangulationError); }, false, false},
  };
  return rows;
}

class OptimizationSettingsStore : public ::testing::Test {
 protected:
  void SetUp() override { quorvel::test::ensureApplication(); }

  // Opens the same file anew on each call. QSettings writes pending changes when it is destroyed,
  // so a write through one store is in the file by the time the next one is opened.
  std::unique_ptr<QSettings> store() {
    return std::make_unique<QSettings>(dir.filePath("store.ini"), QSettings::IniFormat);
  }

  // Every stored key and its value as text.
  std::map<QString, QString> stored() {
    const auto settings = store();
    std::map<QString, QString> values;
    // allKeys gives the full path, such as optimization/maxTime, so the group prefix is checked
    // too. Converting to text makes the result independent of whether a value is still typed or
    // was read back from the file: true and "true" both give "true".
    for (const QString& key : settings->allKeys()) values[key] = settings->value(key).toString();
    return values;
  }

  // googletest builds a new fixture object for each test, so each test starts with an empty
  // directory and no store file.
  QTemporaryDir dir;
};

TEST_F(OptimizationSettingsStore, AnEmptyStoreReadsAsEachSidesDefaults) {
  const auto settings = store();
  const OptimizationSettings dialog =
      readOptimizationSettings(*settings, OptimizationDefaults::Dialog);
  // Same empty store, other side: with no key present, a difference between the two records can
  // come only from the defaults argument.
  const OptimizationSettings job = readOptimizationSettings(*settings, OptimizationDefaults::Job);
  for (const KeyDefaults& row : keyDefaults()) {
    EXPECT_EQ(row.field(dialog), row.dialog) << "dialog, " << row.key;
    EXPECT_EQ(row.field(job), row.job) << "job, " << row.key;
  }
}

TEST_F(OptimizationSettingsStore, ARecordSurvivesAWriteAndARead) {
  // initializationMethodDefault is left unset on purpose: the write has to derive it from the
  // method, which is why the expected map holds Fisheye under both keys. Each other value differs
  // from the job's default, so a key that the read misses shows up at least on the job side.
  OptimizationSettings record;
  record.initializationMethod = "Fisheye";
  record.targetGeometry = "Best Fit";
  record.individualCameraModels = true;
  record.maxIterations = 120;
  record.maxTime = 45;
  record.funTolerance = 0.0025;
  record.robustNormEnabled = true;
  record.robustNormThreshold = 2.5;
  record.onlyDecreasingSteps = true;
  record.estimateCovariance = false;
  record.estimateProjectionError = true;
  record.estimateTriangulationError = true;
  // The temporary store lives until the end of this statement and is flushed there, before
  // stored() opens the file again.
  writeOptimizationSettings(record, *store());
  const std::map<QString, QString> expected = {
      {"optimization/initializationMethod", "Fisheye"},
      {"optimization/initializationMethodDefault", "Fisheye"},
      {"optimization/targetGeometry", "Best Fit"},
      {"optimization/individualCameraModels", "true"},
      {"optimization/maxIterations", "120"},
      {"optimization/maxTime", "45"},
      {"optimization/funTolerance", "0.0025"},
      {"optimization/robustNormEnabled", "true"},
      {"optimization/robustNormThreshold", "2.5"},
      {"optimization/onlyDecreasingSteps", "true"},
      {"optimization/estimateCovariance", "false"},
      {"optimization/estimateProjectionError", "true"},
      {"optimization/estimateTriangulationError", "true"},
  };
  // Comparing whole maps also catches an additional or renamed key, not just a wrong value.
  EXPECT_EQ(stored(), expected);

  // The stored record carries the derived default, so the record in memory has to be given it as
  // well before the two are compared member by member.
  record.initializationMethodDefault = "Fisheye";
  // Once the keys exist, the choice of defaults must make no difference: both sides have to read
  // the same record back.
  for (OptimizationDefaults side : {OptimizationDefaults::Dialog, OptimizationDefaults::Job}) {
    const OptimizationSettings back = readOptimizationSettings(*store(), side);
    for (const KeyDefaults& row : keyDefaults()) {
      EXPECT_EQ(row.field(back), row.field(record)) << row.key;
    }
  }
}

TEST_F(OptimizationSettingsStore, NoneKeepsTheLastRealMethod) {
  OptimizationSettings record;
  record.initializationMethod = "Zhang";
  // Both writes go to one store, so the second meets the key left by the first. Zhang sets both
  // keys to Zhang; None then replaces the method alone.
  const auto settings = store();
  writeOptimizationSettings(record, *settings);
  record.initializationMethod = "None";
  writeOptimizationSettings(record, *settings);
  EXPECT_EQ(settings->value("optimization/initializationMethod").toString(), "None");
  EXPECT_EQ(settings->value("optimization/initializationMethodDefault").toString(), "Zhang");

  // With no earlier real method there is nothing to keep. The key has to stay absent rather than
  // hold None, so that a later read falls back to its default.
  QSettings fresh(dir.filePath("fresh.ini"), QSettings::IniFormat);
  writeOptimizationSettings(record, fresh);
  EXPECT_FALSE(fresh.contains("optimization/initializationMethodDefault"));
}

TEST(OptimizationChoices, StoredTextsGiveTheEngineValues) {
  struct Case {
    const char* text;
    int method;
    int geometry;
  };
  // Texts are compared exactly; anything else is the Vanishing Points method
  // and the static target.
  const Case cases[] = {
      {"Vanishing Points", 1, 0}, {"Zhang", 0, 0},
      {"Fisheye", 2, 0},          {"None", -1, 0},
      {"Static", 1, 0},           {"Datum Points", 1, 1},
      {"Best Fit", 1, 2},         {"zhang", 1, 0},
      {"best fit", 1, 0},         {"", 1, 0},
      {"Datum Points ", 1, 0},
  };
  for (const Case& c : cases) {
    OptimizationSettings record;
    // Each text goes into both members, so a row also checks that a name from one list is unknown
    // to the other: Best Fit gives geometry 2 but falls back to method 1, and Zhang gives method 0
    // but falls back to geometry 0.
    record.initializationMethod = c.text;
    record.targetGeometry = c.text;
    EXPECT_EQ(initializationMethodOf(record), c.method) << c.text;
    EXPECT_EQ(optimizationOptions(record).targetGeometry, c.geometry) << c.text;
  }
  // The position in this list is not the engine's value: Vanishing Points comes first yet is
  // method 1, and Zhang comes second yet is method 0. For the geometries below, position and value
  // agree.
  EXPECT_EQ(choiceTexts(InitializationMethodNames),
            QStringList({"Vanishing Points", "Zhang", "Fisheye", "None"}));
  EXPECT_EQ(choiceTexts(TargetGeometryNames), QStringList({"Static", "Datum Points", "Best Fit"}));
}

TEST(OptimizationChoices, TheRecordBecomesTheEngineOptions) {
  OptimizationSettings record;
  record.maxIterations = 7;
  record.maxTime = 9;
  record.funTolerance = 1e-6;
  record.onlyDecreasingSteps = true;
  // Set while the robust norm is still off, so the first conversion must ignore it and give loss
  // function 0 with parameter 1.0 instead of 3.0.
  record.robustNormThreshold = 3.0;
  const libQuorvel::OptimizationOptions plain = optimizationOptions(record);
  EXPECT_EQ(plain.lossFunction, 0);
  EXPECT_EQ(plain.lossParameter, 1.0);
  EXPECT_EQ(plain.numThreads, 4);
  EXPECT_EQ(plain.maxIterations, 7);
  EXPECT_EQ(plain.maxTime, 9);
  EXPECT_EQ(plain.functionTolerance, 1e-6);
  EXPECT_TRUE(plain.onlyDecreasingSteps);

  // Nothing but the switch changes, so the new loss function and the threshold of 3.0 now passed
  // on are due to it alone.
  record.robustNormEnabled = true;
  const libQuorvel::OptimizationOptions robust = optimizationOptions(record);
  EXPECT_EQ(robust.lossFunction, 1);
  EXPECT_EQ(robust.lossParameter, 3.0);
}

}  // namespace
