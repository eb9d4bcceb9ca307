// The correlation plot: its colour table against Moreland's published rows,
// cells read back by pixel in both modes, the radio buttons, tooltips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <QGroupBox>
#include <QRadioButton>
#include <QTest>

#include <Eigen/Dense>

#include "PlotTestSupport.h"
#include "QtTestSupport.h"
#include "gui/plots/CoolWarm.h"
#include "gui/plots/PlotCorrelation.h"

namespace {

TEST(CoolWarm, TableMatchesThePublishedRows) {
  struct Row {
    int index;
    double r, g, b;
  };
  // Moreland's 257-sample table, rows 0, 128 and 255.
  const Row rows[] = {{0, 0.2298057, 0.298717966, 0.753683153},
                      {128, 0.865395197, 0.86541021, 0.865395561},
                      {255, 0.711724383, 0.043755173, 0.154324339}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.index);
    const auto& c = coolWarmTable()[row.index];
    EXPECT_NEAR(c[0], row.r, 1e-6);
    EXPECT_NEAR(c[1], row.g, 1e-6);
    EXPECT_NEAR(c[2], row.b, 1e-6);
  }
  // The table's last sample at s = 1 is not in the table but ends the map.
  const auto end = coolWarmColour(1.0);
  EXPECT_NEAR(end[0], 0.705673158, 1e-6);
  EXPECT_NEAR(end[1], 0.01555616, 1e-6);
  EXPECT_NEAR(end[2], 0.150232812, 1e-6);
}

// Channels are cut down, not rounded, to match the plot's pixels exactly: row 128 gives 0.8654 *
// 255 = 220.68, hence 220, the light grey expected for zero.
QColor tableColour(int index) {
  const auto& c = coolWarmTable()[index];
  return QColor(static_cast<int>(c[0] * 255), static_cast<int>(c[1] * 255),
                static_cast<int>(c[2] * 255));
}

// Variances 4, 9, 1; cov(0, 1) = 3 (correlation 0.5), cov(0, 2) = -2
// (correlation -1), cov(1, 2) = 0.
class PlotCorrelationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plot.resize(500, 300);
    libQuorvel::Image<double> entries(3, 3);
    // The matrix is symmetric, so the order of rows and columns does not matter here. The
    // deviations are 2, 3 and 1, which gives 3 / (2 * 3) = 0.5 and -2 / (2 * 1) = -1.
    entries.pixels = {4, 3, -2, 3, 9, 0, -2, 0, 1};
    plot.setData(entries, {{0, "f", 0}, {0, "k1", 4}, {1, "rx", -1}});
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  }
  // Asks the plot for its layout at the time of the call, so points follow the current size and
  // data. The column sets x and the row sets y.
  QPoint cellCentre(int row, int column) const {
    return QPoint(static_cast<int>(plot.cellsLeft() + (column + 0.5) * plot.cellSize()),
                  static_cast<int>(plot.cellsTop() + (row + 0.5) * plot.cellSize()));
  }
  // Finds a radio button by its visible text and returns null when none matches.
  QRadioButton* button(const QString& text) {
    for (QRadioButton* b : plot.findChildren<QRadioButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }

  PlotCorrelation plot;
};

TEST_F(PlotCorrelationTest, CellsTakeTheirTableColourInBothModes) {
  // The light grey of entry 128 straight from the published row.
  const QColor grey(220, 220, 220);
  struct Cell {
    int row, column;
    QColor correlation, covariance;
  };
  // Correlation u -> entry (-(int)(126 u + 128)) mod 256; covariance by the
  // largest magnitude 9.
  const auto entry = [](double u) {
    // The cast to unsigned char does the modulo: u = 0.5 gives 191, and -191 wraps to 65. The sign
    // flip puts u = 1 at entry 2, near the table's blue end, and u = -1 at entry 254, near the red
    // one; 0 gives 128.
    return tableColour(static_cast<unsigned char>(-static_cast<int>(126 * u + 128)));
  };
  // The diagonal tells the modes apart: as correlations (0, 0) and (1, 1) are both 1, as
  // covariances they are 4/9 and 9/9. Cells (0, 1) and (1, 0) must agree in either mode, and the
  // zero at (1, 2) stays grey in both.
  const Cell cells[] = {
      {0, 0, tableColour(2), entry(4.0 / 9)},    {1, 1, tableColour(2), tableColour(2)},
      {0, 1, entry(0.5), entry(3.0 / 9)},        {1, 0, entry(0.5), entry(3.0 / 9)},
      {0, 2, tableColour(254), entry(-2.0 / 9)}, {1, 2, grey, grey},
  };
  // Read before a button is pressed, so this also checks that a plot starts with correlations.
  QImage image = plottest::screen(&plot);
  for (const Cell& c : cells) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
    EXPECT_EQ(QColor(image.pixel(cellCentre(c.row, c.column))), c.correlation);
  }
  QRadioButton* covariances = button("Covariances");
  ASSERT_NE(covariances, nullptr);
  QTest::mouseClick(covariances, Qt::LeftButton);
  EXPECT_EQ(plot.drawMode(), PlotCorrelation::Covariances);
  image = plottest::screen(&plot);
  for (const Cell& c : cells) {
    SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
    EXPECT_EQ(QColor(image.pixel(cellCentre(c.row, c.column))), c.covariance);
  }
  // Cell (0, 2) shows the way back, because its colour differs between the modes: entry 254
  // against the paler one for -2/9.
  QTest::mouseClick(button("Correlations"), Qt::LeftButton);
  EXPECT_EQ(QColor(plottest::screen(&plot).pixel(cellCentre(0, 2))), tableColour(254));
}

TEST_F(PlotCorrelationTest, ToolTipsNameColumnThenRow) {
  // Two pixels left of the first column, at the height of row 2; the hover there must still answer
  // for column 0.
  const QPoint leftStrip(static_cast<int>(plot.cellsLeft()) - 2, cellCentre(2, 0).y());
  struct Hover {
    const char* name;
    QPoint at;
    const char* text;
  };
  const Hover hovers[] = {
      {"row 0, column 1", cellCentre(0, 1), "k1 (cam 0)\nf (cam 0)\n0.500"},
      {"row 2, column 0", cellCentre(2, 0), "f (cam 0)\nrx (cam 1)\n-1.000"},
      {"strip left of the cells still column 0", leftStrip, "f (cam 0)\nrx (cam 1)\n-1.000"},
      {"beyond the last column", QPoint(plot.width() - 2, cellCentre(0, 0).y()), ""},
  };
  for (const Hover& h : hovers) {
    SCOPED_TRACE(h.name);
    EXPECT_EQ(plottest::toolTipAt(&plot, h.at), h.text);
  }
  // The same cell now reports the raw entry 3 instead of the correlation 0.5.
  plot.setDrawMode(PlotCorrelation::Covariances);
  EXPECT_EQ(plottest::toolTipAt(&plot, cellCentre(0, 1)), "k1 (cam 0)\nf (cam 0)\n3.000");
}

TEST_F(PlotCorrelationTest, FreshAndClearedPlotsShowOnlyTheButtons) {
  PlotCorrelation fresh;
  fresh.resize(500, 300);
  auto buttons = fresh.findChildren<QRadioButton*>();
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_EQ(buttons[0]->text(), "Correlations");
  EXPECT_TRUE(buttons[0]->isChecked());
  EXPECT_EQ(buttons[1]->text(), "Covariances");
  EXPECT_FALSE(buttons[1]->isChecked());
  // The fixture's plot has had data, so after clearing it must look like the one that never had
  // any.
  plot.clear();
  for (PlotCorrelation* p : {&fresh, &plot}) {
    const QImage image = plottest::screen(p);
    // QRect::right() is the last column inside the box, so the scan starts one further on. The
    // area below the box is not looked at.
    const int right = p->findChild<QGroupBox*>()->geometry().right();
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = right + 1; x < image.width(); ++x)
        painted += image.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_EQ(painted, 0);
  }
}

TEST(PlotCorrelation, DegenerateMatricesPaintWithoutFailing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    int w, h;
    std::vector<double> entries;
    int labels;
  };
  // The zero and negative variances leave no usable deviation to divide by, and the infinite
  // entries spoil the scaling by the largest magnitude. The other cases break the match between
  // labels and matrix or its square shape: 3 labels for 1 row, none for 2, or 3 columns with 1
  // row.
  const Case cases[] = {
      {"all zero", 2, 2, {0, 0, 0, 0}, 2},      {"not a number", 2, 2, {nan, 1, 1, 1}, 2},
      {"infinite", 2, 2, {inf, 1, 1, -inf}, 2}, {"negative variance", 2, 2, {-1, 0.5, 0.5, 1}, 2},
      {"one parameter", 1, 1, {2}, 1},          {"labels missing", 2, 2, {1, 0, 0, 1}, 0},
      {"more labels than rows", 1, 1, {1}, 3},  {"wide matrix", 3, 1, {1, 2, 3}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlotCorrelation plot;
    plot.resize(300, 200);
    libQuorvel::Image<double> entries(c.w, c.h);
    // Replaces the whole pixel vector, so a case must list w * h values.
    entries.pixels = c.entries;
    std::vector<std::tuple<int, std::string, int>> labels;
    for (int i = 0; i < c.labels; ++i) labels.emplace_back(i, "p" + std::to_string(i), i);
    plot.setData(entries, labels);
    for (auto mode : {PlotCorrelation::Correlations, PlotCorrelation::Covariances}) {
      plot.setDrawMode(mode);
      plot.grab();
      // Sweeps one row in steps of 7 px to hover left of, over and beyond the cells; the texts are
      // not compared.
      for (int x = 0; x < 300; x += 7) plottest::toolTipAt(&plot, QPoint(x, 100));
    }
    // Leaves almost no room for cells while the data is still set.
    plot.resize(1, 1);
    plot.grab();
  }
}

// A covariance as a calibration produces it: two OpenCV cameras and a pose,
// from the inverse of J^T J of a random but structured Jacobian.
TEST(PlotCorrelation, Screenshot) {
  const std::vector<std::string> camera = {"f", "ar", "cx", "cy", "k1", "k2", "p1", "p2", "k3"};
  const std::vector<std::string> pose = {"rx", "ry", "rz", "x", "y", "z"};
  std::vector<std::tuple<int, std::string, int>> labels;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < static_cast<int>(camera.size()); ++i) labels.emplace_back(c, camera[i], i);
  for (const auto& name : pose) labels.emplace_back(0, name, -1);
  const int n = static_cast<int>(labels.size());
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0.0, 1.0);
  // Two cameras of 9 parameters and a pose of 6 make n = 24, so J is 96 x 24. With four times as
  // many rows as columns, J^T J can be inverted for this random data.
  Eigen::MatrixXd J(4 * n, n);
  // Adding 2 to the first four columns of each block of nine, in every third row, makes those
  // columns move together. Without it the parameters would be nearly uncorrelated and the picture
  // almost plain.
  for (int r = 0; r < J.rows(); ++r)
    for (int c = 0; c < n; ++c) J(r, c) = g(rng) + (c % 9 < 4 && r % 3 == 0 ? 2.0 : 0.0);
  const Eigen::MatrixXd covariance = (J.transpose() * J).inverse();
  libQuorvel::Image<double> entries(n, n);
  // The image takes the column first and the matrix the row first, hence the swapped indices.
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) entries.at(c, r) = covariance(r, c);
  PlotCorrelation plot;
  plot.resize(640, 480);
  plot.setData(entries, labels);
  plot.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  EXPECT_TRUE(quorvel::test::saveScreenshot(plot.renderImage(), "plot_correlation"));
  // Switches mode through the button as a user would, so the second picture also shows the changed
  // button.
  for (QRadioButton* b : plot.findChildren<QRadioButton*>())
    if (b->text() == "Covariances") QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_TRUE(quorvel::test::saveScreenshot(plot.renderImage(), "plot_correlation_covariances"));
}

}  // namespace
