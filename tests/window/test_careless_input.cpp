// Folders a careless user makes and the work a user must not lose, in the
// real window: an unreadable file that sorts first, a copy of another size,
// a board size that is not the board's, images in every offered format, a
// FIFO named as an image, a picture whose header declares a billion pixels;
// the tree as it is on the screen after a detection; "Save changes?" before
// the project is closed or replaced; the run dialogs' defaults after a
// project and new images.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QRadioButton>
#include <QBackingStore>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <zlib.h>

#include "PeripheryTestSupport.h"
#include "ProjectFixture.h"
#include "QtTestSupport.h"
#include "RunDriver.h"
#include "app/DataModel.h"
#include "app/Worker.h"
#include "detection/CheckerboardDetection.h"
#include "detection/TargetDetectors.h"
#include "gui/optimize/CameraModelFactory.h"
#include "gui/optimize/OptimizeDialog.h"
#include "model/CameraModelBase.h"
#include "model/MemoryBudget.h"
#include "support/DeclaredImages.h"
#include "ui_MainWindow.h"

using namespace quorvel::test;
using namespace libQuorvel;

namespace {

using Rig = RenderedRig;

QString rigImage(int camera, int pose) {
  return renderedRig().dir.filePath(QString("cam%1/img%2.png").arg(camera).arg(pose));
}

QString pattern(const QString& folder) {
  return QDir::toNativeSeparators(folder) + QDir::separator() + "*";
}

// Peak resident memory of this process so far, in bytes.
std::uint64_t peakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// A PNG of width x height grey zeros: a few hundred kilobytes whose pixels
// fill width x height bytes once decoded.
QByteArray pngOfZeros(std::uint32_t width, std::uint32_t height) {
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  auto u32 = [](QByteArray& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.append(static_cast<char>((v >> shift) & 0xFF));
  };
  auto chunk = [&](const char* type, const QByteArray& data) {
    u32(png, static_cast<std::uint32_t>(data.size()));
    QByteArray typed = QByteArray(type, 4) + data;
    png += typed;
    u32(png, static_cast<std::uint32_t>(
                 crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
  };
  QByteArray header;
  u32(header, width);
  u32(header, height);
  header.append("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, deflate, no filter, no interlace
  chunk("IHDR", header);

  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  const std::vector<Bytef> row(width + 1, 0);  // filter byte "none" and the zeros
  std::vector<Bytef> out(1 << 20);
  QByteArray compressed;
  for (std::uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(reinterpret_cast<const char*>(out.data()),
                        static_cast<qsizetype>(out.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", compressed);
  chunk("IEND", {});
  return png;
}

class CarelessInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearSettings();
    owned = std::make_unique<MainWindow>();
    owned->resize(1800, 1000);
    owned->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(owned.get()));
    // The tree keeps the widths the window gives it: what the tests read
    // back is what a user sees.
  }

  Ui::MainWindow* ui() const { return owned->form(); }
  DataModel* model() const { return owned->imageModel(); }
  QStringList log() const { return logMessages(ui()->textEditLog); }
  bool logHas(const QString& line) const { return log().contains(line); }

  bool waitForRunEnd(int timeoutMs = 120000) {
    return waitUntil([&] { return !owned->isJobRunning(); }, timeoutMs);
  }

  // The status text the model gives the image with this path.
  QString statusOf(const QString& path) const {
    DataModelItem* item = model()->findImageByPath(path);
    if (!item) return "<no such image>";
    return model()
        ->data(model()->indexOfItem(item).siblingAtColumn(DataModel::StatusColumn))
        .toString();
  }

  ImageSize cameraSize(int camera) const {
    auto* dialog = owned->findChild<OptimizeDialog*>();
    const std::vector<Camera> cameras = dialog->getCameras();
    if (camera >= static_cast<int>(cameras.size()) || !cameras[camera].model) return {-1, -1};
    return cameras[camera].model->imageSize;
  }

  // The tree as the window last painted it, not as a fresh rendering would:
  // cells the view was never told about keep what was painted before. Read
  // from the window's backing store, which other windows on the same X
  // server (parallel tests) cannot cover.
  QImage treeOnScreen() const {
    QWidget* viewport = ui()->treeView->viewport();
    const auto* painted = dynamic_cast<const QImage*>(owned->backingStore()->paintDevice());
    if (!painted) {
      ADD_FAILURE() << "the window's backing store is no image";
      return {};
    }
    const qreal ratio = painted->devicePixelRatio();
    const QRect area(viewport->mapTo(owned.get(), QPoint(0, 0)) * ratio, viewport->size() * ratio);
    QImage shot = painted->copy(area);
    shot.setDevicePixelRatio(1.0);
    return ratio == 1.0 ? shot : shot.scaled(viewport->size());
  }

  // Whether a cell of the shot holds text: pixels far from its background.
  static bool cellHasText(const QImage& shot, QRect cell) {
    cell &= shot.rect();
    std::map<QRgb, int> counts;
    for (int y = cell.top(); y <= cell.bottom(); ++y)
      for (int x = cell.left(); x <= cell.right(); ++x) ++counts[shot.pixel(x, y)];
    if (counts.empty()) return false;
    QRgb background = counts.begin()->first;
    for (const auto& [colour, n] : counts)
      if (n > counts[background]) background = colour;
    int ink = 0;
    for (const auto& [colour, n] : counts) {
      const int distance = std::abs(qRed(colour) - qRed(background)) +
                           std::abs(qGreen(colour) - qGreen(background)) +
                           std::abs(qBlue(colour) - qBlue(background));
      if (distance > 90) ink += n;
    }
    return ink >= 6;
  }

  std::unique_ptr<MainWindow> owned;
};

// A careless folder: the rig's views of camera 0, an empty file that sorts
// first and a 320 x 240 copy of one view.
struct CarelessFolder {
  QTemporaryDir dir;
  QString folder = dir.filePath("cam0");
  QString empty = folder + "/a_empty.jpg";
  QString small = folder + "/img2_small.png";

  bool make() {
    if (!QDir().mkpath(folder)) return false;
    for (int p = 0; p < Rig::kPoses; ++p)
      if (!QFile::copy(rigImage(0, p), folder + QString("/img%1.png").arg(p))) return false;
    if (!QFile(empty).open(QIODevice::WriteOnly)) return false;
    cv::Mat half;
    cv::resize(cv::imread(rigImage(0, 2).toStdString()), half, cv::Size(320, 240));
    return cv::imwrite(small.toStdString(), half);
  }
};

// An empty file that sorts first and a copy of another size: the camera
// keeps the size of its first readable image, both files are marked failed
// with the reason, excluded and never detected; every other row shows its
// status on the screen as soon as the detection ends.
TEST_F(CarelessInputTest, UnreadableAndOtherSizeImagesAreRefusedAndEveryRowShowsItsStatus) {
  CarelessFolder made;
  ASSERT_TRUE(made.make());
  const QString &folder = made.folder, &empty = made.empty, &small = made.small;

  setImages(*owned, {pattern(folder)});
  ASSERT_EQ(model()->countImages(), Rig::kPoses + 2);
  EXPECT_EQ(cameraSize(0).width, Rig::kWidth);
  EXPECT_EQ(cameraSize(0).height, Rig::kHeight);
  EXPECT_TRUE(logHas(QString("CRITICAL: File  \"%1\" \"the file is empty\"").arg(empty)));
  EXPECT_TRUE(
      logHas(QString("CRITICAL: Image file  \"%1\"  has non-matching resolution.").arg(small)));
  EXPECT_EQ(statusOf(empty), "!! unreadable: the file is empty");
  EXPECT_EQ(statusOf(small), "!! 320 x 240 pixels, camera 640 x 480");
  for (const QString& refused : {empty, small}) {
    EXPECT_FALSE(model()->findImageByPath(refused)->included()) << refused.toStdString();
    // The reason is not cut off in the tree, neither by its column nor by
    // the tree's pane.
    const QModelIndex status = model()
                                   ->indexOfItem(model()->findImageByPath(refused))
                                   .siblingAtColumn(DataModel::StatusColumn);
    EXPECT_GE(ui()->treeView->columnWidth(DataModel::StatusColumn),
              ui()->treeView->sizeHintForIndex(status).width())
        << refused.toStdString();
    EXPECT_LE(ui()->treeView->visualRect(status).right(), ui()->treeView->viewport()->width() - 1)
        << refused.toStdString();
    EXPECT_EQ(model()
                  ->data(model()->indexOfItem(model()->findImageByPath(refused)).siblingAtColumn(0),
                         Qt::CheckStateRole)
                  .toInt(),
              Qt::Unchecked);
  }
  ui()->treeView->setCurrentIndex(model()->indexOfItem(model()->findImageByPath(small)));
  QTest::qWait(200);
  EXPECT_TRUE(saveScreenshot(windowShot(*owned), "refused-images-tree"));

  detectFeatures(*owned);
  ASSERT_TRUE(waitForRunEnd());
  // Only what the detection itself repaints reaches the screen.
  QTest::qWait(300);
  const QImage shot = treeOnScreen();
  EXPECT_TRUE(saveScreenshot(shot, "tree-after-detection"));
  for (DataModelItem* image : model()->items(false, true)) {
    SCOPED_TRACE(image->filePath().toStdString());
    const QModelIndex status = model()->indexOfItem(image).siblingAtColumn(DataModel::StatusColumn);
    EXPECT_TRUE(cellHasText(shot, ui()->treeView->visualRect(status)));
    const bool refused = image->filePath() == empty || image->filePath() == small;
    EXPECT_EQ(statusOf(image->filePath()).startsWith("!! "), refused);
    if (!refused) {
      EXPECT_EQ(statusOf(image->filePath()), "OK");
    }
  }
  EXPECT_TRUE(model()->findImageByPath(small)->detections().empty());
  EXPECT_TRUE(model()->findImageByPath(empty)->detections().empty());
  EXPECT_EQ(model()->collectDetections(true).size(), static_cast<std::size_t>(Rig::kPoses));
  EXPECT_TRUE(logHas("Feature detection done."));
  EXPECT_TRUE(
      logHas(QString("Features found in %1 of %2 images.").arg(Rig::kPoses).arg(Rig::kPoses + 2)));
}

// A project saved with refused images and opened again: the image of
// another size is refused again, with its reason, and neither it nor the
// unreadable file is detected or used.
TEST_F(CarelessInputTest, RefusedImagesStayRefusedInASavedProject) {
  CarelessFolder made;
  ASSERT_TRUE(made.make());
  setImages(*owned, {pattern(made.folder)});
  ASSERT_EQ(model()->countImages(), Rig::kPoses + 2);
  const QString path = made.dir.filePath("careless.json");
  {
    DialogScript dialogs({path});
    ui()->actionSave_Calibration_Project->trigger();
  }
  ASSERT_TRUE(logHas("Saved calibration project " + path));
  {
    const SaveChangesAnswer discard(QMessageBox::Discard);
    DialogScript dialogs({path});
    ui()->actionOpen_Calibration_Project->trigger();
  }
  ASSERT_TRUE(logHas("Opened calibration project " + path));
  ASSERT_EQ(model()->countImages(), Rig::kPoses + 2);
  EXPECT_EQ(statusOf(made.small), "!! 320 x 240 pixels, camera 640 x 480");
  EXPECT_FALSE(model()->findImageByPath(made.small)->included());
  EXPECT_FALSE(model()->findImageByPath(made.empty)->included());

  detectFeatures(*owned);
  ASSERT_TRUE(waitForRunEnd());
  for (const QString& refused : {made.empty, made.small}) {
    SCOPED_TRACE(refused.toStdString());
    EXPECT_TRUE(statusOf(refused).startsWith("!!"));
    EXPECT_FALSE(model()->findImageByPath(refused)->included());
    EXPECT_TRUE(model()->findImageByPath(refused)->detections().empty());
  }
  EXPECT_EQ(statusOf(made.small), "!! 320 x 240 pixels, camera 640 x 480");
  EXPECT_EQ(model()->collectDetections(true).size(), static_cast<std::size_t>(Rig::kPoses));
}

// Board sizes that are not the board's (9 x 6 inner corners) on the
// rendered views and on a photo of OpenCV's samples: a part of the board
// (6 x 4) and, as on the photo, 8 x 5. The library's finder returns a grid
// of the size asked for in some of the images, but none becomes a
// detection; each such image gets "Could not detect checkerboard in"
// followed by a hint naming the size, and Optimize stays off. The right
// size then finds the board in every image.
TEST_F(CarelessInputTest, WrongBoardSizeIsRefusedWithAHintNamingTheSize) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("cam0");
  QDir().mkpath(folder);
  QStringList rendered;
  for (int p = 0; p < Rig::kPoses; ++p) {
    rendered << folder + QString("/img%1.png").arg(p);
    ASSERT_TRUE(QFile::copy(rigImage(0, p), rendered.back()));
  }
  const QString samplePhoto = "/usr/share/doc/opencv-doc/examples/data/left01.jpg";
  const bool havePhoto = QFileInfo::exists(samplePhoto);
  const QString photo = folder + "/left01.jpg";
  if (havePhoto) {
    ASSERT_TRUE(QFile::copy(samplePhoto, photo));
  }
  const qsizetype images = rendered.size() + (havePhoto ? 1 : 0);
  setImages(*owned, {pattern(folder)});
  ASSERT_EQ(model()->countImages(), images);

  struct Case {
    int rows, columns;
    QStringList mustReturnGrid;  // images the case is there to test
  };
  const Case cases[] = {{4, 6, rendered}, {5, 8, havePhoto ? QStringList{photo} : QStringList{}}};
  for (const Case& c : cases) {
    const QString size = QString("%1 x %2").arg(c.rows).arg(c.columns);
    SCOPED_TRACE(size.toStdString());
    // The images in which the finder returns a grid of the size asked for.
    QStringList gridsReturned;
    for (DataModelItem* image : model()->items(false, true)) {
      GreyImage grey;
      PointList corners;
      if (readGreyImage(QFile::encodeName(image->filePath()).toStdString(), grey) &&
          detectCheckerboard(grey, GridSize{std::uint64_t(c.rows), std::uint64_t(c.columns)},
                             corners))
        gridsReturned << image->filePath();
    }
    if (!c.mustReturnGrid.isEmpty()) {
      bool tested = false;
      for (const QString& path : c.mustReturnGrid) tested |= gridsReturned.contains(path);
      EXPECT_TRUE(tested) << "the finder returns no grid where the case expects one";
    }

    ui()->actionClear_Log->trigger();
    detectFeatures(*owned, c.rows, c.columns);
    ASSERT_TRUE(waitForRunEnd());
    const QStringList lines = log();
    for (DataModelItem* image : model()->items(false, true)) {
      SCOPED_TRACE(image->filePath().toStdString());
      EXPECT_EQ(statusOf(image->filePath()), "!!");
      EXPECT_TRUE(image->detections().empty());
      const qsizetype failed = lines.indexOf("WARNING: Could not detect checkerboard in " +
                                             QDir::toNativeSeparators(image->filePath()));
      ASSERT_GE(failed, 0);
      if (!gridsReturned.contains(image->filePath())) continue;
      ASSERT_LT(failed + 1, lines.size());
      const QString hint = lines[failed + 1];
      EXPECT_TRUE(hint.startsWith("WARNING: ")) << hint.toStdString();
      EXPECT_TRUE(hint.contains(size + " inner corners")) << hint.toStdString();
      EXPECT_TRUE(hint.endsWith("Check the board size (rows x columns of inner corners)."))
          << hint.toStdString();
    }
    EXPECT_TRUE(logHas(QString("Features found in 0 of %1 images.").arg(images)));
    EXPECT_EQ(model()->countDetections(), 0);
    EXPECT_FALSE(ui()->actionOptimize_Camera_s->isEnabled());
  }
  ui()->treeView->setCurrentIndex(
      model()->indexOfItem(model()->findImageByPath(havePhoto ? photo : rendered.back())));
  QTest::qWait(200);
  EXPECT_TRUE(saveScreenshot(windowShot(*owned), "wrong-board-size-message"));

  detectFeatures(*owned);
  ASSERT_TRUE(waitForRunEnd());
  for (DataModelItem* image : model()->items(false, true))
    EXPECT_EQ(statusOf(image->filePath()), "OK") << image->filePath().toStdString();
  EXPECT_TRUE(ui()->actionOptimize_Camera_s->isEnabled());
  if (!havePhoto) GTEST_SKIP() << samplePhoto.toStdString() << " is absent (opencv-doc)";
}

// With two cameras the images are children of their pose rows; a status
// changes the whole pose group (check marks, colours), all of which the
// screen shows at the end of the detection.
TEST_F(CarelessInputTest, TwoCameraTreeShowsEveryStatusOnTheScreen) {
  const Rig& rig = renderedRig();
  setImages(*owned, {rig.pattern(0), rig.pattern(1)});
  ui()->treeView->expandAll();
  QTest::qWait(100);
  detectFeatures(*owned);
  ASSERT_TRUE(waitForRunEnd());
  QTest::qWait(300);
  const QImage shot = treeOnScreen();
  int rows = 0;
  for (DataModelItem* image : model()->items(false, true)) {
    SCOPED_TRACE(image->filePath().toStdString());
    ASSERT_EQ(statusOf(image->filePath()), "OK");
    EXPECT_TRUE(cellHasText(
        shot, ui()->treeView->visualRect(
                  model()->indexOfItem(image).siblingAtColumn(DataModel::StatusColumn))));
    ++rows;
  }
  EXPECT_EQ(rows, 2 * Rig::kPoses);
}

// Images in the formats the image reader of the toolkit cannot size (TIFF,
// WebP, PAM) take their size from their headers, as the decoder detection
// uses reads them.
TEST_F(CarelessInputTest, EveryOfferedFormatGivesTheCameraItsSize) {
  QTemporaryDir dir;
  const char* suffixes[] = {"tif", "webp", "pam"};
  for (int p = 0; p < Rig::kPoses; ++p) {
    const cv::Mat image = cv::imread(rigImage(0, p).toStdString());
    const QString path = dir.filePath(QString("img%1.%2").arg(p).arg(suffixes[p % 3]));
    ASSERT_TRUE(cv::imwrite(path.toStdString(), image, {cv::IMWRITE_WEBP_QUALITY, 101}));
  }
  setImages(*owned, {pattern(dir.path())});
  ASSERT_EQ(model()->countImages(), Rig::kPoses);
  EXPECT_EQ(cameraSize(0).width, Rig::kWidth);
  EXPECT_EQ(cameraSize(0).height, Rig::kHeight);
  EXPECT_TRUE(log().filter("CRITICAL").isEmpty()) << log().join("\n").toStdString();

  detectFeatures(*owned);
  ASSERT_TRUE(waitForRunEnd());
  for (DataModelItem* image : model()->items(false, true))
    EXPECT_EQ(statusOf(image->filePath()), "OK") << image->filePath().toStdString();
}

// A camera none of whose files can be read has no size: the map exports
// refuse it before they ask for a folder, and write nothing.
TEST_F(CarelessInputTest, MapExportsRefuseACameraWithoutSize) {
  QTemporaryDir dir;
  for (const char* name : {"a.jpg", "b.png", "c.tif"}) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
  }
  setImages(*owned, {pattern(dir.path())});
  EXPECT_EQ(cameraSize(0).width, 0);
  QTemporaryDir out;
  for (QAction* action :
       {ui()->actionExport_Lens_Distortion_Maps, ui()->actionExport_Unprojection_Maps}) {
    SCOPED_TRACE(action->text().toStdString());
    ui()->actionClear_Log->trigger();
    DialogScript dialogs({out.path()});
    action->trigger();
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_TRUE(logHas("WARNING: " + action->text() +
                       ": camera 0 has no valid image size (0 x 0); its images could not be "
                       "read. Nothing was exported."));
  }
  QTest::qWait(200);
  EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files).isEmpty());
}

// A FIFO named as an image (here by a project file) is not opened: the
// detection passes it as unreadable and ends.
TEST_F(CarelessInputTest, FifoAsImageDoesNotBlockTheDetection) {
  QTemporaryDir dir;
  const QString fifo = dir.filePath("img2.png");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  SyntheticProject project = makeProject(1, 4, false);
  for (int p = 0; p < 4; ++p)
    project.files[p][0].filePath = (p == 2 ? fifo : rigImage(0, p)).toStdString();
  const QString path = dir.filePath("fifo.json");
  ASSERT_TRUE(project.write(path));
  {
    DialogScript dialogs({path});
    ui()->actionOpen_Calibration_Project->trigger();
  }
  ASSERT_EQ(model()->countImages(), 4);
  detectFeatures(*owned);
  ASSERT_TRUE(waitForRunEnd(60000));
  EXPECT_TRUE(logHas(QString("WARNING: Could not read image file  \"%1\"").arg(fifo)));
  EXPECT_EQ(statusOf(fifo), "!!");
  EXPECT_EQ(statusOf(rigImage(0, 0)), "OK");
}

// Pictures whose headers declare 30000 x 30000 pixels (an 875 KB PNG of
// zeros, a TIFF of a few hundred bytes that the toolkit's reader cannot
// size) are decoded neither by the image view nor by the detection where
// the memory they would take is not there (4 GB here: the view's copies
// need 6.3 GB, the detection about 70 GB).
TEST_F(CarelessInputTest, HugeDeclaredPicturesAreNotDecoded) {
  struct MemoryLimit {
    MemoryLimit() { setAvailableMemoryLimit(std::uint64_t{4} << 30); }
    ~MemoryLimit() { setAvailableMemoryLimit(0); }
  } limit;
  QTemporaryDir dir;
  const QString png = dir.filePath("huge.png"), tiff = dir.filePath("huge.tif");
  {
    QFile file(png);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pngOfZeros(30000, 30000));
    QFile tiffFile(tiff);
    ASSERT_TRUE(tiffFile.open(QIODevice::WriteOnly));
    const std::vector<std::uint8_t> bytes = tiffDeclaring(30000, 30000, 4096);
    tiffFile.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  }
  ASSERT_LT(QFileInfo(png).size(), 8 << 20);
  SyntheticProject project = makeProject(1, 3, false);
  project.files[0][0].filePath = png.toStdString();
  project.files[1][0].filePath = tiff.toStdString();
  // A view not detected yet: saved failed and excluded, it would be taken
  // for one refused as of another size than the huge PNG before it.
  project.files[2][0] = {rigImage(0, 1).toStdString(), FileStatus::Unprocessed, true};
  const QString path = dir.filePath("huge.json");
  ASSERT_TRUE(project.write(path));

  const std::uint64_t before = peakResidentBytes();
  QElapsedTimer clock;
  clock.start();
  {
    DialogScript dialogs({path});
    ui()->actionOpen_Calibration_Project->trigger();
  }
  // The first row is current, so the grid shows the huge PNG; then the TIFF.
  ASSERT_TRUE(waitUntil(
      [&] { return logHas(QString("WARNING: Could not read image file  \"%1\"").arg(png)); },
      20000));
  ui()->treeView->setCurrentIndex(model()->index(1, 0));
  ASSERT_TRUE(waitUntil(
      [&] { return logHas(QString("WARNING: Could not read image file  \"%1\"").arg(tiff)); },
      20000));
  detectFeatures(*owned);
  ASSERT_TRUE(waitForRunEnd(60000));
  EXPECT_LT(clock.elapsed(), 20000);
  EXPECT_EQ(
      log()
          .filter("The image of 30000 x 30000 pixels needs about 67.1 GB of memory for feature "
                  "detection, more than the 4.0 GB available")
          .size(),
      2)
      << log().join("\n").toStdString();
  EXPECT_EQ(statusOf(rigImage(0, 1)), "OK");
  // Decoded, each picture alone would take 900 MB, its display copy 3.6 GB.
  EXPECT_LT(peakResidentBytes() - before, std::uint64_t{300} << 20);
}

// Quit, closing the window (also while a detection runs), Set Images and
// Open Calibration Project ask before they drop unsaved work.
TEST_F(CarelessInputTest, UnsavedWorkIsNotDroppedWithoutAsking) {
  const Rig& rig = renderedRig();
  setImages(*owned, {rig.pattern(0), rig.pattern(1)});
  const auto table = model()->fileInfoTable();

  // Cancel keeps the window and the project.
  {
    BoxSeen seen;
    ModalHand hand([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (!box) return;
      seen = describe(box);
      EXPECT_TRUE(saveScreenshot(box->grab().toImage(), "save-changes-prompt"));
      QTest::mouseClick(box->button(QMessageBox::Cancel), Qt::LeftButton);
    });
    ui()->actionQuit->trigger();
    EXPECT_EQ(hand.count(), 1);
    EXPECT_EQ(seen.title, "Save changes?");
    EXPECT_EQ(seen.text, "The calibration project has changes that are not saved. Save changes?");
    EXPECT_EQ(seen.buttons, (QStringList{"Cancel", "Discard", "Save"}));
    EXPECT_TRUE(owned->isVisible());
  }
  {
    SaveChangesAnswer cancel(QMessageBox::Cancel);
    DialogScript dialogs({QString()});
    ui()->actionOpen_Calibration_Project->trigger();
    EXPECT_EQ(cancel.count(), 1);
    EXPECT_TRUE(dialogs.asked.empty());
    whenModal([](QWidget* dialog) {
      auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
      QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    ui()->actionSet_Images->trigger();
    EXPECT_EQ(cancel.count(), 2);
    EXPECT_EQ(model()->fileInfoTable().size(), table.size());
  }
  // A Save whose file dialog is cancelled keeps the window open.
  {
    SaveChangesAnswer save(QMessageBox::Save);
    DialogScript dialogs;
    owned->close();
    EXPECT_EQ(save.count(), 1);
    EXPECT_EQ(dialogs.asked.size(), 1u);
    EXPECT_TRUE(owned->isVisible());
  }
  // Save writes the project, then the window closes.
  QTemporaryDir dir;
  const QString saved = dir.filePath("kept.json");
  {
    SaveChangesAnswer save(QMessageBox::Save);
    DialogScript dialogs({saved});
    QSignalSpy finished(owned->jobThread(), &QThread::finished);
    owned->close();
    EXPECT_EQ(save.count(), 1);
    EXPECT_FALSE(owned->isVisible());
    EXPECT_EQ(finished.count(), 1);
  }
  FileLists files;
  std::vector<Detection> detections;
  std::vector<DetectionResiduals> residuals;
  Calibration calibration;
  std::vector<Target> targets;
  ASSERT_TRUE(loadProject(QFile::encodeName(saved).toStdString(), files, detections, residuals,
                          calibration, targets)
                  .ok);
  ASSERT_EQ(files.size(), table.size());
  EXPECT_EQ(files[3][1].filePath, table[3][1].filePath);
}

TEST_F(CarelessInputTest, ClosingDuringADetectionCancelsItThenAsks) {
  // Enough large images that the detection is still running when the
  // window is closed.
  QTemporaryDir dir;
  cv::Mat noise(1200, 1600, CV_8UC1);
  cv::randu(noise, 0, 256);
  for (int i = 0; i < 60; ++i)
    ASSERT_TRUE(cv::imwrite(dir.filePath(QString("noise%1.png").arg(i)).toStdString(), noise));
  setImages(*owned, {pattern(dir.path())});
  QSignalSpy results(owned->jobWorker(), &Worker::newDetectionResult);
  detectFeatures(*owned);
  ASSERT_TRUE(waitUntil([&] { return results.count() > 0; }));
  ASSERT_TRUE(owned->isJobRunning());

  bool runningWhenAsked = true;
  ModalHand hand([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box || box->objectName() != "saveChangesBox") return;
    runningWhenAsked = owned->isJobRunning();
    QTest::mouseClick(box->button(QMessageBox::Discard), Qt::LeftButton);
  });
  owned->close();
  EXPECT_EQ(hand.count(), 1);
  EXPECT_FALSE(runningWhenAsked);
  EXPECT_TRUE(logHas("Feature detection canceled."));
  EXPECT_LT(results.count(), 60);
  EXPECT_FALSE(owned->isVisible());
  EXPECT_FALSE(owned->jobThread()->isRunning());
}

// After a project or imported parameters whose calibration is initialised,
// new images are a calibration that is not: the Optimize dialog must not
// offer "None", which would only fail; the camera model chosen stays,
// whether or not the dialog was opened in between. Imported parameters of
// a calibration that is not initialised are start values only: "None" is
// not offered for them either.
TEST_F(CarelessInputTest, NewImagesAfterAProjectOrAnImportDoNotDefaultToNoInitialisation) {
  QTemporaryDir dir;
  SyntheticProject project = makeProject(1, 4, true);
  const std::unique_ptr<CameraModelBase> model(project.calibration.cameras[0].model->clone());
  project.calibration.cameras[0].model = createCameraModel("Brown-Conrady", model->imageSize);
  project.calibration.isInitialized = true;
  const QString path = dir.filePath("initialised.json");
  ASSERT_TRUE(project.write(path));
  const QString initialised = dir.filePath("initialised-parameters.json");
  ASSERT_TRUE(
      saveCalibrationParameters(QFile::encodeName(initialised).toStdString(), project.calibration)
          .ok);
  Calibration notInitialised = project.calibration;
  notInitialised.isInitialized = false;
  notInitialised.isOptimized = false;
  const QString uninitialised = dir.filePath("uninitialised-parameters.json");
  ASSERT_TRUE(
      saveCalibrationParameters(QFile::encodeName(uninitialised).toStdString(), notInitialised).ok);

  auto open = [&] {
    const SaveChangesAnswer discard(QMessageBox::Discard);
    DialogScript dialogs({path});
    ui()->actionOpen_Calibration_Project->trigger();
    ASSERT_TRUE(waitForRunEnd());
  };
  auto import = [&](const QString& file) {
    DialogScript dialogs({file});
    ui()->actionImport_Calibration_Parameters->trigger();
    EXPECT_TRUE(logHas("Imported calibration parameters " + file + ". Please run optimization."));
  };
  auto shown = [&] {
    QString method, cameraModel;
    whenModal([&](QWidget* dialog) {
      method = dialog->findChild<QComboBox*>("comboBoxInitializationMethod")->currentText();
      cameraModel = dialog->findChild<QComboBox*>("comboBoxCameraModel")->currentText();
      clickButton(dialog->findChild<QDialogButtonBox*>("buttonBox"), "Cancel");
    });
    ui()->actionOptimize_Camera_s->trigger();
    return std::make_pair(method, cameraModel);
  };
  auto newImages = [&] {
    setImages(*owned, {renderedRig().pattern(0)});
    detectFeatures(*owned);
    ASSERT_TRUE(waitForRunEnd());
  };
  using Shown = std::pair<QString, QString>;
  const Shown refined{"None", "Brown-Conrady"}, fresh{"Vanishing Points", "Brown-Conrady"};

  // The dialog not opened before the images change.
  open();
  newImages();
  EXPECT_EQ(shown(), fresh);

  open();
  EXPECT_EQ(shown(), refined);
  newImages();
  EXPECT_EQ(shown(), fresh);

  open();
  import(uninitialised);
  EXPECT_EQ(shown(), fresh);
  import(initialised);
  EXPECT_EQ(shown(), refined);
  newImages();
  EXPECT_EQ(shown(), fresh);
}

// The remembered preset title names no entry: the dialog shows the stored
// description of the last run, and accepting it keeps it.
TEST_F(CarelessInputTest, DetectDialogWithoutPresetShowsTheStoredDescription) {
  {
    QSettings settings;
    settings.beginGroup("detectFeatures");
    settings.setValue("type", "Checkerboard");
    settings.setValue("columns", Rig::kColumns);
    settings.setValue("rows", Rig::kRows);
    settings.setValue("featureSpacing", 0.025);
    settings.setValue("dictionary", "DICT_4X4");
    settings.setValue("startId", "0");
    settings.setValue("subpixelMethod", "Polynomial");
    settings.setValue("perspectiveBiasCorrection", false);
    settings.setValue("optionalSettings", "");
    settings.setValue("preset", "a preset since deleted");
    settings.endGroup();
  }
  setImages(*owned, {renderedRig().pattern(0)});
  int columns = 0, rows = 0;
  double spacing = 0.0;
  bool checkerboard = false;
  QString method;
  whenModal([&](QWidget* dialog) {
    columns = dialog->findChild<QSpinBox*>("spinBoxColumns")->value();
    rows = dialog->findChild<QSpinBox*>("spinBoxRows")->value();
    spacing = dialog->findChild<QDoubleSpinBox*>("doubleSpinBoxSpacing")->value();
    checkerboard = dialog->findChild<QRadioButton*>("radioButtonCheckerboard")->isChecked();
    method = dialog->findChild<QComboBox*>("comboBoxMethod")->currentText();
    clickButton(dialog->findChild<QDialogButtonBox*>("buttonBox"), "Detect Features");
  });
  ui()->actionDetect_Features->trigger();
  ASSERT_TRUE(waitForRunEnd());
  EXPECT_EQ(columns, Rig::kColumns);
  EXPECT_EQ(rows, Rig::kRows);
  EXPECT_DOUBLE_EQ(spacing, 25.0);
  EXPECT_TRUE(checkerboard);
  EXPECT_EQ(method, "Polynomial fit");
  const QSettings settings;
  EXPECT_EQ(settings.value("detectFeatures/columns").toInt(), Rig::kColumns);
  EXPECT_EQ(settings.value("detectFeatures/rows").toInt(), Rig::kRows);
  EXPECT_DOUBLE_EQ(settings.value("detectFeatures/featureSpacing").toDouble(), 0.025);
  // The run used it: every image of the rig shows its board.
  for (DataModelItem* image : model()->items(false, true))
    EXPECT_EQ(statusOf(image->filePath()), "OK");
}

}  // namespace
