// What the window derives from residual records for its views: scatter
// labels and the selection texts that match them, per-pose RMS bars,
// per-feature residual lists, residuals assigned to the tree's images with
// ids checked, and the residual threshold.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <QAbstractItemModelTester>

#include "QtTestSupport.h"
#include "app/DataModel.h"
#include "app/ResultTables.h"

using namespace libQuorvel;

namespace {

// Cut to a 32-bit int this becomes -1, the camera index with which findItem returns the pose item
// instead of an image.
constexpr Id kWrapsToMinusOne = std::numeric_limits<Id>::max();
// 2^32 + 1 cut to 32 bits is 1, a pose that exists in these tests. An id narrowed before its range
// check would land there.
constexpr Id kWrapsToOne = (Id{1} << 32) + 1;

DetectionResiduals record(Id camera, Id pose, Id target,
                          std::vector<std::pair<Id, Point2>> errors) {
  DetectionResiduals r{camera, pose, target, {}};
  // Just the id and the error matter to these tests; the two members between them stay
  // value-initialised.
  for (const auto& [id, error] : errors) r.residuals.push_back({id, {}, {}, error});
  return r;
}

TEST(ResultTables, ScatterLabelsAndSelectionTexts) {
  const DetectionResiduals r = record(1, 3, 0, {{17, {0.1234, -2.0}}});
  const QString label = residualPointLabel(r, r.residuals[0]);
  EXPECT_EQ(label, "x: 0.123px\ny: -2.000px\ncamera: 1\npose: 3\ntarget: 0\nfeature: 17\r");
  // Camera 12 begins with the digits of camera 1, so this label shows whether a selection of
  // camera 1 wrongly matches by prefix.
  const QString camera12 = residualPointLabel(record(12, 3, 0, {{7, {}}}), {7, {}, {}, {}});

  // Against the label format as Qt's own arg() fills it, for the values
  // whose formatting is easy to get wrong.
  const std::vector<std::pair<Id, Point2>> entries = {
      {0, {0.0005, -0.0005}},    {1, {-0.0, 1e-9}}, {2, {1234567.8915, -3.9996}},
      {3, {0.12349999, 2.5e-4}}, {~Id{0}, {-7, 7}}, {Id{1} << 40, {1e300, -1e-300}}};
  std::vector<FeatureResidual> many;
  for (const auto& [id, error] : entries) many.push_back({id, {}, {}, error});
  // The camera and target ids need more than 32 bits, so a label that narrowed them would print
  // other numbers.
  const DetectionResiduals big{Id{1} << 33, 5, ~Id{0}, many};
  const auto scattered = scatterPoints({big}, Id{1} << 33);
  ASSERT_EQ(scattered.size(), entries.size());
  // The entries cover halves at the third decimal, a negative zero, values that round to zero and
  // a number of some 300 digits. Both ways to a label, scatterPoints and residualPointLabel, must
  // give the same text as arg().
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Point2 e = entries[i].second;
    const QString expected =
        QString("x: %1px\ny: %2px\ncamera: %3\npose: %4\ntarget: %5\nfeature: %6\r")
            .arg(e.x, 0, 'f', 3)
            .arg(e.y, 0, 'f', 3)
            .arg(big.cameraId)
            .arg(big.poseId)
            .arg(big.targetId)
            .arg(entries[i].first);
    EXPECT_EQ(scattered[i].second, expected) << i;
    EXPECT_EQ(residualPointLabel(big, big.residuals[i]), expected) << i;
  }

  struct Case {
    const char* name;
    // The order is pose, camera, target, feature, and -1 means not selected: {3, 1, -1, -1} gives
    // the texts for camera 1 and pose 3 and none for the other two.
    SelectionIndices selection;
    QStringList strings;
    bool matchesLabel;     // every string is in the label of camera 1, feature 17
    bool matchesCamera12;  // ... in the label of camera 12, feature 7
  };
  const Case cases[] = {
      {"nothing", {-1, -1, -1, -1}, {}, true, true},
      {"image", {3, 1, -1, -1}, {"camera: 1\n", "pose: 3\n"}, true, false},
      {"feature",
       {3, 1, 0, 17},
       {"camera: 1\n", "pose: 3\n", "target: 0\n", "feature: 17\r"},
       true,
       false},
      {"feature 1 is not 17", {-1, -1, -1, 1}, {"feature: 1\r"}, false, false},
      {"camera 12", {-1, 12, -1, -1}, {"camera: 12\n"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList strings = selectionStrings(c.selection);
    EXPECT_EQ(strings, c.strings);
    const auto all = [&strings](const QString& text) {
      // all_of is true for an empty list, so selecting nothing matches both labels. The line end
      // in each text is what keeps numbers whole: "camera: 1\n" is not part of "camera: 12\n", nor
      // "feature: 1\r" of "feature: 17\r".
      return std::all_of(strings.begin(), strings.end(),
                         [&text](const QString& s) { return text.contains(s); });
    };
    EXPECT_EQ(all(label), c.matchesLabel);
    EXPECT_EQ(all(camera12), c.matchesCamera12);
  }
}

TEST(ResultTables, SelectionTextsParsed) {
  struct Case {
    const char* text;
    // Again pose, camera, target, feature, although the text names the camera first. A missing
    // entry reads as 0 here, not as the -1 that selectionStrings takes for unselected.
    SelectionIndices expected;
  };
  const Case cases[] = {
      {"x: 0.123px\ny: -2.000px\ncamera: 1\npose: 3\ntarget: 0\nfeature: 17\r", {3, 1, 0, 17}},
      {"camera: 12\npose: 40\nfeature: 5\r", {40, 12, 0, 5}},  // no target: 0
      {"", {0, 0, 0, 0}},
      {"camera: 99999999999\npose: 2\n", {2, 0, 0, 0}},  // beyond int: 0, never wrapped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString(c.text).toStdString());
    const SelectionIndices s = parseSelectionText(c.text);
    EXPECT_EQ(s.pose, c.expected.pose);
    EXPECT_EQ(s.camera, c.expected.camera);
    EXPECT_EQ(s.target, c.expected.target);
    EXPECT_EQ(s.feature, c.expected.feature);
  }
}

TEST(ResultTables, PerPoseRmsAndFeatureLists) {
  const std::vector<DetectionResiduals> records = {
      record(0, 0, 0, {{0, {3, 4}}, {1, {0, 0}}}),  // sqrt(25 / 2)
      record(0, 1, 0, {{2, {1, 0}}}),
      record(1, 0, 0, {{0, {0, 2}}, {9, {1, 1}}}),      // feature 9 has no point
      record(1, 0, 1, {{0, {2, 0}}}),                   // another target, same image
      record(kWrapsToMinusOne, 0, 0, {{0, {50, 50}}}),  // no such camera
      record(0, kWrapsToOne, 0, {{0, {50, 50}}}),       // no such pose
  };
  // Two cameras by three poses, indexed by camera first. Camera 1 at pose 0 pools both of its
  // targets: squared lengths 4, 2 and 4 over three residuals give sqrt(10 / 3). Images without
  // residuals keep their bar with NaN, so the pose axis has no gaps.
  const auto bars = perPoseRms(records, 2, 3);
  ASSERT_EQ(bars.size(), 2u);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::vector<double>> expected = {
      {std::sqrt(12.5), 1.0, nan}, {std::sqrt((4.0 + 2.0 + 4.0) / 3.0), nan, nan}};
  for (std::size_t c = 0; c < 2; ++c) {
    ASSERT_EQ(bars[c].size(), 3u);
    for (int p = 0; p < 3; ++p) {
      SCOPED_TRACE(testing::Message() << "camera " << c << " pose " << p);
      EXPECT_EQ(bars[c][p].first, p);
      // NaN never equals itself, so it needs its own check.
      if (std::isnan(expected[c][p]))
        EXPECT_TRUE(std::isnan(bars[c][p].second));
      else
        EXPECT_DOUBLE_EQ(bars[c][p].second, expected[c][p]);
    }
  }

  // Target 0 with three features. Feature 0 occurs in five records for target 0 or 1 apart from
  // the first, but the one for target 1 is left out, and feature 9 lies beyond the last list and
  // is dropped.
  const auto lists = featureResiduals(records, 0, 3);
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists[0].size(), 4u);  // camera and pose ids play no part here
  EXPECT_EQ(lists[1].size(), 1u);
  EXPECT_EQ(lists[2].size(), 1u);
  EXPECT_EQ(lists[2][0].x, 1.0);
  // An unknown target still gives a full set of lists, so indexing by feature remains valid; they
  // are just empty.
  EXPECT_TRUE(featureResiduals(records, kWrapsToMinusOne, 3)[0].empty());

  const auto points = scatterPoints(records, 1);
  // Two residuals from target 0 and one from target 1, in record order, so the last point is the
  // one with x = 2.
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[2].first.x, 2.0);
  EXPECT_TRUE(points[2].second.contains("target: 1\n"));
}

// Two poses of two cameras.
class ResultTablesTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::vector<FileInfo>> files(2);
    for (int p = 0; p < 2; ++p)
      for (int c = 0; c < 2; ++c)
        files[p].push_back({QString("/img_%1_%2.png").arg(p).arg(c).toStdString(), 1, true});
    model.rebuildRows(files);
  }
  DataModelItem* image(int pose, int camera) { return model.findItem(pose, camera); }
  DataModel model;
  // Declared after the model it watches, so it is built after it and destroyed before it. In
  // Warning mode a broken model rule is logged and does not fail the test by itself.
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
};

TEST_F(ResultTablesTree, ResidualsReachOnlyTheImagesTheirIdsName) {
  assignResidualsToImages(model, {
                                     record(0, 0, 0, {{0, {0.3, 0}}}),
                                     record(1, 0, 0, {{0, {0.7, 0}}}),
                                     record(1, 0, 1, {{0, {0, 0.7}}}),
                                     record(kWrapsToMinusOne, 0, 0, {{0, {9, 9}}}),
                                     record(0, kWrapsToOne, 0, {{0, {9, 9}}}),
                                     record(5, 1, 0, {{0, {9, 9}}}),
                                 });
  // This is where the record with camera id kWrapsToMinusOne would end up if the id were narrowed
  // to -1.
  EXPECT_TRUE(model.findItem(0, -1)->residuals().empty());  // never the pose item
  EXPECT_TRUE(image(1, 0)->residuals().empty());
  EXPECT_TRUE(std::isnan(image(1, 0)->rms()));
  EXPECT_DOUBLE_EQ(image(0, 0)->rms(), 0.3);
  // The records for targets 0 and 1 are joined on the one image, and two errors of length 0.7 keep
  // the RMS at 0.7.
  EXPECT_EQ(image(0, 1)->residuals().size(), 2u);
  EXPECT_DOUBLE_EQ(image(0, 1)->rms(), 0.7);
  EXPECT_EQ(imageItemOf(model, 0, kWrapsToMinusOne), nullptr);
  EXPECT_EQ(imageItemOf(model, kWrapsToOne, 0), nullptr);
  EXPECT_EQ(imageItemOf(model, 1, 1), image(1, 1));

  // A second result replaces the first.
  assignResidualsToImages(model, {record(1, 1, 0, {{0, {0.1, 0}}})});
  // The second result does not name this image, so its old residuals must go rather than linger
  // beside the new ones.
  EXPECT_TRUE(image(0, 1)->residuals().empty());
  EXPECT_DOUBLE_EQ(image(1, 1)->rms(), 0.1);
}

TEST_F(ResultTablesTree, ThresholdIncludesExactlyTheImagesAtOrBelowIt) {
  // RMS 0.3 and 0.7 at pose 0; none (NaN) at pose 1 camera 0, 0.5 at camera 1.
  assignResidualsToImages(model,
                          {record(0, 0, 0, {{0, {0.3, 0}}}), record(1, 0, 0, {{0, {0.7, 0}}}),
                           record(1, 1, 0, {{0, {0.5, 0}}})});
  struct Case {
    double threshold;
    // Index i stands for pose i / 2 and camera i % 2. The NaN image at index 2 stays excluded even
    // at threshold 1.0.
    std::array<bool, 4> images;  // (0,0) (0,1) (1,0) (1,1)
    // A pose is included as soon as one of its images is: at 0.5, pose 0 keeps just camera 0 and
    // still counts.
    std::array<bool, 2> poses;
  };
  for (const Case& c : {Case{0.5, {true, false, false, true}, {true, true}},
                        Case{0.4, {true, false, false, false}, {true, false}},
                        Case{0.1, {false, false, false, false}, {false, false}},
                        Case{1.0, {true, true, false, true}, {true, true}}}) {
    SCOPED_TRACE(c.threshold);
    // The thresholds run in turn on one model without a reset. Going from 0.1, which excludes
    // everything, to 1.0 checks that images are also switched back on.
    applyResidualThreshold(model, c.threshold);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(image(i / 2, i % 2)->included(), c.images[i]) << i;
    for (int p = 0; p < 2; ++p) EXPECT_EQ(model.findItem(p, -1)->included(), c.poses[p]) << p;
  }
  // After threshold 1.0 the image without residuals is still excluded, so this has to bring back
  // even an image whose RMS is NaN.
  includeAllImages(model);
  for (DataModelItem* item : model.items(true, true)) EXPECT_TRUE(item->included());
}

}  // namespace
