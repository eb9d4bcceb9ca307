// The target description as the settings store keeps it: the stored texts a
// hand-written INI file holds read as the documented values, records survive
// a write and a read, and the start-id field accepts digits and commas only.
#include <gtest/gtest.h>

#include <stdexcept>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "QtTestSupport.h"
#include "app/DetectionSettings.h"
#include "gui/dialogs/IntOrCommaValidator.h"
#include "model/NameTables.h"

using namespace libQuorvel;

namespace {

class DetectionSettingsStore : public ::testing::Test {
 protected:
  // An INI file holding `lines` in the group [g], opened at that group.
  std::unique_ptr<QSettings> iniWith(const QByteArray& lines) {
    const QString path = dir.filePath(QString("case%1.ini").arg(fileCount++));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[g]\n" + lines);
    file.close();
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    settings->beginGroup("g");
    return settings;
  }

  std::unique_ptr<QSettings> emptyStore() {
    return std::make_unique<QSettings>(dir.filePath(QString("store%1.ini").arg(fileCount++)),
                                       QSettings::IniFormat);
  }

  QTemporaryDir dir;
  int fileCount = 0;
};

TEST_F(DetectionSettingsStore, StoredTextsReadAsTheirIds) {
  struct Case {
    const char* name;
    QByteArray lines;
    DetectionSettings expected;
  };
  const auto record = [](auto edit) {
    DetectionSettings r;
    r.dictionary = 0;  // a record without "dictionary" reads DICT_4X4
    r.subpixelMethod = 0;
    edit(r);
    return r;
  };
  const Case cases[] = {
      {"nothing stored", "", record([](DetectionSettings&) {})},
      {"type in other letter case", "type=charuco\n", record([](DetectionSettings&) {})},
      {"type Kalibr", "type=Kalibr\n", record([](DetectionSettings& r) { r.type = 3; })},
      {"all keys",
       "type=AruCo Markers\ncolumns=10\nrows=7\nfeatureSpacing=0.0125\n"
       "dictionary=DICT_APRILTAG_36h11\nstartId=\"3, 20, 37\"\nsubpixelMethod=Edge crossing\n"
       "perspectiveBiasCorrection=true\noptionalSettings=minTags=3\n",
       record([](DetectionSettings& r) {
         r = {7, 10, 7, 0.0125, 8, {3, 20, 37}, 1, true, "minTags=3", true};
       })},
      {"dialog label is not the stored name", "subpixelMethod=Polynomial fit\n",
       record([](DetectionSettings&) {})},
      {"stored method name", "subpixelMethod=Polynomial\n",
       record([](DetectionSettings& r) { r.subpixelMethod = 2; })},
      {"non-ASCII method name", "subpixelMethod=F\xc3\xb6rstner operator\ntype=Kalibr\n",
       record([](DetectionSettings& r) { r.type = 3; })},
      {"empty id between commas", "startId=\"5,,7\"\n", record([](DetectionSettings& r) {
         r.startId = {5, 0, 7};
       })},
      {"unquoted list with an empty id", "startId=5,,7\n", record([](DetectionSettings& r) {
         r.startId = {5, 0, 7};
       })},
      {"unquoted list as the store writes lists", "startId=0, 50, 100\n",
       record([](DetectionSettings& r) {
         r.startId = {0, 50, 100};
       })},
      {"blanks around one id", "startId=\" 4 \"\n",
       record([](DetectionSettings& r) { r.startId = {4}; })},
      {"empty id list", "startId=\n", record([](DetectionSettings& r) { r.startId = {0}; })},
      {"id that is no number", "startId=\"x,2\"\n", record([](DetectionSettings& r) {
         r.startId = {0, 2};
       })},
      {"unquoted options with a comma", "optionalSettings=a=1, b=2\n",
       record([](DetectionSettings& r) { r.optionalSettings = "a=1, b=2"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = iniWith(c.lines);
    const DetectionSettings read = readDetectionSettings(*settings);
    EXPECT_EQ(read.type, c.expected.type);
    EXPECT_EQ(read.columns, c.expected.columns);
    EXPECT_EQ(read.rows, c.expected.rows);
    EXPECT_DOUBLE_EQ(read.featureSpacing, c.expected.featureSpacing);
    EXPECT_EQ(read.dictionary, c.expected.dictionary);
    EXPECT_EQ(read.startId, c.expected.startId);
    EXPECT_EQ(read.subpixelMethod, c.expected.subpixelMethod);
    EXPECT_EQ(read.perspectiveBiasCorrection, c.expected.perspectiveBiasCorrection);
    EXPECT_EQ(read.optionalSettings, c.expected.optionalSettings);
    EXPECT_TRUE(read.userPreset);
  }
}

TEST_F(DetectionSettingsStore, RecordsSurviveWriteAndRead) {
  struct Case {
    const char* name;
    DetectionSettings record;
    const char* storedType;
    const char* storedDictionary;
    const char* storedStartId;
    const char* storedMethod;
    std::vector<int> readStartId;
  };
  const Case cases[] = {
      {"new record", {}, "Checkerboard", "DICT_5X5", "0", "None", {0}},
      {"three boards",
       {2, 10, 7, 0.03, 8, {3, 20, 37}, 0, false, "relMarkerSize=0.75\nminTags=3", false},
       "ChAruCo",
       "DICT_APRILTAG_36h11",
       "3, 20, 37",
       "F\xc3\xb6rstner operator",
       {3, 20, 37}},
      {"one id",
       {3, 6, 6, 0.088, 0, {4}, 2, false, "tagSpacing=0.3", true},
       "Kalibr",
       "DICT_4X4",
       "4",
       "Polynomial",
       {4}},
      {"no ids",
       {5, 4, 11, 0.02, 4, {}, 4, true, "a=1, b=2", true},
       "Asymmetric Circles",
       "DICT_ARUCO_ORIGINAL",
       "",
       "Ellipse fit",
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = emptyStore();
    writeDetectionSettings(c.record, *store);
    store->sync();
    // What another reader of the file (the detection job) finds.
    QSettings file(store->fileName(), QSettings::IniFormat);
    EXPECT_EQ(file.childKeys().size(), 9);
    EXPECT_EQ(file.value("type").toString(), QString::fromUtf8(c.storedType));
    EXPECT_EQ(file.value("dictionary").toString(), c.storedDictionary);
    EXPECT_EQ(file.value("startId").toString(), c.storedStartId);
    EXPECT_EQ(file.value("subpixelMethod").toString(), QString::fromUtf8(c.storedMethod));

    DetectionSettings expected = c.record;
    expected.startId = c.readStartId;
    expected.userPreset = true;  // never stored
    EXPECT_EQ(readDetectionSettings(file), expected);
  }
}

TEST_F(DetectionSettingsStore, IdWithoutNameStopsTheWriteWhereItsKeyComes) {
  struct Case {
    const char* name;
    DetectionSettings record;
    QStringList written;
  };
  const QStringList beforeDictionary = {"columns", "featureSpacing", "rows", "type"};
  const Case cases[] = {
      {"type", {8, 1, 1, 1, 0, {0}, 0, false, "", true}, {}},
      {"dictionary", {0, 1, 1, 1, 9, {0}, 0, false, "", true}, beforeDictionary},
      {"method",
       {0, 1, 1, 1, 0, {0}, 6, false, "", true},
       beforeDictionary + QStringList{"dictionary", "startId"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = emptyStore();
    EXPECT_THROW(writeDetectionSettings(c.record, *store), std::out_of_range);
    QStringList keys = store->childKeys();
    keys.sort();
    QStringList expected = c.written;
    expected.sort();
    EXPECT_EQ(keys, expected);
  }
}

TEST_F(DetectionSettingsStore, UserPresetArrayHoldsOnlyUserPresets) {
  auto store = emptyStore();
  DetectionSettings builtIn;
  builtIn.userPreset = false;
  DetectionSettings mine;
  mine.type = 3;
  writeUserPresets(*store, {{"a", mine}, {"b", builtIn}, {"c", mine}});
  QList<DetectionPreset> read = readDetectionPresets(*store, "detectFeatures/presets", true);
  ASSERT_EQ(read.size(), 2);
  EXPECT_EQ(read[0].title, "a");
  EXPECT_EQ(read[1].title, "c");
  EXPECT_EQ(read[1].settings, mine);

  // Writing again with no user presets leaves an empty array, no old element.
  writeUserPresets(*store, {{"b", builtIn}});
  store->sync();
  QSettings file(store->fileName(), QSettings::IniFormat);
  file.beginGroup("detectFeatures/presets");
  EXPECT_EQ(file.allKeys(), QStringList{"size"});
  EXPECT_EQ(file.value("size").toInt(), 0);
}

// The presets shipped beside the program: every stored name is one the
// tables know, so no preset falls back to a default unnoticed.
TEST(ShippedPresets, NameOnlyKnownTypesDictionariesAndMethods) {
  const QString path = QCoreApplication::applicationDirPath() + "/../app/presets.ini";
  ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
  QSettings file(path, QSettings::IniFormat);
  const QList<DetectionPreset> presets = readDetectionPresets(file, "presets", false);
  ASSERT_FALSE(presets.isEmpty());
  const int size = file.beginReadArray("presets");
  ASSERT_EQ(size, presets.size());
  for (int i = 0; i < size; ++i) {
    file.setArrayIndex(i);
    const DetectionSettings& record = presets[i].settings;
    SCOPED_TRACE(presets[i].title.toStdString());
    EXPECT_FALSE(presets[i].title.isEmpty());
    EXPECT_FALSE(record.userPreset);
    EXPECT_EQ(file.value("type").toString().toStdString(),
              nameOf(TargetTypeNames, static_cast<TargetType>(record.type)));
    EXPECT_EQ(file.value("dictionary").toString().toStdString(),
              nameOf(DictionaryNames, static_cast<MarkerDictionary>(record.dictionary)));
    EXPECT_EQ(file.value("subpixelMethod").toString().toStdString(),
              nameOf(SubpixelMethodNames, static_cast<SubpixelMethod>(record.subpixelMethod)));
    EXPECT_GT(record.columns, 1);
    EXPECT_GT(record.rows, 1);
    EXPECT_GT(record.featureSpacing, 0.0);
  }
  file.endArray();
}

TEST(IntOrCommaValidator, AcceptsDigitsAndCommasOnly) {
  struct Case {
    QString text;
    QValidator::State state;
    int position;  // where an Invalid text is refused; else the position given
  };
  const Case cases[] = {
      {"", QValidator::Acceptable, 0},
      {"0,", QValidator::Acceptable, 0},
      {",,,", QValidator::Acceptable, 0},
      {"1,,2", QValidator::Acceptable, 0},
      {QString::fromUtf8("\xd9\xa3"), QValidator::Acceptable, 0},  // Arabic-Indic three
      {"1,2a", QValidator::Invalid, 3},
      {"a", QValidator::Invalid, 0},
      {"3, 4", QValidator::Invalid, 2},
      {"-1", QValidator::Invalid, 0},
  };
  IntOrCommaValidator validator;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    QString text = c.text;
    int position = 0;
    EXPECT_EQ(validator.validate(text, position), c.state);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
