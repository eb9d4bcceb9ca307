// The 3D views drawn by OpenGL under the X server: what the captured frame
// shows where the cameras and targets are, "Save as image", the right-click
// menu and the view camera kept from one view to the next.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <Qt3DExtras/QSphereMesh>
#include <Qt3DExtras/Qt3DWindow>

#include "QtTestSupport.h"
#include "Views3dTestSupport.h"
#include "gui/FileDialogs.h"
#include "gui/views3d/Widget3DScene.h"
#include "gui/views3d/Widget3DTargetGeometry.h"
#include "gui/views3d/Widget3DTriangulationError.h"
#include "model/Geometry.h"

namespace {

using libQuorvel::Point3;
using libQuorvel::RotoTranslation;
using quorvel::test::pixelOf;
using quorvel::test::settledFrame;

// Corner pixels of a captured frame must equal this colour exactly. The saved images are compared
// with its red, 77, to within 2, because one of them is a lossy JPEG.
const QColor kBackground(0x4D, 0x4D, 0x4F);
// A point of a lens cone, in the camera's frame, that the box does not hide
// from behind and above.
const Point3 kLensRim{0, -0.033, -0.005};

QVector3D toVector(const Point3& p) { return QVector3D(float(p.x), float(p.y), float(p.z)); }

// Three cameras on a line looking along +z and three targets in front.
struct ThreeCameraRig {
  // Each transform takes world points into the camera's frame, so the camera stands at the
  // inverse: translation +0.15 with no rotation puts camera 0 at x = -0.15.
  std::vector<RotoTranslation> cameras = {
      {{0, 0, 0}, {0.15, 0, 0}}, {{0, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {-0.15, 0, 0}}};
  // Unlike the cameras, these transforms take the target's own points into the world and are
  // applied without an inverse.
  std::vector<RotoTranslation> targets = {{{0.3, 0, 0}, {-0.5, -0.3, 1.8}},
                                          {{0, 0.4, 0}, {0.1, 0.1, 1.5}},
                                          {{0, 0, 0.2}, {0.3, -0.35, 2.0}}};
  double width = 0.3, height = 0.2;

  // The index doubles as the number handed to the scene, so setSelection(-1, 1) later means
  // cameras[1].
  void fill(Widget3DScene& scene) const {
    for (std::size_t i = 0; i < cameras.size(); ++i) scene.addCamera(cameras[i], int(i));
    for (std::size_t i = 0; i < targets.size(); ++i)
      scene.addTarget(targets[i], width, height, int(i));
  }
};

// Closes the next modal dialog and keeps its text.
struct ModalCatcher {
  QString text;
  bool seen = false;
  QTimer timer;
  // A modal dialog can hold up its caller in an event loop of its own, but timers still fire
  // there, so polling can read and close it. Create the catcher before the call that may open the
  // box. It goes on polling while it lives, and a later message box would overwrite the text.
  ModalCatcher() {
    QObject::connect(&timer, &QTimer::timeout, [this]() {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        text = box->text();
        seen = true;
        box->close();
      }
    });
    timer.start(50);
  }
};

class Views3dTest : public ::testing::Test {
 protected:
  // Views keep their camera in QSettings, so without clearing them one test's viewpoint would leak
  // into the next.
  void SetUp() override { quorvel::test::clearSettings(); }
  // A handler installed by a test may hold references to that test's locals. Dropping it here
  // keeps later tests from calling into variables that are gone.
  void TearDown() override { FileDialogs::setHandler({}); }
};

}  // namespace

TEST_F(Views3dTest, RigFrameShowsCamerasAndTargetsOnTheBackground) {
  // The viewpoint must be stored before the scene is built, because a view takes its camera from
  // the settings as it is made.
  QSettings().setValue("sceneView/viewCamera/position", QVector3D(0.2f, -0.6f, -1.2f));
  QSettings().setValue("sceneView/viewCamera/viewCenter", QVector3D(0, 0, 1.2f));
  Widget3DScene scene;
  ThreeCameraRig rig;
  rig.fill(scene);
  const QImage frame = settledFrame(scene);
  ASSERT_FALSE(frame.isNull());
  ASSERT_EQ(frame.size(), QSize(960, 540));
  quorvel::test::saveScreenshot(frame, "views3d_three_camera_rig");
  for (const QPoint corner : {QPoint(2, 2), QPoint(957, 2), QPoint(2, 537), QPoint(957, 537)})
    EXPECT_EQ(frame.pixelColor(corner), kBackground) << corner.x() << "," << corner.y();

  // Projects a world point through the current view camera and reads that pixel of the first
  // frame. The containment check matters: outside the image pixelColor gives an invalid colour,
  // which would also count as different from the background.
  const auto drawnAt = [&](const Point3& p) {
    const QPoint pixel = pixelOf(*scene.viewCamera(), toVector(p), frame.size());
    EXPECT_TRUE(frame.rect().contains(pixel));
    return frame.pixelColor(pixel);
  };
  for (const RotoTranslation& T : rig.targets) {
    // The point lies in the target's own plane at (0.15, 0.14, 0). The third target, turned 0.2
    // rad about z, carries it to about (0.419, -0.183, 2.0).
    const Point3 middle = libQuorvel::transformPoint(T, {rig.width / 2, rig.height * 0.7, 0});
    EXPECT_NE(drawnAt(middle), kBackground);
  }
  for (const RotoTranslation& T : rig.cameras) {
    // The rim is given in the camera's frame, so the inverse brings it into the world: for camera
    // 0 it becomes (-0.15, -0.033, -0.005).
    const Point3 lens = libQuorvel::transformPoint(libQuorvel::inverse(T), kLensRim);
    const QColor colour = drawnAt(lens);
    EXPECT_GT(colour.red(), colour.blue() + 60) << "the lens is red";
  }
  // The selected lens turns blue in the next frame.
  scene.setSelection(-1, 1);
  const QImage selected = settledFrame(scene);
  const QColor lens = selected.pixelColor(
      pixelOf(*scene.viewCamera(),
              toVector(libQuorvel::transformPoint(libQuorvel::inverse(rig.cameras[1]), kLensRim)),
              selected.size()));
  EXPECT_GT(lens.blue(), lens.red() + 60);
}

TEST_F(Views3dTest, SaveAsImageWritesTheNextFrame) {
  QTemporaryDir dir;
  QString answer;
  QString askedIn;
  // Answers in place of the file dialog. It reads the answer by reference, so each step below just
  // changes that variable before calling saveAsImage; an empty path stands for a cancelled dialog.
  FileDialogs::setHandler([&](const FileDialogs::Request& request) {
    askedIn = request.directory;
    EXPECT_EQ(request.caption, "Save image");
    EXPECT_EQ(request.filters, "*.png");
    return FileDialogs::Answer{answer, "*.png"};
  });
  Widget3DScene scene;
  ThreeCameraRig().fill(scene);
  const QImage frame = settledFrame(scene);
  ASSERT_FALSE(frame.isNull());

  const struct {
    const char* typed;
    const char* written;
    // A name without an extension gets the one of the chosen filter, while a typed extension wins
    // over it: photo.jpg stays a JPEG although the filter is *.png.
    const char* format;
  } cases[] = {{"view", "view.png", "png"}, {"photo.jpg", "photo.jpg", "jpg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    answer = dir.filePath(c.typed);
    scene.saveAsImage();
    const QString path = dir.filePath(c.written);
    // The file appears some time after saveAsImage returns, so the test waits for it. Existing
    // does not yet mean complete, hence the short extra pause before loading.
    ASSERT_TRUE(QTest::qWaitFor([&]() { return QFile::exists(path); }, 10000));
    QTest::qWait(50);
    QImage read;
    ASSERT_TRUE(read.load(path, c.format));
    EXPECT_EQ(read.size(), frame.size());
    EXPECT_NEAR(read.pixelColor(3, 3).red(), kBackground.red(), 2);
  }
  EXPECT_EQ(QSettings().value("exportPath").toString(), dir.path());

  // Cancelled: nothing written, the folder kept.
  answer.clear();
  scene.saveAsImage();
  EXPECT_EQ(QSettings().value("exportPath").toString(), dir.path());

  // A folder that does not exist: the user is told.
  answer = dir.filePath("missing/view.png");
  ModalCatcher catcher;
  scene.saveAsImage();
  EXPECT_TRUE(QTest::qWaitFor([&]() { return catcher.seen; }, 10000));
  EXPECT_TRUE(catcher.text.contains("view.png")) << catcher.text.toStdString();
  // Each request overwrites askedIn, so this checks the last one: the dialog opened in the folder
  // remembered from the earlier saves.
  EXPECT_EQ(askedIn, dir.path());
}

TEST_F(Views3dTest, RightClickOpensTheSaveMenuAtThePointer) {
  Widget3DScene scene;
  ASSERT_FALSE(settledFrame(scene).isNull());
  QList<QStringList> menus;
  QPoint menuAt;
  QTimer watcher;
  // Every sighting of an open menu is recorded and the menu closed at once, so the length of the
  // list counts how many menus were opened.
  QObject::connect(&watcher, &QTimer::timeout, [&]() {
    if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
      QStringList texts;
      for (QAction* action : menu->actions()) texts << action->text();
      menus << texts;
      menuAt = menu->pos();
      menu->close();
    }
  });
  watcher.start(20);
  const QPoint click(300, 200);
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::MiddleButton}) {
    QTest::mouseClick(scene.window3D(), button, {}, click);
    scene.renderImage(2000);
    // Gives the 20 ms watcher about fifteen chances to see a menu that these buttons must not
    // open.
    QTest::qWait(300);
  }
  EXPECT_TRUE(menus.isEmpty());
  QTest::mouseClick(scene.window3D(), Qt::RightButton, {}, click);
  scene.renderImage(2000);
  ASSERT_TRUE(QTest::qWaitFor([&]() { return !menus.isEmpty(); }, 5000));
  // Keeps watching for half a second after the first menu, so that a second one from the same
  // click would be counted.
  QTest::qWait(500);
  ASSERT_EQ(menus.size(), 1) << "one click, one menu";
  EXPECT_EQ(menus.front(), QStringList{"Save as image"});
  const QPoint pointer = scene.window3D()->mapToGlobal(click);
  // The distance is |dx| + |dy|, which leaves room for a small shift of the menu: an offset of
  // (25, 15) still passes.
  EXPECT_LE((menuAt - pointer).manhattanLength(), 40);
}

TEST_F(Views3dTest, ViewCameraOutlivesTheView) {
  const struct {
    const char* group;
    std::function<std::unique_ptr<Widget3D>()> make;
  } views[] = {
      {"sceneView", [] { return std::make_unique<Widget3DScene>(); }},
      {"targetView", [] { return std::make_unique<Widget3DTargetGeometry>(); }},
      {"triangulationError", [] { return std::make_unique<Widget3DTriangulationError>(); }},
  };
  for (const auto& v : views) {
    SCOPED_TRACE(v.group);
    // The up vector is neither of unit length nor perpendicular to the viewing direction, so the
    // exact comparisons below also fail if a view normalises or straightens it on the way.
    const QVector3D position(0.3f, -0.7f, -2.5f), up(0.1f, -1, 0), centre(0.2f, 0.1f, 0.9f);
    {
      // This view is destroyed at the end of the inner scope, before the next is made, so the
      // camera can pass between them only through the settings.
      std::unique_ptr<Widget3D> view = v.make();
      ASSERT_FALSE(settledFrame(*view).isNull());
      view->viewCamera()->setPosition(position);
      view->viewCamera()->setUpVector(up);
      view->viewCamera()->setViewCenter(centre);
    }
    const QString group = QString(v.group) + "/viewCamera/";
    EXPECT_EQ(QSettings().value(group + "position").value<QVector3D>(), position);
    std::unique_ptr<Widget3D> next = v.make();
    EXPECT_EQ(next->viewCamera()->position(), position);
    EXPECT_EQ(next->viewCamera()->upVector(), up);
    EXPECT_EQ(next->viewCamera()->viewCenter(), centre);
  }
}

// Moving the pointer over a picked object shows its numbers.
TEST_F(Views3dTest, HoverShowsTheTooltipOfWhatIsUnderThePointer) {
  // Hides the old tooltip first, since its text would otherwise be taken for the new one. Then it
  // moves the pointer up to 20 times, by 0, 1 or 2 pixels from the spot so that successive
  // positions differ, and stops at the first tooltip. No tooltip gives an empty string.
  const auto hoverText = [](Widget3D& view, QPoint at) {
    QToolTip::hideText();
    EXPECT_TRUE(QTest::qWaitFor([]() { return !QToolTip::isVisible(); }, 2000));
    for (int step = 0; step < 20 && !QToolTip::isVisible(); ++step) {
      QTest::mouseMove(view.window3D(), at + QPoint(step % 3, 0));
      view.renderImage(2000);
      QTest::qWait(50);
    }
    return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
  };
  Widget3DTriangulationError errors;
  errors.setData({}, {{{0, 0, 1}, {1e-8, 1e-8, 1e-8, 0, 0, 0}}}, {});
  ASSERT_FALSE(settledFrame(errors).isNull());
  const QPoint centre = errors.container()->rect().center();
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the rest of the tooltip open. The depth of 1 is shown as 1000 mm.
  EXPECT_EQ(hoverText(errors, centre).rfind("Point:\n(0.000, 0.000, 1000.000)mm", 0), 0u);

  Widget3DTargetGeometry target;
  std::vector<Point3> points;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) points.push_back({0.1 * c, 0.1 * r, 0});
  // Definition and estimate are the same points, which is why the expected ΔZ is exactly zero.
  target.setTarget(points, points);
  ASSERT_FALSE(settledFrame(target).isNull());
  // The point at (0.1, 0.1) is drawn at (0.5, 0.5, 0), the view centre.
  const QPoint middle = target.container()->rect().center();
  EXPECT_EQ(hoverText(target, middle), "x: 100.000mm\ny: 100.000mm\nΔZ: 0.000mm");
}

TEST_F(Views3dTest, SpinBoxKeysReachTheSettings) {
  Widget3DTriangulationError view;
  view.resize(960, 600);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  view.setData({{}}, {{{0, 0, 1}, {1e-8, 1e-8, 1e-8, 0, 0, 0}}}, {});
  // Attached after setData, so the counts hold only what the typing causes.
  QSignalSpy requests(&view, &Widget3DTriangulationError::computeTriangulationError);
  // Ctrl+A selects the old value so that the first key replaces it. The box can change its value
  // at each key, so one call may emit several requests.
  const auto type = [](QDoubleSpinBox* box, const char* text) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Enter);
  };
  // Enter repeats the spin box's last value; that is no new request.
  type(view.featureNoiseBox(), "1.5");  // 1, then 1.5
  EXPECT_EQ(requests.count(), 2);
  EXPECT_DOUBLE_EQ(QSettings().value("triangulationError/featureNoise").toDouble(), 1.5);
  type(view.planeOffsetBox(), "-3");  // -, then -3
  EXPECT_EQ(requests.count(), 3);
  EXPECT_DOUBLE_EQ(QSettings().value("triangulationError/planeOffset").toDouble(), -3.0);
  type(view.ellipsoidScaleBox(), "250");
  // The count is cumulative and stays at 3: a new ellipsoid scale is stored and redrawn without
  // asking for another computation.
  EXPECT_EQ(requests.count(), 3);
  EXPECT_DOUBLE_EQ(QSettings().value("triangulationError/ellipsoidScale").toDouble(), 250.0);
  auto* sphere =
      view.ellipsoidEntities().front()->componentsOfType<Qt3DExtras::QSphereMesh>().front();
  // The expected radius follows from the scale alone, about 698.9 for 250; the point's covariance
  // has no part in it.
  EXPECT_FLOAT_EQ(sphere->radius(), float(std::sqrt(7.815) * 250));
}
