// The image view as a user meets it: pictures written by the test with known
// features, residual clicks and selection colours read back by pixel, zoom
// about the pointer, pan, "Reset view" and "Save as image" from the menu.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include <QApplication>
#include <QContextMenuEvent>
#include <QGraphicsItem>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtTest/qtestspontaneevent.h>
#include <QTimer>
#include <QToolTip>
#include <QWheelEvent>

#include "ImageViewScenes.h"
#include "QtTestSupport.h"
#include "gui/FileDialogs.h"
#include "gui/ViewImage.h"

using namespace quorvel::test;

namespace {

QPointF onScreen(const ViewImage& view, QPointF scene) {
  return view.viewportTransform().map(scene);
}

// One wheel notch at a viewport position, delivered as the window system
// delivers it (a notch the view ignores goes on to its parent widgets);
// true when the view zoomed.
bool wheel(ViewImage& view, QPointF at, int delta) {
  QWheelEvent event(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&event);
  const QTransform before = view.transform();
  // Calls notify() directly, since sendEvent() would clear the spontaneous flag set above and the
  // event would no longer pass for one from the window system.
  qApp->notify(view.viewport(), &event);
  // At a zoom limit the transform stays as it was, so the result is false; the zoom test ends its
  // loops on this.
  return view.transform() != before;
}

// Calls `act` with the next modal dialog once it is open.
void whenModal(std::function<void(QWidget*)> act, int triesLeft = 200) {
  // Polls every 10 ms, at most 201 times or about two seconds, then gives up without a word, so a
  // caller needs its own flag to know that act ran. Call it before the dialog opens: the opening
  // call blocks, and the timer fires in the dialog's own event loop.
  QTimer::singleShot(10, [act, triesLeft] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      act(modal);
    } else if (triesLeft > 0) {
      whenModal(act, triesLeft - 1);
    }
  });
}

// Opens the view's context menu and picks the entry with `text`.
void chooseFromMenu(ViewImage& view, const QString& text) {
  // Armed before the event is sent, because the menu blocks until it closes: the lambda runs from
  // the menu's event loop. An ASSERT in it ends only the lambda, not the test.
  QTimer::singleShot(0, [text] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QStringList entries;
    for (QAction* action : menu->actions()) entries << action->text();
    EXPECT_EQ(entries, (QStringList{"Reset view", "Save as image"}));
    for (QAction* action : menu->actions()) {
      if (action->text() == text) menu->setActiveAction(action);
    }
    QTest::keyClick(menu, Qt::Key_Return);
  });
  const QPoint at(20, 20);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
  QApplication::sendEvent(view.viewport(), &event);
}

// Gives each test a 320 by 240 board picture, with its corner positions and pixels known, and a
// shown view to put it in. Tests call showImage(), mostly with detections and residuals made from
// those corners, act on the viewport, and read signals, transform or pixels back. Scene units are
// image pixels, and a pixel's centre lies half a unit from its corner, which is why 0.5 is added
// to feature positions.
class ImageViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearSettings();
    board = writeBoardImage(dir.filePath("board.png"), cv::Size(320, 240));
    view.resize(480, 360);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  }
  void TearDown() override { FileDialogs::setHandler({}); }

  QImage screen() { return view.viewport()->grab().toImage(); }

  QTemporaryDir dir;
  BoardImage board;
  ViewImage view;
};

TEST_F(ImageViewTest, ClickOnAResidualReportsItsFourIndices) {
  // Two records of different poses; errors long enough that the line can be
  // hit apart from the circle.
  const std::vector<libQuorvel::Point2> first(board.corners.begin(), board.corners.begin() + 6);
  // Starts at corner 12, yet the expected feature index counts within the record: corner 14 is
  // reported as 2.
  const std::vector<libQuorvel::Point2> second(board.corners.begin() + 12,
                                               board.corners.begin() + 16);
  auto error = [](std::size_t i) { return libQuorvel::Point2{1.5 + 0.1 * i, -1.0}; };
  view.showImage(board.path, {}, true, DetectionSucceeded,
                 {residualsOf(first, 2, 1, 0, error), residualsOf(second, 5, 1, 3, error)});
  view.setTransform(QTransform::fromScale(2.5, 2.5));
  QSignalSpy spy(&view, &ViewImage::selectionChange);

  struct Click {
    libQuorvel::Point2 at;  // image coordinates of the click
    std::vector<int> expected;
  };
  auto circleOf = [&](const libQuorvel::Point2& p, std::size_t i) {
    return libQuorvel::Point2{p.x + error(i).x, p.y + error(i).y};
  };
  // The line is drawn longer than the error itself. For feature 3 the error is (1.8, -1), so this
  // point lies (10.8, -6) from the corner, about 26 screen pixels past the circle at zoom 2.5.
  auto alongLine = [&](const libQuorvel::Point2& p, std::size_t i) {
    return libQuorvel::Point2{p.x + 6 * error(i).x, p.y + 6 * error(i).y};
  };
  const Click clicks[] = {
      {circleOf(first[0], 0), {2, 1, 0, 0}},
      {circleOf(first[4], 4), {2, 1, 0, 4}},
      {alongLine(first[3], 3), {2, 1, 0, 3}},
      {circleOf(second[2], 2), {5, 1, 3, 2}},
  };
  for (const Click& click : clicks) {
    SCOPED_TRACE(testing::Message() << click.at.x << ", " << click.at.y);
    // Brings the spot into the viewport; the mapping in the click depends on the scroll position
    // set here.
    view.centerOn(click.at.x + 0.5, click.at.y + 0.5);
    spy.clear();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {},
                      view.mapFromScene(QPointF(click.at.x + 0.5, click.at.y + 0.5)));
    ASSERT_EQ(spy.count(), 1);
    std::vector<int> got;
    for (const QVariant& v : spy[0]) got.push_back(v.toInt());
    EXPECT_EQ(got, click.expected);
  }
  // A click on the bare picture selects nothing.
  spy.clear();
  view.centerOn(5, 5);
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.mapFromScene(QPointF(3, 3)));
  EXPECT_EQ(spy.count(), 0);
}

TEST_F(ImageViewTest, SelectionTurnsMatchingResidualsBlue) {
  const std::vector<libQuorvel::Point2> a(board.corners.begin(), board.corners.begin() + 5);
  const std::vector<libQuorvel::Point2> b(board.corners.begin() + 10, board.corners.begin() + 15);
  auto error = [](std::size_t) { return libQuorvel::Point2{0.6, 0.4}; };
  // Pose 0 target 0, pose 0 target 1 (same points shifted), pose 1 target 0.
  std::vector<libQuorvel::Point2> aShifted = a;
  // At the fitted scale of about 1.13 the shift is about 16 screen pixels, more than the 15-pixel
  // squares counted below, so the circles of the two targets are not mixed up.
  for (auto& p : aShifted) p.y += 14;
  const std::vector<libQuorvel::DetectionResiduals> records = {
      residualsOf(a, 0, 0, 0, error), residualsOf(aShifted, 0, 0, 1, error),
      residualsOf(b, 1, 0, 0, error)};
  view.showImage(board.path, {}, true, DetectionSucceeded, records);

  struct Case {
    std::vector<int> selection;
    // Per record and feature: blue expected?
    std::function<bool(std::size_t record, std::size_t feature)> blue;
  };
  // The four numbers are pose, camera, target and feature, and -1 matches any value. Records 0 and
  // 1 share pose 0, so {0, 0, -1, -1} turns both blue. {1, 0, 0, 7} matches nothing because that
  // record has only features 0 to 4.
  const Case cases[] = {
      {{-1, -1, -1, -1}, [](std::size_t, std::size_t) { return true; }},
      {{0, 0, -1, -1}, [](std::size_t r, std::size_t) { return r < 2; }},
      {{-1, -1, 1, -1}, [](std::size_t r, std::size_t) { return r == 1; }},
      {{0, 0, 0, 3}, [](std::size_t r, std::size_t f) { return r == 0 && f == 3; }},
      {{1, 0, 0, 7}, [](std::size_t, std::size_t) { return false; }},
      {{3, -1, -1, -1}, [](std::size_t, std::size_t) { return false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.selection[0] << " " << c.selection[1] << " "
                                    << c.selection[2] << " " << c.selection[3]);
    view.setSelection(c.selection[0], c.selection[1], c.selection[2], c.selection[3]);
    const QImage shot = screen();
    for (std::size_t r = 0; r < records.size(); ++r) {
      for (std::size_t f = 0; f < records[r].residuals.size(); ++f) {
        const auto& res = records[r].residuals[f];
        const QPointF centre =
            onScreen(view, {res.point.x + res.error.x + 0.5, res.point.y + res.error.y + 0.5});
        const QRect ring(centre.toPoint() - QPoint(7, 7), QSize(15, 15));
        const int blue = countPixels(shot, ring, isBlue);
        const int red = countPixels(shot, ring, isRed);
        // Both colours are counted, so a circle recoloured only in part fails too.
        if (c.blue(r, f)) {
          EXPECT_GT(blue, 10) << r << "/" << f;
          EXPECT_EQ(red, 0) << r << "/" << f;
        } else {
          EXPECT_GT(red, 10) << r << "/" << f;
          EXPECT_EQ(blue, 0) << r << "/" << f;
        }
      }
    }
  }
}

TEST_F(ImageViewTest, OverlaysSitOnThePixelCentreConventionAtEveryZoom) {
  // A black picture with one white pixel at (100, 50): a feature reported at
  // (100, 50) is that pixel's centre; (100.25, 50.75) lies a quarter pixel
  // right of it and three quarters down.
  cv::Mat dark(100, 200, CV_8UC1, cv::Scalar(0));
  dark.at<uchar>(50, 100) = 255;
  const QString path = dir.filePath("dot.png");
  cv::imwrite(path.toStdString(), dark);
  const libQuorvel::Point2 features[] = {{100, 50}, {100.25, 50.75}, {99.6, 50.1}};
  // The white pixel is measured where it can be seen (zoom 4 and up); at
  // every zoom the cross sits where the view maps the feature's pixel centre
  // (a screen pixel's index is its continuous position less one half).
  for (double zoom : {0.45, 1.0, 4.0, 9.0, 20.0, 37.0}) {
    ViewImage v;
    v.resize(400, 300);
    v.show();
    v.showImage(path, {});
    // Set after showImage(), which fits a newly shown picture and would undo the zoom.
    v.setTransform(QTransform::fromScale(zoom, zoom));
    v.centerOn(100.5, 50.5);
    const QImage plain = v.viewport()->grab().toImage();
    // Measured before a marker is drawn, because the cross would cover the white pixel.
    const QPointF white =
        centroid(plain, plain.rect(), [](QRgb c) { return qGray(c) > 128 ? 1.0 : 0.0; });
    for (const libQuorvel::Point2& f : features) {
      SCOPED_TRACE(testing::Message() << "zoom " << zoom << " feature " << f.x << ", " << f.y);
      // Showing the same picture again must leave zoom and scroll alone: white was measured in the
      // earlier shot and is compared with the cross in this one.
      v.showImage(path, {detectionOf({f}, 0, 0)});
      const QImage shot = v.viewport()->grab().toImage();
      const QPointF cross =
          centroid(shot, shot.rect(), [](QRgb c) { return isGreen(c) ? qGreen(c) : 0.0; });
      const QPointF mapped = onScreen(v, {f.x + 0.5, f.y + 0.5}) - QPointF(0.5, 0.5);
      EXPECT_NEAR(cross.x(), mapped.x(), 0.3);
      EXPECT_NEAR(cross.y(), mapped.y(), 0.3);
      if (zoom < 4) continue;
      // At zoom 20 the feature at (100.25, 50.75) puts its cross 5 pixels right of the white
      // pixel's centre and 15 below it.
      EXPECT_NEAR(cross.x() - white.x(), (f.x - 100) * zoom, 0.3);
      EXPECT_NEAR(cross.y() - white.y(), (f.y - 50) * zoom, 0.3);
      // The marker keeps its screen size: 21 pixels across at any zoom.
      const QRect greenBox = [&] {
        // A null QRect adds nothing to a union, so the box grows to the bounds of the green
        // pixels.
        QRect box;
        for (int y = 0; y < shot.height(); ++y)
          for (int x = 0; x < shot.width(); ++x)
            if (isGreen(shot.pixel(x, y))) box |= QRect(x, y, 1, 1);
        return box;
      }();
      EXPECT_NEAR(greenBox.width(), 21, 2);
    }
  }
  // The tool tip names target, id and the stored position.
  ViewImage v;
  v.resize(400, 300);
  v.show();
  libQuorvel::Detection d = detectionOf({{100.25, 50.75}}, 0, 0, 3);
  d.featurePoints[0].id = 17;
  v.showImage(path, {d});
  // Hovering the cross (a little off its centre, on its arm) shows it.
  const QPoint at = v.mapFromScene(QPointF(100.75, 51.25)) + QPoint(4, 0);
  QHelpEvent hover(QEvent::ToolTip, at, v.viewport()->mapToGlobal(at));
  QApplication::sendEvent(v.viewport(), &hover);
  EXPECT_EQ(QToolTip::text(), "target: 3\nid: 17\nx: 100.250\ny: 50.750");
  QToolTip::hideText();
}

TEST_F(ImageViewTest, WheelZoomsAboutThePointerWithinTheLimits) {
  QWidget parent;
  int leftToParent = 0;
  // Counts the notches that reach the parent, that is, those the view did not accept. Returning
  // false lets the event go on as usual.
  struct WheelCounter : QObject {
    int* count;
    explicit WheelCounter(int* c) : count(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Wheel) ++*count;
      return false;
    }
  } counter(&leftToParent);
  parent.installEventFilter(&counter);
  view.setParent(&parent);
  parent.resize(480, 360);
  view.resize(480, 360);
  parent.show();
  view.show();
  view.showImage(board.path, {detectionOf(board.corners, 0, 0)});
  const double fitted = view.transform().m11();

  const QPointF pointer(300, 150);
  int steps = 0;
  while (wheel(view, pointer, 120)) {
    ++steps;
    const double m11 = view.transform().m11();
    // One notch multiplies the scale by 1.3. The tolerance grows with the scale, as rounding
    // errors do.
    EXPECT_NEAR(m11, fitted * std::pow(1.3, steps), 1e-9 * m11);
    ASSERT_LT(steps, 100);
  }
  // Zooming in stops once the scale has reached 100, so the last step may overshoot by less than
  // one notch: from 99 it goes to 128.7. The next notch is refused and handed to the parent.
  EXPECT_GE(view.transform().m11(), 100.0);
  EXPECT_LT(view.transform().m11(), 130.0);
  EXPECT_EQ(leftToParent, 1);
  EXPECT_EQ(view.dragMode(), QGraphicsView::ScrollHandDrag);

  // Back out: the scene point under the pointer stays there while the
  // picture is larger than the view.
  while (view.transform().m11() > 2.0) {
    const QPointF before = view.viewportTransform().inverted().map(pointer);
    ASSERT_TRUE(wheel(view, pointer, -120));
    EXPECT_NEAR(onScreen(view, before).x(), pointer.x(), 1.0);
    EXPECT_NEAR(onScreen(view, before).y(), pointer.y(), 1.0);
  }
  while (wheel(view, pointer, -120)) ASSERT_LT(++steps, 200);
  // The same overshoot downwards: the last step starts above 0.01 and ends above 0.01 / 1.3, about
  // 0.0077.
  EXPECT_LE(view.transform().m11(), 0.01);
  EXPECT_GT(view.transform().m11(), 0.01 / 1.3);
  EXPECT_EQ(leftToParent, 2);
  EXPECT_EQ(view.dragMode(), QGraphicsView::NoDrag);
  // view is a fixture member, not a heap object; parent would delete it as its child at the end of
  // this scope.
  view.setParent(nullptr);
}

// A feature or residual far out of any image (an estimate gone to 1e300,
// not-a-number) is not drawn: the others are, and the fitted view still
// shows the picture, not a speck in a plane of 1e300 pixels.
TEST_F(ImageViewTest, OverlaysFarOutOfTheImageAreLeftOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<libQuorvel::Point2> points(board.corners.begin(), board.corners.begin() + 4);
  std::vector<libQuorvel::Point2> markers = points;
  markers.push_back({1e300, 10});
  markers.push_back({nan, 10});
  // Only the first error can be drawn, so one residual of four is expected. The markers lose just
  // the two bad points added above, which leaves four.
  const libQuorvel::Point2 errors[] = {{0.5, 0.5}, {1e300, 0}, {0, -1e300}, {nan, 0}};
  view.showImage(board.path, {detectionOf(markers, 0, 0)}, true, DetectionSucceeded,
                 {residualsOf(points, 0, 0, 0, [&](std::size_t i) { return errors[i]; })});
  view.fitImage();
  int residualItems = 0, markerItems = 0;
  for (QGraphicsItem* item : view.scene()->items()) {
    if (dynamic_cast<ResidualItem*>(item)) ++residualItems;
    if (dynamic_cast<QGraphicsPathItem*>(item)) ++markerItems;
  }
  EXPECT_EQ(residualItems, 1);
  EXPECT_EQ(markerItems, 4);
  const QRectF fitted = view.sceneRect();
  // The picture spans 0 to 320 and 0 to 240; the limits allow 20 more on each side for overlays.
  EXPECT_GE(fitted.left(), -20);
  EXPECT_GE(fitted.top(), -20);
  EXPECT_LE(fitted.right(), 340);
  EXPECT_LE(fitted.bottom(), 260);
}

TEST_F(ImageViewTest, DragPansAndResetViewFitsAgain) {
  view.showImage(board.path, {});
  // Fitted: the whole picture with a border, scale given by the tighter side.
  const QSize viewport = view.viewport()->size();
  // fitInView() keeps a margin of 2 pixels at each edge, hence the 4, and the division by 1.3
  // makes the border. A viewport of 480 by 360 gives min(1.4875, 1.4833) / 1.3, about 1.141.
  const double fit =
      std::min((viewport.width() - 4) / 320.0, (viewport.height() - 4) / 240.0) / 1.3;
  EXPECT_NEAR(view.transform().m11(), fit, 1e-9);
  EXPECT_EQ(view.sceneRect(), QRectF(0, 0, 320, 240));

  // Six notches enlarge the picture about 4.8 times, so it is larger than the viewport and can be
  // dragged.
  for (int i = 0; i < 6; ++i) wheel(view, QPointF(200, 150), 120);
  const QPoint from(240, 180), to(140, 120);
  const QPointF grabbed = view.viewportTransform().inverted().map(QPointF(from));
  QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
  QTest::mouseMove(view.viewport(), (from + to) / 2);
  QTest::mouseMove(view.viewport(), to);
  QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, to);
  EXPECT_NEAR(onScreen(view, grabbed).x(), to.x(), 1.0);
  EXPECT_NEAR(onScreen(view, grabbed).y(), to.y(), 1.0);

  chooseFromMenu(view, "Reset view");
  EXPECT_NEAR(view.transform().m11(), fit, 1e-9);
  const QRectF shown = view.viewportTransform().mapRect(view.sceneRect());
  EXPECT_TRUE(QRectF(view.viewport()->rect()).contains(shown));
}

TEST_F(ImageViewTest, SaveAsImageWritesThePictureAtSceneSize) {
  view.showImage(board.path, {});
  struct Case {
    const char* typed;
    const char* written;  // nullptr: refused, said in a message box
  };
  const Case cases[] = {
      {"plain", "plain.png"},
      {"upper.PNG", "upper.PNG"},
      {"other.jpg", nullptr},
      {"missing/dir.png", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    FileDialogs::setHandler([&](const FileDialogs::Request& request) {
      EXPECT_EQ(request.caption, "Save image");
      EXPECT_EQ(request.filters, "*.png");
      return FileDialogs::Answer{dir.filePath(c.typed), "*.png"};
    });
    bool warned = false;
    if (!c.written) {
      // Armed before the menu is used, as the message box blocks until it is accepted here.
      whenModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        warned = box->text().contains(c.typed);
        box->accept();
      });
    }
    chooseFromMenu(view, "Save as image");
    if (!c.written) {
      EXPECT_TRUE(warned);
      continue;
    }
    const QImage saved(dir.filePath(c.written));
    ASSERT_FALSE(saved.isNull());
    // The size is the picture's own, not the fitted size on the screen, so the pixels can be
    // compared one to one.
    ASSERT_EQ(saved.size(), QSize(320, 240));
    int differing = 0;
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x)
        differing += qGray(saved.pixel(x, y)) != board.pixels.at<uchar>(y, x) ? 1 : 0;
    EXPECT_EQ(differing, 0);
  }
  // The last case failed, yet its folder is stored: the setting follows the confirmed name, not
  // the success of the write.
  EXPECT_EQ(QSettings().value("exportPath").toString(), dir.filePath("missing"));
}

TEST_F(ImageViewTest, ExcludedImagesAreGreyAndFailedOnesMarked) {
  struct Case {
    bool included;
    DetectionStatus status;
  };
  const Case cases[] = {{true, DetectionSucceeded},
                        {false, DetectionSucceeded},
                        {true, DetectionFailed},
                        {false, DetectionFailed}};
  const QString wide = dir.filePath("wide.png");
  writeBoardImage(wide, cv::Size(600, 300));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.included << " " << c.status);
    ViewImage v;
    v.resize(600, 300);
    v.show();
    const std::vector<libQuorvel::Point2> points(board.corners.begin(), board.corners.begin() + 8);
    v.showImage(wide, {detectionOf(points, 0, 0)}, c.included, c.status,
                {residualsOf(points, 0, 0, 0, [](std::size_t) {
                  return libQuorvel::Point2{1, 1};
                })});
    const QImage shot = v.viewport()->grab().toImage();
    // The "!" sits at (30, 20) of the picture, 600 / 50 = 12 points high.
    const QPoint mark = onScreen(v, {30, 20}).toPoint();
    const int markRed = countPixels(shot, QRect(mark, QSize(20, 30)), isRed);
    const int allRed = countPixels(shot, shot.rect(), isRed);
    EXPECT_EQ(markRed > 5, c.status == DetectionFailed);
    // The mark's own red is taken off first; otherwise a failed, excluded image could seem to have
    // red residuals.
    EXPECT_EQ(allRed - markRed > 20, c.included);  // residuals tinted grey when excluded
    EXPECT_EQ(countPixels(shot, shot.rect(), isGreen) > 20, c.included);
  }
}

TEST(ImageViewPictures, MatricesBecomePicturesByElementType) {
  cv::Mat grey(2, 3, CV_8UC1, cv::Scalar(77));
  // OpenCV stores blue first, so (10, 20, 30) must come out as red 30, green 20, blue 10.
  cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
  // 0x1234 / 256 is 18.2 and gives 0x12, 0xff00 gives 0xff, and 0x00ff / 256 is 0.996 and gives 1,
  // where cutting off would give 0.
  cv::Mat deep(2, 3, CV_16UC3, cv::Scalar(0x1234, 0xff00, 0x00ff));
  // The largest value, 4, becomes 255: 1 gives 63.75, rounded to 64, and 2 gives 127.5, rounded to
  // 128.
  cv::Mat map = (cv::Mat_<float>(1, 4) << 0.0f, 1.0f, 2.0f, 4.0f);
  // The largest finite value sets the scale, so 2 becomes 255; dividing by infinity would press it
  // to 0.
  cv::Mat holes = (cv::Mat_<float>(1, 3) << NAN, 2.0f, INFINITY);
  // With a largest value of 0 there is nothing to divide by, so this case must skip the stretch.
  cv::Mat flat(1, 2, CV_32FC1, cv::Scalar(0));
  struct Case {
    const char* name;
    cv::Mat mat;
    std::vector<QRgb> firstRow;
  };
  const Case cases[] = {
      {"grey", grey, {qRgb(77, 77, 77)}},
      {"blue-green-red", bgr, {qRgb(30, 20, 10)}},
      {"16-bit scaled by 1/256 and rounded", deep, {qRgb(1, 0xff, 0x12)}},
      {"float stretched to its largest value",
       map,
       {qRgb(0, 0, 0), qRgb(64, 64, 64), qRgb(128, 128, 128), qRgb(255, 255, 255)}},
      {"not-a-number and infinity are black",
       holes,
       {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(0, 0, 0)}},
      {"all zero stays black", flat, {qRgb(0, 0, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A cv::Mat copy shares its pixels, so clone() is needed to have something to compare with.
    // Comparing bytes also works for the not-a-number case, which never equals itself as a float.
    const cv::Mat before = c.mat.clone();
    const QImage image = ViewImage::matToImage(c.mat);
    ASSERT_EQ(image.size(), QSize(c.mat.cols, c.mat.rows));
    for (std::size_t x = 0; x < c.firstRow.size(); ++x) {
      EXPECT_EQ(image.pixel(int(x), 0), c.firstRow[x]) << x;
    }
    // The caller's matrix is untouched.
    EXPECT_EQ(std::memcmp(before.data, c.mat.data, before.total() * before.elemSize()), 0);
  }
  EXPECT_TRUE(ViewImage::matToImage(cv::Mat()).isNull());

  // A file read for a view gives the picture of the matrix read from it.
  QTemporaryDir dir;
  // 53 columns give 8-bit rows of 53 or 159 bytes, neither a multiple of 4, while QImage pads its
  // rows to 4 bytes: a wrong row length would shift the noise and fail the comparison.
  cv::Mat noise8(37, 53, CV_8UC3), noise16(37, 53, CV_16UC3);
  cv::randu(noise8, 0, 256);
  cv::randu(noise16, 0, 65536);
  cv::Mat noiseGrey(37, 53, CV_8UC1);
  cv::randu(noiseGrey, 0, 256);
  for (const cv::Mat& m : {noiseGrey, noise8, noise16}) {
    const std::string path = dir.filePath("noise.png").toStdString();
    ASSERT_TRUE(cv::imwrite(path, m));
    const QImage fromFile = ViewImage::readPicture(QString::fromStdString(path)).image;
    // Without IMREAD_ANYDEPTH the 16-bit file is reduced to 8 bits while reading;
    // IMREAD_IGNORE_ORIENTATION keeps a rotation tag from turning the picture.
    const cv::Mat read = cv::imread(path, cv::IMREAD_ANYCOLOR | cv::IMREAD_IGNORE_ORIENTATION);
    const QImage fromMatrix = ViewImage::matToImage(read).convertToFormat(fromFile.format());
    EXPECT_EQ(fromFile, fromMatrix) << m.type();
  }
  EXPECT_FALSE(ViewImage::readPicture(dir.filePath("none.png")).found);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ViewImage::matToImage(cv::Mat(2, 2, CV_32FC3)).isNull());
  // An unsupported element type gives a null image and exactly this text on the error stream, with
  // no line break at its end.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ImageView: unknown file encoding.");
}

}  // namespace
