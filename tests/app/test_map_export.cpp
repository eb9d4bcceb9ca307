// The map exports read back with OpenCV, as the software that uses them
// would: an image rendered through the real lens and remapped with mapU /
// mapV equals the image rendered through the ideal pinhole of K; mapX /
// mapY hold calib3d's rays; failed writes are reported file by file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "WorkerFixture.h"
#include "model/CameraModelBase.h"
#include "model/MemoryBudget.h"
#include "support/FileSizeLimit.h"
#include "support/SyntheticRig.h"

using namespace libQuorvel;
using quorvel::test::WorkerHarness;

namespace {

// A camera of the "OpenCV" model with radial and tangential distortion.
Camera lensCamera(ImageSize size, double f, double k1, double k2, double p1, double p2) {
  Camera camera = quorvel::test::makeOpenCvCamera(size, f, k1, k2);
  camera.model->setParameter("ar", 1.02);
  camera.model->setParameter("p1", p1);
  camera.model->setParameter("p2", p2);
  return camera;
}

// calib3d's rays (x/z, y/z) of pixels, iterated until they settle.
std::vector<cv::Point2d> referenceRays(const CameraModelBase& model,
                                       const std::vector<cv::Point2d>& pixels) {
  std::vector<cv::Point2d> rays;
  cv::undistortPoints(
      pixels, rays, quorvel::test::calib3dCameraMatrix(model),
      quorvel::test::calib3dDistortion(model), cv::noArray(), cv::noArray(),
      cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 200, 1e-14));
  return rays;
}

// A smooth pattern on the plane z = 1, periods of a dozen pixels or more.
float pattern(double x, double y) {
  return static_cast<float>(0.5 + 0.5 * std::sin(40.0 * x) * std::cos(35.0 * y));
}

// The scene as the real camera records it: each pixel sees the pattern where
// calib3d's ray through it meets the plane.
cv::Mat renderDistorted(const CameraModelBase& model) {
  const int width = model.imageSize.width, height = model.imageSize.height;
  std::vector<cv::Point2d> pixels;
  for (int i = 0; i < height; ++i)
    for (int j = 0; j < width; ++j) pixels.emplace_back(j, i);
  const std::vector<cv::Point2d> rays = referenceRays(model, pixels);
  cv::Mat image(height, width, CV_32FC1);
  for (int k = 0; k < width * height; ++k)
    image.at<float>(k / width, k % width) = pattern(rays[k].x, rays[k].y);
  return image;
}

// The same scene through the ideal pinhole K.
cv::Mat renderPinhole(const cv::Mat& K, cv::Size size) {
  cv::Mat image(size, CV_32FC1);
  for (int i = 0; i < size.height; ++i)
    for (int j = 0; j < size.width; ++j)
      image.at<float>(i, j) = pattern((j - K.at<double>(0, 2)) / K.at<double>(0, 0),
                                      (i - K.at<double>(1, 2)) / K.at<double>(1, 1));
  return image;
}

cv::Mat readMap(const QString& path) {
  return cv::imread(QFile::encodeName(path).toStdString(), cv::IMREAD_UNCHANGED);
}

void invokeExport(WorkerHarness& harness, const char* slot, const std::vector<Camera>& cameras,
                  const QString& folder) {
  QMetaObject::invokeMethod(
      harness.worker(), slot, Qt::QueuedConnection,
      QArgument<std::vector<Camera>>("std::vector<libQuorvel::Camera>", cameras),
      Q_ARG(QString, folder));
}

// Waits for the export's last line: "Done." or the incomplete warning.
bool waitForEnd(WorkerHarness& harness) {
  return harness.waitFor(
      [&] { return harness.logContains("Done.") || harness.logContains("Map export incomplete"); });
}

QStringList filesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

const std::vector<Camera>& twoCameras() {
  static const std::vector<Camera> cameras = {
      lensCamera({320, 240}, 260, -0.25, 0.06, 0.002, -0.001),
      lensCamera({200, 160}, 180, 0.1, -0.02, 0, 0.003)};
  return cameras;
}

TEST(MapExport, DistortionMapsUndistortTheRecordedImage) {
  QTemporaryDir dir;
  WorkerHarness harness;
  invokeExport(harness, "exportDistortionMaps", twoCameras(), dir.path());
  ASSERT_TRUE(waitForEnd(harness));

  EXPECT_EQ(filesIn(dir.path()),
            QStringList({"camera_0_K.json", "camera_0_mapU.exr", "camera_0_mapV.exr",
                         "camera_1_K.json", "camera_1_mapU.exr", "camera_1_mapV.exr"}));
  QStringList expectedLog;
  for (const char* name : {"/camera_0_K.json", "/camera_0_mapU.exr", "/camera_0_mapV.exr",
                           "/camera_1_K.json", "/camera_1_mapU.exr", "/camera_1_mapV.exr"})
    expectedLog << "Writing " + dir.path() + name;
  expectedLog << "Done.";
  EXPECT_EQ(harness.logLines(), expectedLog);

  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const CameraModelBase& model = *twoCameras()[c].model;
    const cv::Size size(model.imageSize.width, model.imageSize.height);
    cv::FileStorage storage(
        QFile::encodeName(dir.filePath(QString("camera_%1_K.json").arg(c))).toStdString(),
        cv::FileStorage::READ);
    ASSERT_TRUE(storage.isOpened());
    const cv::Mat K = storage["K"].mat();
    ASSERT_EQ(K.type(), CV_64FC1);
    ASSERT_EQ(K.size(), cv::Size(3, 3));
    EXPECT_LT(cv::norm(K, cv::Mat(quorvel::test::calib3dCameraMatrix(model)), cv::NORM_INF), 1e-12);

    const cv::Mat mapU = readMap(dir.filePath(QString("camera_%1_mapU.exr").arg(c)));
    const cv::Mat mapV = readMap(dir.filePath(QString("camera_%1_mapV.exr").arg(c)));
    ASSERT_EQ(mapU.type(), CV_32FC1);
    ASSERT_EQ(mapV.type(), CV_32FC1);
    ASSERT_EQ(mapU.size(), size);
    ASSERT_EQ(mapV.size(), size);

    cv::Mat undistorted;
    cv::remap(renderDistorted(model), undistorted, mapU, mapV, cv::INTER_LINEAR,
              cv::BORDER_CONSTANT, cv::Scalar(-1));
    const cv::Mat expected = renderPinhole(K, size);
    // Inside the area the recorded image covers, to bilinear accuracy.
    int compared = 0;
    double worst = 0;
    for (int i = 0; i < size.height; ++i)
      for (int j = 0; j < size.width; ++j) {
        const float u = mapU.at<float>(i, j), v = mapV.at<float>(i, j);
        if (u < 0 || v < 0 || u > size.width - 1 || v > size.height - 1) continue;
        ++compared;
        worst =
            std::max(worst, std::abs(undistorted.at<float>(i, j) - expected.at<float>(i, j)) * 1.0);
      }
    EXPECT_GT(compared, size.area() / 2);
    EXPECT_LT(worst, 0.02);
  }
}

TEST(MapExport, UnprojectionMapsHoldTheRaysOfEveryPixel) {
  QTemporaryDir dir;
  WorkerHarness harness;
  invokeExport(harness, "exportUnprojectionMaps", twoCameras(), dir.path());
  ASSERT_TRUE(waitForEnd(harness));
  EXPECT_EQ(filesIn(dir.path()), QStringList({"camera_0_mapX.exr", "camera_0_mapY.exr",
                                              "camera_1_mapX.exr", "camera_1_mapY.exr"}));
  EXPECT_EQ(harness.logLines().size(), 5);
  EXPECT_EQ(harness.logLines().back(), "Done.");

  for (int c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    const CameraModelBase& model = *twoCameras()[c].model;
    const cv::Mat mapX = readMap(dir.filePath(QString("camera_%1_mapX.exr").arg(c)));
    const cv::Mat mapY = readMap(dir.filePath(QString("camera_%1_mapY.exr").arg(c)));
    ASSERT_EQ(mapX.type(), CV_32FC1);
    ASSERT_EQ(mapX.size(), cv::Size(model.imageSize.width, model.imageSize.height));
    ASSERT_EQ(mapY.size(), mapX.size());
    std::vector<cv::Point2d> pixels;
    for (int i = 0; i < mapX.rows; i += 13)
      for (int j = 0; j < mapX.cols; j += 11) pixels.emplace_back(j, i);
    pixels.emplace_back(mapX.cols - 1, mapX.rows - 1);
    const std::vector<cv::Point2d> rays = referenceRays(model, pixels);
    for (size_t k = 0; k < pixels.size(); ++k) {
      const int j = static_cast<int>(pixels[k].x), i = static_cast<int>(pixels[k].y);
      ASSERT_NEAR(mapX.at<float>(i, j), rays[k].x, 2e-6) << j << ", " << i;
      ASSERT_NEAR(mapY.at<float>(i, j), rays[k].y, 2e-6) << j << ", " << i;
    }
  }
}

// What must not be written is reported per file, the rest still is, and
// "Done." only follows a complete export.
TEST(MapExport, FailedWritesAreReportedFileByFile) {
  struct Case {
    const char* name;
    const char* slot;
    // Prepares the folder; returns the folder to export into.
    std::function<QString(const QString&)> prepare;
    std::vector<Camera> cameras;
    QStringList failedFiles;  // expected warnings, by file name
    int filesWritten;
    const char* summary;  // expected last line
  };
  const std::vector<Case> cases = {
      {"missing folder",
       "exportDistortionMaps",
       [](const QString& root) { return root + "/missing"; },
       {twoCameras()[0]},
       {"camera_0_K.json", "camera_0_mapU.exr", "camera_0_mapV.exr"},
       0,
       "Map export incomplete: 3 of 3 files could not be written."},
      {"a folder in a map's place",
       "exportUnprojectionMaps",
       [](const QString& root) {
         QDir(root).mkdir("camera_1_mapY.exr");
         return root;
       },
       twoCameras(),
       {"camera_1_mapY.exr"},
       3,
       "Map export incomplete: 1 of 4 files could not be written."},
      {"a camera without model",
       "exportDistortionMaps",
       [](const QString& root) { return root; },
       {Camera(), twoCameras()[1]},
       {},
       3,
       "Map export incomplete: 3 of 6 files could not be written."},
      {"older maps replaced",
       "exportUnprojectionMaps",
       [](const QString& root) {
         QFile old(root + "/camera_0_mapX.exr");
         old.open(QIODevice::WriteOnly);
         old.write("not an image");
         return root;
       },
       {twoCameras()[0]},
       {},
       2,
       "Done."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString folder = c.prepare(dir.path());
    WorkerHarness harness;
    invokeExport(harness, c.slot, c.cameras, folder);
    ASSERT_TRUE(waitForEnd(harness));
    const QStringList log = harness.logLines();
    EXPECT_EQ(log.back(), c.summary);
    EXPECT_EQ(log.filter("Done.").size(), QString(c.summary) == "Done." ? 1 : 0);
    QStringList warned;
    for (const QString& line : log.filter("Could not write "))
      warned
          << QFileInfo(line.mid(QString("Could not write ").size()).section(':', 0, 0)).fileName();
    EXPECT_EQ(warned, c.failedFiles);
    // Only finished files are left, every one a readable map or matrix.
    const QStringList files = filesIn(folder);
    EXPECT_EQ(files.size(), c.filesWritten) << files.join(", ").toStdString();
    for (const QString& file : files) {
      SCOPED_TRACE(file.toStdString());
      EXPECT_FALSE(file.startsWith('.'));
      if (file.endsWith(".exr")) {
        EXPECT_EQ(readMap(folder + "/" + file).type(), CV_32FC1);
      }
    }
  }
}

}  // namespace

// Maps that the available memory cannot hold are refused per camera, with
// the reason, before they are allocated; the other cameras are written.
TEST(MapExport, MapsBeyondTheAvailableMemoryAreRefused) {
  setAvailableMemoryLimit(std::uint64_t{64} << 20);
  QTemporaryDir dir;
  WorkerHarness harness;
  const std::vector<Camera> cameras = {lensCamera({8192, 8192}, 4000, -0.1, 0.0, 0, 0),
                                       twoCameras()[1]};
  invokeExport(harness, "exportUnprojectionMaps", cameras, dir.path());
  const bool ended = waitForEnd(harness);
  setAvailableMemoryLimit(0);
  ASSERT_TRUE(ended);
  const QStringList log = harness.logLines();
  EXPECT_TRUE(
      log.contains("Camera 0: the maps of 8192 x 8192 pixels would need 768 MB; 64 MB "
                   "are available; its maps are not written."))
      << log.join("\n").toStdString();
  EXPECT_EQ(log.back(), "Map export incomplete: 2 of 4 files could not be written.");
  EXPECT_EQ(filesIn(dir.path()), (QStringList{"camera_1_mapX.exr", "camera_1_mapY.exr"}));
}

// On a disk that fills up every file either arrives whole or is reported
// and left out: the pinhole matrix, a few hundred bytes that the save
// file's buffer held, was reported written while cut short.
TEST(MapExport, FilesThatDoNotFitOnTheDiskAreReportedAndLeftOut) {
  QTemporaryDir dir;
  WorkerHarness harness;
  {
    quorvel::test::FileSizeLimit nearlyFull(64);
    ASSERT_TRUE(nearlyFull.active());
    invokeExport(harness, "exportDistortionMaps", {twoCameras()[0]}, dir.path());
    ASSERT_TRUE(waitForEnd(harness));
  }
  const QStringList log = harness.logLines();
  EXPECT_TRUE(log.contains("Could not write " + QDir(dir.path()).filePath("camera_0_K.json") +
                           ": " + QString::fromLocal8Bit(std::strerror(EFBIG))))
      << log.join("\n").toStdString();
  EXPECT_EQ(log.back(), "Map export incomplete: 3 of 3 files could not be written.");
  EXPECT_EQ(filesIn(dir.path()), QStringList());
}
