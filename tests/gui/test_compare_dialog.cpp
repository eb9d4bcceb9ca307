// "Compare Calibrations": one page per camera with the magnitude and the
// direction map, pictures read back against the maps they came from.
#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <opencv2/imgproc.hpp>

#include "QtTestSupport.h"
#include "gui/CompareDialog.h"
#include "gui/ViewImage.h"

using libQuorvel::CameraComparison;

namespace {

// A radial difference field as a comparison of two lens models gives it:
// length k r^2 from the image centre, pointing outwards.
CameraComparison radialComparison(int width, int height, double k) {
  CameraComparison c;
  c.success = true;
  c.message = libQuorvel::kComparisonSuccess;
  c.magnitude = libQuorvel::ImageF(width, height);
  c.directions = libQuorvel::Image3b(width, height);
  cv::Mat hsv(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double dx = x - 0.5 * width, dy = y - 0.5 * height;
      const double r2 = (dx * dx + dy * dy) / (0.25 * width * width);
      c.magnitude.at(x, y) = static_cast<float>(k * r2);
      const double angle = std::atan2(dy, dx);
      hsv.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>(angle / M_PI * 90 + 90), 255, 255);
    }
  }
  cv::Mat bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
      c.directions.at(x, y) = {p[0], p[1], p[2]};
    }
  }
  return c;
}

QTabWidget* pagesOf(CompareDialog& dialog) { return dialog.findChild<QTabWidget*>("tabWidget"); }

ViewImage* viewOf(QTabWidget* pages, int camera, int page) {
  auto* camTabs = qobject_cast<QTabWidget*>(pages->widget(camera));
  return camTabs ? qobject_cast<ViewImage*>(camTabs->widget(page)) : nullptr;
}

TEST(CompareDialogTest, OnePagePerCameraWithBothMaps) {
  CompareDialog dialog;
  EXPECT_EQ(dialog.windowTitle(), "Compare Calibrations");
  EXPECT_EQ(dialog.size(), QSize(713, 462));
  QTabWidget* pages = pagesOf(dialog);
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->count(), 0);

  const std::vector<CameraComparison> records = {radialComparison(64, 48, 2.0),
                                                 radialComparison(80, 60, 0.5)};
  dialog.compareCalibrations(records);
  ASSERT_EQ(pages->count(), 2);
  for (int camera = 0; camera < 2; ++camera) {
    SCOPED_TRACE(camera);
    EXPECT_EQ(pages->tabText(camera), QString("Camera %1").arg(camera));
    auto* camTabs = qobject_cast<QTabWidget*>(pages->widget(camera));
    ASSERT_NE(camTabs, nullptr);
    ASSERT_EQ(camTabs->count(), 2);
    EXPECT_EQ(camTabs->tabText(0), "Magnitude");
    EXPECT_EQ(camTabs->tabText(1), "Directions");

    // The magnitude picture is the map stretched so its largest value is white.
    const CameraComparison& record = records[camera];
    const QImage magnitude = viewOf(pages, camera, 0)->renderImage();
    const QImage directions = viewOf(pages, camera, 1)->renderImage();
    const int w = record.magnitude.size.width, h = record.magnitude.size.height;
    ASSERT_EQ(magnitude.size(), QSize(w, h));
    ASSERT_EQ(directions.size(), QSize(w, h));
    float largest = 0;
    for (float v : record.magnitude.pixels) largest = std::max(largest, v);
    int wrongGrey = 0, wrongColour = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int expected =
            static_cast<int>(std::lround(255.0 * record.magnitude.at(x, y) / largest));
        wrongGrey += std::abs(qGray(magnitude.pixel(x, y)) - expected) > 1 ? 1 : 0;
        const auto& bgr = record.directions.at(x, y);
        wrongColour += directions.pixel(x, y) != qRgb(bgr[2], bgr[1], bgr[0]) ? 1 : 0;
      }
    }
    EXPECT_EQ(wrongGrey, 0);
    EXPECT_EQ(wrongColour, 0);
  }
}

TEST(CompareDialogTest, ASecondComparisonReplacesEveryPage) {
  CompareDialog dialog;
  dialog.compareCalibrations(
      {radialComparison(32, 24, 1), radialComparison(32, 24, 1), radialComparison(32, 24, 1)});
  QTabWidget* pages = pagesOf(dialog);
  std::vector<QPointer<QWidget>> earlier;
  for (int i = 0; i < pages->count(); ++i) {
    earlier.emplace_back(pages->widget(i));
    earlier.emplace_back(viewOf(pages, i, 0));
  }
  dialog.compareCalibrations({radialComparison(40, 30, 1)});
  for (const auto& widget : earlier) EXPECT_TRUE(widget.isNull());
  EXPECT_EQ(pages->count(), 1);
  EXPECT_EQ(pages->findChildren<QTabWidget*>().size(), 1);
  EXPECT_EQ(pages->findChildren<ViewImage*>().size(), 2);

  dialog.compareCalibrations({});
  EXPECT_EQ(pages->count(), 0);
  EXPECT_TRUE(pages->findChildren<ViewImage*>().isEmpty());

  // Maps whose pixels do not fill their stated size show nothing.
  CameraComparison damaged = radialComparison(20, 10, 1);
  damaged.magnitude.pixels.resize(5);
  damaged.directions.size.width = 4000;
  dialog.compareCalibrations({damaged});
  EXPECT_TRUE(viewOf(pages, 0, 0)->renderImage().isNull());
  EXPECT_TRUE(viewOf(pages, 0, 1)->renderImage().isNull());
}

TEST(CompareDialogTest, OkAcceptsAndEscapeRejects) {
  struct Case {
    bool pressOk;
    int result;
  };
  for (const Case& c : {Case{true, QDialog::Accepted}, Case{false, QDialog::Rejected}}) {
    CompareDialog dialog;
    dialog.compareCalibrations({radialComparison(32, 24, 1)});
    int finished = 0;
    QObject::connect(&dialog, &QDialog::finished, [&finished] { ++finished; });
    QTimer::singleShot(0, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      ASSERT_EQ(modal, &dialog);
      if (c.pressOk) {
        auto* ok = dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok);
        QTest::mouseClick(ok, Qt::LeftButton);
      } else {
        QTest::keyClick(&dialog, Qt::Key_Escape);
      }
    });
    EXPECT_EQ(dialog.exec(), c.result);
    EXPECT_EQ(finished, 1);
  }
}

TEST(CompareDialogTest, Screenshot) {
  CompareDialog dialog;
  dialog.compareCalibrations({radialComparison(640, 480, 3.0), radialComparison(640, 480, 1.0)});
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  ASSERT_TRUE(quorvel::test::saveScreenshot(dialog.grab().toImage(), "compare_dialog_magnitude"));
  auto* camTabs = qobject_cast<QTabWidget*>(pagesOf(dialog)->widget(0));
  camTabs->setCurrentIndex(1);
  QApplication::processEvents();
  ASSERT_TRUE(quorvel::test::saveScreenshot(dialog.grab().toImage(), "compare_dialog_directions"));
  // Shown at the size of its page, the whole map is in view.
  ViewImage* view = viewOf(pagesOf(dialog), 0, 1);
  const QRectF shown = view->viewportTransform().mapRect(view->sceneRect());
  EXPECT_TRUE(QRectF(view->viewport()->rect()).contains(shown));
  EXPECT_GT(shown.width(), 0.5 * view->viewport()->width());
}

}  // namespace
