// The residual scatter plots as the user meets them: points by pixel, the
// selection colouring by label, a press on a point, the density mode.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include <QPainter>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include "PlotTestSupport.h"
#include "QtTestSupport.h"
#include "gui/plots/DotStamps.h"
#include "gui/plots/PlotScatter2D.h"
#include "gui/plots/PlotScatterDensity.h"

namespace {

// The label the window gives a residual.
QString label(double x, double y, int camera, int pose, int target, int feature) {
  // The feature number ends in a carriage return where the other fields end in a line feed. A
  // selection string such as "pose: 3\n" therefore matches a whole field, while the same form for
  // a feature would match nothing.
  return QStringLiteral("x: %1px\ny: %2px\ncamera: %3\npose: %4\ntarget: %5\nfeature: %6\r")
      .arg(x)
      .arg(y)
      .arg(camera)
      .arg(pose)
      .arg(target)
      .arg(feature);
}

// A dot's colour as the eye names it; antialiasing blends its edge pixels.
std::string hue(const QColor& c) {
  // The limits pass only nearly solid dot colour. A red edge pixel blended half with white is
  // about (255, 127, 127) and counts as "other", so callers have to sample the middle of a dot.
  if (c.red() > 200 && c.green() < 70 && c.blue() < 70) return "red";
  if (c.blue() > 200 && c.red() < 70 && c.green() < 70) return "blue";
  return "other";
}

QRadioButton* button(QWidget* plot, const QString& text) {
  // The search goes by the visible text and takes in nested children; without a match the result
  // is null.
  for (QRadioButton* b : plot->findChildren<QRadioButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// 400 x 400; largest |x| 0.5 and |y| 0.6 give s = 395 / 1.2 px per pixel of
// residual, the origin at (200, 200).
class ScatterDensityTest : public ::testing::Test {
 protected:
  struct Residual {
    double x, y;
    int camera, pose;
  };
  // Cameras 1 and 12 are each paired with poses 0 and 3, so a camera picks two residuals and a
  // camera with a pose exactly one. The index in this list is also the feature number in the label
  // and the index into the expected colours.
  const std::vector<Residual> residuals = {
      {0.5, 0.5, 1, 0}, {-0.4, 0.2, 1, 3}, {0.45, -0.5, 12, 0}, {-0.3, -0.6, 12, 3}};

  void SetUp() override {
    plot.resize(400, 400);
    std::vector<std::pair<libQuorvel::Point2, QString>> points;
    for (std::size_t i = 0; i < residuals.size(); ++i) {
      const Residual& r = residuals[i];
      points.push_back({{r.x, r.y}, label(r.x, r.y, r.camera, r.pose, 0, static_cast<int>(i))});
    }
    // The density's half width equals the largest |y|, 0.6, so picture and points share one scale.
    plot.setData("Camera 1", points, plottest::gaussianDensity(60, 0.6, 0.2), 0.6);
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  }
  static QPoint pixel(double x, double y) {
    // Floor names the pixel that contains the point, and y is subtracted because widget rows grow
    // downwards. With s = 329.17, (0.5, 0.5) falls at (364.58, 35.42), that is pixel (364, 35).
    const double s = 395.0 / 1.2;
    return QPoint(static_cast<int>(std::floor(200 + s * x)),
                  static_cast<int>(std::floor(200 - s * y)));
  }

  PlotScatterDensity plot;
};

TEST_F(ScatterDensityTest, SelectionStringsColourTheMatchingPointsBlue) {
  const std::string red = "red", blue = "blue";
  struct Case {
    const char* name;
    QList<QString> selection;
    std::vector<std::string> colours;  // per residual
  };
  // A point turns blue only if its label contains all the strings, which is why the last case
  // leaves one point. An empty selection is a case of its own: every label would match it
  // trivially, yet all points stay red.
  const Case cases[] = {
      {"no selection", {}, {red, red, red, red}},
      // The line feed keeps camera 12 out of a selection of camera 1.
      {"camera 1", {"camera: 1\n"}, {blue, blue, red, red}},
      {"camera 12", {"camera: 12\n"}, {red, red, blue, blue}},
      {"camera 1 and pose 3", {"camera: 1\n", "pose: 3\n"}, {red, blue, red, red}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plot.setSelection(c.selection);
    const QImage image = plottest::screen(&plot);
    for (std::size_t i = 0; i < residuals.size(); ++i)
      EXPECT_EQ(hue(image.pixel(pixel(residuals[i].x, residuals[i].y))), c.colours[i]) << i;
  }
}

TEST_F(ScatterDensityTest, PressOnAPointEmitsItsLabel) {
  QSignalSpy selection(&plot, &PlotScatterDensity::selectionChange);
  // The press lands sqrt(61), about 7.8 px, beside the dot and must still find it.
  QTest::mouseClick(&plot, Qt::LeftButton, {}, pixel(0.45, -0.5) + QPoint(6, -5));
  ASSERT_EQ(selection.count(), 1);
  EXPECT_EQ(selection.at(0).at(0).toString(), label(0.45, -0.5, 12, 0, 0, 2));
  EXPECT_EQ(plottest::toolTipAt(&plot, pixel(-0.4, 0.2)), label(-0.4, 0.2, 1, 3, 0, 1));
  // The nearest residual, (-0.4, 0.2), is about 147 px away from the origin, so neither the signal
  // nor the tooltip may react.
  QTest::mouseClick(&plot, Qt::LeftButton, {}, pixel(0.0, 0.0));  // an empty spot
  EXPECT_EQ(plottest::toolTipAt(&plot, pixel(0.0, 0.0)), "");
  EXPECT_EQ(selection.count(), 1);

  QTest::mouseClick(button(&plot, "Density"), Qt::LeftButton);
  ASSERT_EQ(plot.drawMode(), PlotScatterDensity::Density);
  QTest::mouseClick(&plot, Qt::LeftButton, {}, pixel(0.45, -0.5));
  EXPECT_EQ(selection.count(), 1);  // the density picture has no points to press
}

TEST_F(ScatterDensityTest, DensityModeShowsTheDarkCentreAndTheRings) {
  QTest::mouseClick(button(&plot, "Density"), Qt::LeftButton);
  const QImage image = plottest::screen(&plot);
  EXPECT_LT(qGray(image.pixel(202, 202)), 40);
  // The pixel lies at about (-0.55, -0.58) residual pixels, where the Gaussian has fallen to
  // exp(-7.9), practically white.
  EXPECT_GT(qGray(image.pixel(20, 390)), 240);  // the empty corner of the picture
  // The 50 % ring at r = 0.2 sqrt(2 ln 2) residual pixels, in the frame's scale.
  const int r50 = static_cast<int>(0.2 * std::sqrt(2 * std::log(2.0)) * 395 / 1.2);
  bool red = false;
  // The radius comes to 77.5 px, cut to 77, and the search takes two pixels to either side for
  // rounding and line width. Sampling 3 px below the centre row moves the crossing by less than
  // 0.1 px.
  for (int dx = -2; dx <= 2; ++dx) {
    const QColor c(image.pixel(200 + r50 + dx, 203));
    // Red has to lead green by only 80, since the ring is blended with the grey picture beneath;
    // hue() would ask for nearly pure red.
    red = red || (c.red() > c.green() + 80);
  }
  EXPECT_TRUE(red);
  // No scatter points on top.
  EXPECT_NE(hue(image.pixel(pixel(0.5, 0.5))), "red");
  // 33 px above the centre is 33 / 329.17 = 0.10025, which three significant digits print as 0.1;
  // upwards is positive.
  EXPECT_EQ(plottest::toolTipAt(&plot, QPoint(200, 200 - 33)),
            QStringLiteral("x: 0px\ny: %1px").arg(QString::number(33 / (395 / 1.2), 'g', 3)));
  // The points must come back without another setData.
  QTest::mouseClick(button(&plot, "Scatter"), Qt::LeftButton);
  EXPECT_EQ(hue(plottest::screen(&plot).pixel(pixel(0.5, 0.5))), "red");
}

TEST(PlotScatter2D, SeriesAreRedAndTheToolTipNamesTheSeries) {
  PlotScatter2D plot;
  plot.resize(300, 200);
  plot.addScatterSeries({{1.0, 0.5}, {-2.0, -1.0}}, "left");
  plot.addScatterSeries({{0.5, 1.0}}, "right");
  // s = min(195 / 2, 295 / 4).
  const double s = 295.0 / 4;
  const auto at = [s](double x, double y) {
    return QPoint(static_cast<int>(std::floor(150 + s * x)),
                  static_cast<int>(std::floor(100 - s * y)));
  };
  const QImage image = plottest::screen(&plot);
  for (QPoint p : {at(1.0, 0.5), at(-2.0, -1.0), at(0.5, 1.0)})
    EXPECT_EQ(hue(image.pixel(p)), "red") << p.x() << "," << p.y();
  // An offset of (5, 5) is 7.1 px and still hits, whereas (8, 8) below is 11.3 px and must miss.
  EXPECT_EQ(plottest::toolTipAt(&plot, at(-2.0, -1.0) + QPoint(5, 5)), "left");
  EXPECT_EQ(plottest::toolTipAt(&plot, at(0.5, 1.0)), "right");
  EXPECT_EQ(plottest::toolTipAt(&plot, at(0.5, 1.0) + QPoint(8, 8)), "");
}

// The scatter dots are copies of pre-rendered stamps: each must sit where
// QPainter's own 3-px round point would, with the same amount of ink.
TEST(PlotScatter, DotStampsMatchQPaintersOwnPoints) {
  // Sums the alpha as the dot's covered area and returns its alpha-weighted centre through cx and
  // cy. The 0.5 puts each pixel's weight at its middle, in QPainter's coordinates. A blank image
  // gives a NaN centre, which fails EXPECT_NEAR.
  const auto ink = [](const QImage& image, double& cx, double& cy) {
    double total = 0.0;
    cx = cy = 0.0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const double a = qAlpha(image.pixel(x, y)) / 255.0;
        total += a;
        cx += a * (x + 0.5);
        cy += a * (y + 0.5);
      }
    }
    cx /= total;
    cy /= total;
    return total;
  };
  // The positions cover different fractions of a pixel; 10.99 is the case where rounding the
  // fraction up has to carry into the next pixel.
  for (QPointF p :
       {QPointF(10, 10), QPointF(10.3, 10.8), QPointF(10.5, 10.5), QPointF(10.99, 10.01)}) {
    SCOPED_TRACE(testing::Message() << p.x() << "," << p.y());
    QImage reference(21, 21, QImage::Format_ARGB32), stamped(21, 21, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, and stray alpha would count as ink.
    reference.fill(Qt::transparent);
    stamped.fill(Qt::transparent);
    {
      // The inner scope ends the painter before the image is read.
      QPainter painter(&reference);
      painter.setRenderHint(QPainter::Antialiasing, true);
      painter.setPen(QPen(QColor(255, 0, 0), 3, Qt::SolidLine, Qt::RoundCap));
      painter.drawPoint(p);
    }
    {
      QPainter painter(&stamped);
      DotStamps::red().draw(painter, p, stamped.size());
    }
    double rx, ry, sx, sy;
    const double inkReference = ink(reference, rx, ry), inkStamped = ink(stamped, sx, sy);
    EXPECT_NEAR(inkStamped, inkReference, 0.1 * inkReference);
    EXPECT_NEAR(sx, rx, 0.15);
    EXPECT_NEAR(sy, ry, 0.15);
  }
}

TEST(PlotScatter, DegenerateDataPaintsWithoutFailing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Besides no points at all, these give a zero extent, coordinates that are not finite, and
  // extents too large or too small to scale sensibly. The 3 x 3 widget is smaller than the 5 px
  // margin in the scale.
  const std::vector<std::vector<libQuorvel::Point2>> cases = {
      {}, {{0.0, 0.0}}, {{0.3, -0.2}}, {{nan, 1.0}, {inf, -inf}, {0.1, nan}}, {{1e300, 1e-300}}};
  for (const auto& points : cases) {
    for (QSize size : {QSize(300, 200), QSize(3, 3)}) {
      PlotScatterDensity density;
      PlotScatter2D scatter;
      std::vector<std::pair<libQuorvel::Point2, QString>> labelled;
      for (const auto& p : points) labelled.push_back({p, "p"});
      density.resize(size);
      scatter.resize(size);
      density.setData("c", labelled, cv::Mat(), 0.0);
      density.setData("c", labelled, cv::Mat(4, 4, CV_32FC2), 1.0);  // refused: two channels
      scatter.addScatterSeries(points, "s");
      for (auto mode : {PlotScatterDensity::Scatter, PlotScatterDensity::Density}) {
        density.setDrawMode(mode);
        // Each label is "p", so every point takes the selected colour.
        density.setSelection({"p"});
        density.grab();
        scatter.grab();
        for (QPoint p : {QPoint(1, 1), QPoint(150, 100)}) {
          plottest::toolTipAt(&density, p);
          plottest::toolTipAt(&scatter, p);
          QTest::mouseClick(&density, Qt::LeftButton, {}, p);
        }
      }
      density.clear();
      scatter.clear();
      density.grab();
      scatter.grab();
    }
  }
}

TEST(PlotScatter, Screenshots) {
  // Two thousand residuals of a camera seen in eight poses, about 0.25 px
  // spread, pose 3 a little worse and selected.
  std::mt19937 rng(9);
  std::normal_distribution<double> g(0.0, 0.25);
  std::vector<std::pair<libQuorvel::Point2, QString>> points;
  for (int pose = 0; pose < 8; ++pose) {
    for (int feature = 0; feature < 250; ++feature) {
      // Pose 3 spreads by 0.4 px in x and 0.32 px in y around x = 0.15, the others by 0.25 and 0.2
      // around zero.
      const double k = pose == 3 ? 1.6 : 1.0;
      const double x = g(rng) * k + (pose == 3 ? 0.15 : 0.0), y = g(rng) * k * 0.8;
      points.push_back({{x, y}, label(x, y, 0, pose, 0, feature)});
    }
  }
  const int n = 100;
  double size = 0.0;
  // The largest coordinate on either axis becomes the half width, so the square grid reaches every
  // point.
  for (const auto& p : points) size = std::max({size, std::abs(p.first.x), std::abs(p.first.y)});
  cv::Mat density(n, n, CV_64FC1, cv::Scalar(0));
  for (const auto& p : points) {
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c) {
        // Coordinates are those of cell centres: column 0 lies at -0.99 size and column 99 at 0.99
        // size. Row 0 is the top, hence the minus sign for y.
        const double x = (c + 0.5 - n / 2.0) * size / (n / 2.0);
        const double y = -(r + 0.5 - n / 2.0) * size / (n / 2.0);
        const double dx = x - p.first.x, dy = y - p.first.y;
        // Each residual adds a Gaussian bump of sigma 0.08 px. The sum is not normalised, so its
        // peak is not 1.
        density.at<double>(r, c) += std::exp(-(dx * dx + dy * dy) / (2 * 0.08 * 0.08));
      }
    }
  }
  PlotScatterDensity plot;
  plot.resize(520, 520);
  plot.setData("Camera 0", points, density, size);
  plot.setSelection({"pose: 3\n"});
  plot.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  // The scatter picture has to be saved before the click below changes the mode.
  EXPECT_TRUE(quorvel::test::saveScreenshot(plot.renderImage(), "plot_scatter"));
  QTest::mouseClick(button(&plot, "Density"), Qt::LeftButton);
  EXPECT_TRUE(quorvel::test::saveScreenshot(plot.renderImage(), "plot_scatter_density"));

  PlotScatter2D scatter;
  scatter.resize(420, 320);
  std::vector<libQuorvel::Point2> a, b;
  for (int i = 0; i < 300; ++i) a.push_back({g(rng), g(rng)});
  // The second cloud is half as wide and centred at (0.4, -0.3), so the two series overlap only in
  // part.
  for (int i = 0; i < 300; ++i) b.push_back({g(rng) * 0.5 + 0.4, g(rng) * 0.5 - 0.3});
  scatter.addScatterSeries(a, "camera 0");
  scatter.addScatterSeries(b, "camera 1");
  EXPECT_TRUE(quorvel::test::saveScreenshot(scatter.renderImage(), "plot_scatter_2d"));
}

}  // namespace
