// The bar plot as the user meets it: bars read back by pixel, clicks and
// drags at computed positions, tooltips by hovering.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <QSignalSpy>
#include <QTest>

#include "PlotTestSupport.h"
#include "QtTestSupport.h"
#include "gui/plots/PlotBar.h"
#include "gui/plots/PlotMetaTypes.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// 400 x 200 with three poses and two cameras: group width (400 - 10) / 3 =
// 130, gap 5, bar width (130 - 5) / 2 = 62.5, 95 px per unit (maximum 2),
// base line at y = 195. Bar (pose p, camera c) spans x from 130 p + 7.5 +
// 62.5 c.
class PlotBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plot.resize(400, 200);
    plot.addBarSeries(std::vector<double>{1.0, 2.0, kNaN}, "0");
    plot.addBarSeries(std::vector<double>{0.5, 1.5, 0.56789}, "1");
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  }
  // Aims at the middle of a bar's height, cut down to whole pixels: pose 1, camera 1 at 1.5 gives
  // x = 231.25 and y = 195 - 71.25 = 123.75, so (231, 123). A value that is not finite has no
  // height to halve, so y is fixed at 192, just above the base line.
  static QPoint barCentre(int pose, int camera, double value) {
    const double x = 130.0 * pose + 7.5 + 62.5 * camera + 31.25;
    const double y = std::isfinite(value) ? 195.0 - 95.0 * value / 2.0 : 192.5;
    return QPoint(static_cast<int>(x), static_cast<int>(y));
  }
  // Row of a value's level rather than of its bar's middle: 2.0 gives 5, 1.2 gives 81 and 0 gives
  // 195. The drags use it to find the threshold line.
  static int yOf(double value) { return static_cast<int>(std::lround(195.0 - 95.0 * value)); }

  PlotBar plot;
};

TEST_F(PlotBarTest, BarsSelectionAndFadingByPixel) {
  // The threshold starts at the largest finite value, so no bar exceeds it and the first colours
  // are read without fading.
  EXPECT_DOUBLE_EQ(plot.threshold(), 2.0);
  plot.setSelection(1, -1);  // the whole of pose 1
  const QColor red(255, 0, 0), blue(0, 0, 255);
  const QColor gray(Qt::gray);
  struct Bar {
    int pose, camera;
    double value;
    QColor colour;
  };
  const Bar opaque[] = {{0, 0, 1.0, red},   {1, 0, 2.0, blue},    {1, 1, 1.5, blue},
                        {2, 0, kNaN, gray}, {2, 1, 0.56789, red}, {0, 1, 0.5, red}};
  QImage image = plottest::screen(&plot);
  for (const Bar& b : opaque) {
    SCOPED_TRACE(testing::Message() << "pose " << b.pose << " camera " << b.camera);
    EXPECT_EQ(QColor(image.pixel(barCentre(b.pose, b.camera, b.value))), b.colour);
  }

  // Drag the threshold down to 1.2: bars above it are drawn at half alpha.
  QTest::mousePress(&plot, Qt::LeftButton, {}, QPoint(200, yOf(2.0)));
  QTest::mouseMove(&plot, QPoint(200, yOf(1.2)));
  QTest::mouseRelease(&plot, Qt::LeftButton, {}, QPoint(200, yOf(1.2)));
  // One pixel is worth 1 / 95 = 0.0105, so the tolerance lets the drag land one row off.
  EXPECT_NEAR(plot.threshold(), 1.2, 0.011);
  // The fade is checked through alpha, which would be lost once the bars were blended with a
  // background.
  const QImage drawing = plottest::drawingOnly(&plot);
  // 128 is half of 255: 2.0 and 1.5 exceed the threshold of 1.2, while 1.0 and 0.56789 stay
  // opaque.
  const struct {
    int pose, camera;
    double value;
    int alpha;
  } fading[] = {{1, 0, 2.0, 128}, {1, 1, 1.5, 128}, {0, 0, 1.0, 255}, {2, 1, 0.56789, 255}};
  for (const auto& f : fading) {
    SCOPED_TRACE(testing::Message() << "pose " << f.pose << " camera " << f.camera);
    // Below the threshold line so that the line itself is not sampled.
    const QPoint at = barCentre(f.pose, f.camera, std::min(f.value, 1.0));
    EXPECT_NEAR(qAlpha(drawing.pixel(at)), f.alpha, 1);
  }

  // Camera 1 in every pose; the whole of pose 0 no longer.
  plot.setSelection(-1, 1);
  // The earlier image is a snapshot, so it is taken again after the selection changes. Height 0.5
  // suits the three bars sampled next: their values are 1.0, 0.5 and 0.56789, so the points lie
  // inside them, and none is faded at 1.2.
  image = plottest::screen(&plot);
  EXPECT_EQ(QColor(image.pixel(barCentre(0, 0, 0.5))), red);
  EXPECT_EQ(QColor(image.pixel(barCentre(0, 1, 0.5))), blue);
  EXPECT_EQ(QColor(image.pixel(barCentre(2, 1, 0.5))), blue);
}

TEST_F(PlotBarTest, ThresholdDragIsClampedAndReleasedOnce) {
  QSignalSpy threshold(&plot, &PlotBar::thresholdChange);
  QSignalSpy selection(&plot, &PlotBar::selectionChange);
  struct Drag {
    const char* name;
    int pressY;
    int moveY;  // -1000: no move
    double expected;
  };
  // The order matters, because the drags share one plot and each press must hit the line where the
  // previous drag left it. The first two press 3 px below and 4 px above y = 5; the second leaves
  // the threshold at 0, so the third presses at y = 195.
  const Drag drags[] = {
      {"above the top stops at the maximum", yOf(2.0) + 3, -100, 2.0},
      {"below the base line stops at 0", yOf(2.0) - 4, 400, 0.0},
      {"press and release without moving", yOf(0.0), -1000, 0.0},
  };
  for (const Drag& d : drags) {
    SCOPED_TRACE(d.name);
    threshold.clear();
    QTest::mousePress(&plot, Qt::LeftButton, {}, QPoint(100, d.pressY));
    if (d.moveY != -1000) {
      QTest::mouseMove(&plot, QPoint(100, d.moveY));
      EXPECT_DOUBLE_EQ(plot.threshold(), d.expected);  // follows while dragging
    }
    // The value has already moved with the pointer, but the signal is held back until the button
    // is released.
    EXPECT_EQ(threshold.count(), 0);
    QTest::mouseRelease(&plot, Qt::LeftButton, {},
                        QPoint(100, d.moveY == -1000 ? d.pressY : d.moveY));
    // Stops the test here when the signal is missing, since the next line reads its first record.
    ASSERT_EQ(threshold.count(), 1);
    EXPECT_DOUBLE_EQ(threshold.at(0).at(0).toDouble(), d.expected);
  }
  EXPECT_EQ(selection.count(), 0);  // presses on the line never select

  // Near the line the pointer becomes the split cursor, and only that one
  // is taken off again.
  QTest::mouseMove(&plot, QPoint(100, yOf(0.0) - 2));
  // The last drag left the threshold at 0, so the line is at y = 195 and the pointer is 2 px above
  // it. Row 50 further down is far enough away to drop the cursor again.
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::SplitVCursor);
  QTest::mouseMove(&plot, QPoint(100, 50));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Qt keeps override cursors on a stack. With a wait cursor set from elsewhere, passing near the
  // line and away again must leave that cursor on top, whatever the plot did in between.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QTest::mouseMove(&plot, QPoint(100, yOf(0.0) - 2));
  QTest::mouseMove(&plot, QPoint(100, 50));
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // Takes off the wait cursor set above; the stack belongs to the application and would carry over
  // into later tests.
  QApplication::restoreOverrideCursor();
}

TEST_F(PlotBarTest, ClicksSelectTheBarOrTheSlotBesideIt) {
  QSignalSpy selection(&plot, &PlotBar::selectionChange);
  struct Click {
    const char* name;
    QPoint at;
    int group, series;  // group -2: nothing emitted
  };
  // Slots are 130 px wide and start at x = 5, so pose 0 ends at 135. x = 134 is past its last bar,
  // which ends at 132.5, and counts for camera 1; x = 136 is before pose 1's first bar at 137.5
  // and counts for camera 0. The points stay well below the threshold line at y = 5, where a press
  // would start a drag instead.
  const Click clicks[] = {
      {"bar of pose 1, camera 1", barCentre(1, 1, 1.0), 1, 1},
      {"bar of pose 2, camera 0 (NaN stub)", barCentre(2, 0, kNaN), 2, 0},
      {"gap before pose 1's first bar", QPoint(136, 150), 1, 0},
      {"gap after pose 0's last bar", QPoint(134, 150), 0, 1},
      {"left margin is slot -1", QPoint(2, 150), -2, -2},
  };
  for (const Click& c : clicks) {
    SCOPED_TRACE(c.name);
    selection.clear();
    QTest::mouseClick(&plot, Qt::LeftButton, {}, c.at);
    if (c.group == -2) {
      EXPECT_EQ(selection.count(), 0);
      continue;
    }
    ASSERT_EQ(selection.count(), 1);
    EXPECT_EQ(selection.at(0).at(0).toInt(), c.group);
    EXPECT_EQ(selection.at(0).at(1).toInt(), c.series);
  }
}

TEST_F(PlotBarTest, ToolTipsNameThePoseTheCameraAndTheValue) {
  // The pair list names its groups itself, so camera 2 gets a bar in pose 0 alone.
  plot.addBarSeries(BarValues{{0, 0.0}}, "2");  // a zero value gives no tooltip
  // Three series now: bar width (130 - 5) / 3.
  const double bw = 125.0 / 3.0;
  // Centre of a bar's column at a fixed row. At pose 2, camera 0, row 150 is far above the NaN
  // stub, which the other tests hit at 192, yet "N/A" is expected: the pointer need not touch the
  // stub.
  const auto at = [bw](int pose, int camera) {
    return QPoint(static_cast<int>(130.0 * pose + 7.5 + bw * camera + bw / 2), 150);
  };
  struct Hover {
    QPoint at;
    const char* text;
  };
  const Hover hovers[] = {
      {at(0, 0), "pose: 0\ncamera: 0\nRPE: 1px"},
      {at(2, 1), "pose: 2\ncamera: 1\nRPE: 0.5679px"},
      {at(2, 0), "pose: 2\ncamera: 0\nRPE: N/A"},
      {at(0, 2), ""},
      {at(1, 2), ""},  // camera 2 has no bar in pose 1
  };
  for (const Hover& h : hovers) {
    SCOPED_TRACE(h.text);
    EXPECT_EQ(plottest::toolTipAt(&plot, h.at), h.text);
  }
}

TEST(PlotBar, SlotsAreInvocableByNameAcrossThreads) {
  PlotBar plot;
  BarValues values = {{3, 1.5}, {-2, 0.25}};
  // A queued call copies its arguments, so Qt must know both types by name. The pair vector is
  // passed as a QGenericArgument because the comma in its type would split the Q_ARG macro's
  // arguments. The name has to match the registered one, and the values must outlive this call.
  ASSERT_TRUE(QMetaObject::invokeMethod(
      &plot, "addBarSeries", Qt::QueuedConnection,
      QGenericArgument("std::vector<std::pair<int,double>>", &values), Q_ARG(QString, "7")));
  std::vector<double> plain = {0.5};
  ASSERT_TRUE(QMetaObject::invokeMethod(&plot, "addBarSeries", Qt::QueuedConnection,
                                        Q_ARG(std::vector<double>, plain), Q_ARG(QString, "8")));
  // Queued calls run when events are processed, so the plot holds neither series before this line.
  QCoreApplication::processEvents();
  ASSERT_EQ(plot.series().size(), 2u);
  EXPECT_EQ(plot.series()[0].name, "7");
  // -2 and 3 come from the pair list; the plain vector adds its one value at group 0, inside that
  // range.
  EXPECT_EQ(plot.smallestGroup(), -2);
  EXPECT_EQ(plot.largestGroup(), 3);
  EXPECT_DOUBLE_EQ(plot.maximumValue(), 1.5);
}

TEST(PlotBar, DegenerateDataPaintsWithoutFailing) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> many(10000);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.0, 2.0);
  for (double& v : many) v = u(rng);
  struct Case {
    const char* name;
    std::vector<std::vector<double>> series;
    double gap;
  };
  // The last number is the expected gap between groups, which shrinks as poses are added: 5, then
  // 3 at 30 poses, then 0 at 10,000. It is checked at each widget size, so it must not depend on
  // the size.
  const Case cases[] = {
      {"empty", {}, 5.0},
      {"single bar", {{0.7}}, 5.0},
      {"all zero", {{0.0, 0.0}}, 5.0},
      {"NaN and infinities", {{kNaN, inf, -inf}, {kNaN}}, 5.0},
      {"negative values", {{-1.0, 0.5}}, 5.0},
      {"30 poses", {std::vector<double>(30, 1.0)}, 3.0},
      {"10,000 poses", {many}, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (QSize size : {QSize(400, 200), QSize(6, 6), QSize(0, 0)}) {
      PlotBar plot;
      plot.resize(size);
      for (std::size_t i = 0; i < c.series.size(); ++i)
        plot.addBarSeries(c.series[i], QString::number(i));
      EXPECT_DOUBLE_EQ(plot.groupGap(), c.gap);
      // Must hold even where no finite value exists, as in the empty case and the one of NaN and
      // infinities.
      EXPECT_TRUE(std::isfinite(plot.threshold()));
      plot.setSelection(0, 0);
      plot.grab();
      // The last point lies outside all three sizes and the middle one outside the two small ones,
      // so slot lookup is also tried beyond the data. The results are not compared; the calls just
      // have to return.
      for (QPoint p : {QPoint(0, 0), QPoint(200, 100), QPoint(-50, 300)}) {
        plottest::toolTipAt(&plot, p);
        QTest::mouseClick(&plot, Qt::LeftButton, {}, p);
        QTest::mousePress(&plot, Qt::LeftButton, {}, p);
        QTest::mouseMove(&plot, p + QPoint(3, -40));
        QTest::mouseRelease(&plot, Qt::LeftButton, {}, p);
      }
      plot.clear();
      plot.grab();
    }
  }
}

TEST(PlotBar, Screenshot) {
  PlotBar plot;
  plot.resize(900, 320);
  std::mt19937 rng(11);
  std::gamma_distribution<double> rpe(6.0, 0.06);
  for (int camera = 0; camera < 4; ++camera) {
    // Missing values are spread by a fixed pattern: camera 0 lacks pose 4, since 28 % 23 = 5. Pose
    // 17 is tripled to stand out, except in camera 1, where 120 % 23 = 5 makes it NaN.
    std::vector<double> values;
    for (int pose = 0; pose < 40; ++pose)
      values.push_back((pose * 7 + camera) % 23 == 5 ? kNaN : rpe(rng) * (pose == 17 ? 3.0 : 1.0));
    plot.addBarSeries(values, QString::number(camera));
  }
  plot.setSelection(12, -1);
  plot.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  // The user pulls the threshold line down to 0.6 px.
  const double scale = (320 - 10) / plot.maximumValue();
  // Pressing at thresholdY() grabs the line where it is now. The target uses the base line at y =
  // 315, 5 px above the bottom, and the scale of 310 px for the largest value.
  QTest::mousePress(&plot, Qt::LeftButton, {}, QPoint(450, static_cast<int>(plot.thresholdY())));
  QTest::mouseMove(&plot, QPoint(450, static_cast<int>(315 - 0.6 * scale)));
  QTest::mouseRelease(&plot, Qt::LeftButton, {}, QPoint(450, static_cast<int>(315 - 0.6 * scale)));
  EXPECT_TRUE(quorvel::test::saveScreenshot(plot.renderImage(), "plot_bar"));
}

}  // namespace
