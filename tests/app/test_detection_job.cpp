/*
 * Runs whole detection jobs on rendered images and checks what the worker reports. Each test
 * stores its settings, writes images into a temporary folder, and then hands the worker a list of
 * poses, each with one path per camera. The harness records the signals in the order they arrive,
 * so the tests wait for "detectionDone" before they read results, target definitions or log lines.
 * Because the images are rendered through a known homography, corner positions can be compared
 * with exact values. Other cases cover cancelling, queued jobs, unusual settings and the
 * covariances of refined corners.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <opencv2/aruco.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "WorkerFixture.h"
#include "support/Render.h"

using namespace quorvel::test;
using libQuorvel::Detection;

namespace {

// Inner corners, not squares: the rendered board has 8 x 6 squares and measures 240 x 180.
constexpr int kRows = 5, kColumns = 7;
constexpr double kSquare = 30.0;

// Writes a rendered image and returns its path.
std::string writeImage(const QTemporaryDir& dir, const std::string& name, const cv::Mat& image) {
  const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
  cv::imwrite(path, image);
  return path;
}

// Renders the board in a 640 x 480 view. If H is given, it receives the homography used, from
// which a caller can compute the true pixel position of each corner.
cv::Mat checkerboardView(double tiltX, double roll, cv::Matx33d* H = nullptr) {
  const cv::Matx33d h =
      viewHomography((kColumns + 1) * kSquare, (kRows + 1) * kSquare, {640, 480}, tiltX, 0.1, roll);
  if (H) *H = h;
  RenderSettings settings;
  settings.width = 640;
  settings.height = 480;
  settings.blurSigma = 0.6;
  return renderPlane(checkerboardPattern(kRows, kColumns, kSquare), h, settings);
}

// The outer level is the pose and the inner one the camera, and the job derives poseId and
// cameraId from these positions. An empty list gives an empty job.
std::vector<std::vector<FileInfo>> fileList(const std::vector<std::vector<std::string>>& paths) {
  std::vector<std::vector<FileInfo>> files;
  for (const auto& pose : paths) {
    files.emplace_back();
    for (const auto& path : pose) files.back().push_back({path, 0, true});
  }
  return files;
}

cv::Mat markerImage(const std::vector<int>& ids) {
  const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_1000);
  std::vector<Pattern> layers;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Markers of side 80 start every 120 units, which leaves a gap of 40 between neighbours: two
    // ids cover x = 20 to 100 and 140 to 220, within the 280 passed as the view's width.
    layers.push_back(markerPattern(markerBits(dictionary, ids[i]), 20.0 + 120.0 * i, 20.0, 80.0));
  }
  RenderSettings settings;
  settings.width = 640;
  settings.height = 480;
  return renderPlane(overlay(layers),
                     viewHomography(140.0 * ids.size(), 120.0, {640, 480}, 0.1, 0.1, 0.05, 0.4),
                     settings);
}

}  // namespace

TEST(DetectionJob, RigImagesReportedInOrderWithGroundTruth) {
  QTemporaryDir dir;
  setTargetSettings("Checkerboard", kRows, kColumns, kSquare, {}, "Polynomial");
  // Sized up front because checkerboardView writes through a pointer to an element. Index 2 * p +
  // c is also the order in which the results are expected.
  std::vector<cv::Matx33d> homographies(4);
  std::vector<std::vector<std::string>> paths;
  for (int p = 0; p < 2; ++p) {
    paths.emplace_back();
    for (int c = 0; c < 2; ++c) {
      const cv::Mat image = checkerboardView(0.2 * p - 0.1, 0.15 * c, &homographies[2 * p + c]);
      paths.back().push_back(
          writeImage(dir, "cam" + std::to_string(c) + "_" + std::to_string(p) + ".png", image));
    }
  }
  // A third pose whose first image is not an image at all.
  {
    QFile bad(dir.filePath("broken.png"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not an image");
  }
  // The second image of this pose is a valid one, which shows that an unreadable file costs only
  // its own detections and neither its neighbour's result nor the end of the run.
  paths.push_back({dir.filePath("broken.png").toStdString(), paths[0][0]});

  WorkerHarness harness;
  harness.invokeDetect(fileList(paths));
  ASSERT_TRUE(harness.waitFor([&] { return harness.count("detectionDone") == 1; }));
  EXPECT_TRUE(harness.deliveredOnGuiThread);

  const std::vector<std::string> expectedEvents = {"result", "result", "result",  "result",
                                                   "result", "result", "targets", "detectionDone"};
  // Fatal on a mismatch, because the loops below index six results without checking the count
  // again.
  ASSERT_EQ(harness.events, expectedEvents);
  // Progress counts whole poses, rounded down: with three poses, both images of the first report
  // 100 / 3 = 33 and both of the second 200 / 3 = 66.
  const int expectedPercent[] = {33, 33, 66, 66, 100, 100};
  for (int i = 0; i < 6; ++i) {
    const DetectionEvent& e = harness.detectionResults[i];
    // Result i belongs to pose i / 2 and camera i % 2, so i = 3 must be "cam1_1.png".
    EXPECT_EQ(e.filePath.toStdString(), paths[i / 2][i % 2]);
    EXPECT_EQ(e.percent, expectedPercent[i]);
  }
  EXPECT_TRUE(harness.detectionResults[4].detections.empty());  // the unreadable one
  // Items streamed one by one: a blank after each, the path quoted.
  EXPECT_TRUE(harness.logLines().contains("Could not read image file  \"" +
                                          dir.filePath("broken.png") + "\""));

  // Every detection matches the rendered corners; the finder may number the
  // board from either end.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(harness.detectionResults[i].detections.size(), 1u);
    const Detection& d = harness.detectionResults[i].detections[0];
    EXPECT_EQ(d.cameraId, static_cast<std::uint64_t>(i % 2));
    EXPECT_EQ(d.poseId, static_cast<std::uint64_t>(i / 2));
    EXPECT_EQ(d.targetId, 0u);
    const auto truth =
        applyHomography(homographies[i], checkerboardCorners(kRows, kColumns, kSquare));
    ASSERT_EQ(d.featurePoints.size(), truth.size());
    // If the first detected corner is more than 5 pixels from the first true one, the board was
    // numbered from its other end. Corner k is then compared with truth 34 - k, while the reported
    // ids still have to run from 0 to 34.
    const bool reversed = std::hypot(d.featurePoints[0].point.x - truth[0].x,
                                     d.featurePoints[0].point.y - truth[0].y) > 5.0;
    double worst = 0.0;
    for (std::size_t k = 0; k < truth.size(); ++k) {
      const auto& t = truth[reversed ? truth.size() - 1 - k : k];
      EXPECT_EQ(d.featurePoints[k].id, k);
      worst = std::max(
          worst, std::hypot(d.featurePoints[k].point.x - t.x, d.featurePoints[k].point.y - t.y));
    }
    // Judges the worst of the 35 corners, in pixels, so a single badly refined corner cannot hide
    // in an average.
    EXPECT_LT(worst, 0.1);
  }
  ASSERT_EQ(harness.targetDefinitions.size(), 1u);
  ASSERT_EQ(harness.targetDefinitions[0].size(), 1u);
  const auto& target = harness.targetDefinitions[0][0];
  // Without a refIdx option the reference is the last corner of the first row, index 6 here.
  EXPECT_EQ(target.refIdx, kColumns - 1);
  ASSERT_EQ(target.objectPoints.size(), static_cast<std::size_t>(kRows * kColumns));
  // Object points run row by row: index 9 is row 1, column 2, so x = 60 and y = 30.
  EXPECT_DOUBLE_EQ(target.objectPoints[kColumns + 2].x, 2 * kSquare);
  EXPECT_DOUBLE_EQ(target.objectPoints[kColumns + 2].y, kSquare);
}

// One scenario. setUp stores the settings and fills the paths before the harness exists, during
// may hook into the worker and may be left null, and check runs once the job has ended.
struct JobCase {
  const char* name;
  std::function<void(const QTemporaryDir&, std::vector<std::vector<std::string>>&)> setUp;
  std::function<void(WorkerHarness&)> during;  // before the job is invoked
  std::function<void(const WorkerHarness&)> check;
};

TEST(DetectionJob, EdgeCases) {
  const auto boardImages = [](int poses, int cameras) {
    // Captures by value, because the returned function is called long after boardImages has
    // returned and its parameters are gone. All poses and cameras share one image file, which is
    // enough where only counts and order matter.
    return [=](const QTemporaryDir& dir, std::vector<std::vector<std::string>>& paths) {
      setTargetSettings("Checkerboard", kRows, kColumns, kSquare);
      const std::string image = writeImage(dir, "board.png", checkerboardView(0.1, 0.0));
      paths.assign(poses, std::vector<std::string>(cameras, image));
    };
  };
  const JobCase cases[] = {
      {"empty image list still ends the run",
       [](const QTemporaryDir&, std::vector<std::vector<std::string>>& paths) {
         setTargetSettings("Checkerboard", kRows, kColumns, kSquare);
         paths.clear();
       },
       nullptr,
       [](const WorkerHarness& h) {
         // With no images, neither a result nor target definitions are sent, only the final
         // signal.
         EXPECT_EQ(h.events, (std::vector<std::string>{"detectionDone"}));
       }},
      {"2 poses x 3 cameras", boardImages(2, 3), nullptr,
       [](const WorkerHarness& h) {
         std::vector<int> percents;
         for (const auto& e : h.detectionResults) percents.push_back(e.percent);
         EXPECT_EQ(percents, (std::vector<int>{50, 50, 50, 100, 100, 100}));
         EXPECT_TRUE(h.logContains("Starting feature detection in  6  images."));
         // The sixth result is the last camera of the last pose, so both indices count from zero.
         EXPECT_EQ(h.detectionResults[5].detections[0].cameraId, 2u);
         EXPECT_EQ(h.detectionResults[5].detections[0].poseId, 1u);
       }},
      {"ArUco markers numbered by first appearance",
       [](const QTemporaryDir& dir, std::vector<std::vector<std::string>>& paths) {
         setTargetSettings("AruCo Markers", 0, 0, 50.0);
         paths = {{writeImage(dir, "m1.png", markerImage({17, 5}))},
                  {writeImage(dir, "m2.png", markerImage({5, 9}))}};
       },
       nullptr,
       [](const WorkerHarness& h) {
         ASSERT_EQ(h.detectionResults.size(), 2u);
         std::vector<std::uint64_t> first, second;
         for (const auto& d : h.detectionResults[0].detections) first.push_back(d.targetId);
         for (const auto& d : h.detectionResults[1].detections) second.push_back(d.targetId);
         // Sorted because the detector may return the markers of one image in either order, so
         // which of 17 and 5 becomes target 0 is not fixed.
         std::sort(first.begin(), first.end());
         std::sort(second.begin(), second.end());
         // 17 and 5 are met first (in the detector's order), 9 last.
         EXPECT_EQ(first, (std::vector<std::uint64_t>{0, 1}));
         ASSERT_EQ(second.size(), 2u);
         // Marker 5 keeps the number it got in the first image, 0 or 1, and so sorts first. Marker
         // 9 is new and takes the next free number, 2.
         EXPECT_EQ(second[1], 2u);
         ASSERT_EQ(h.targetDefinitions.size(), 1u);
         // One definition per distinct marker over the whole run: 17, 5 and 9. Each has its four
         // corners as object points, with the last as reference.
         EXPECT_EQ(h.targetDefinitions[0].size(), 3u);
         EXPECT_EQ(h.targetDefinitions[0][0].refIdx, 3);
         EXPECT_EQ(h.targetDefinitions[0][0].objectPoints.size(), 4u);
       }},
      {"two start ids, board only for the second",
       [](const QTemporaryDir& dir, std::vector<std::vector<std::string>>& paths) {
         // The start ids form a list with one target per entry. The image shows only the board
         // whose markers begin at 50, the second entry, so its detection must carry target 1
         // although target 0 is never seen.
         setTargetSettings("ChAruCo", 4, 6, 40.0, {}, "None", "0,50", "DICT_5X5");
         const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_5X5_1000);
         RenderSettings settings;
         settings.width = 640;
         settings.height = 480;
         const cv::Mat image =
             renderPlane(charucoPattern(7, 5, 40.0, 40.0 * 7 / 9, dictionary, 50, true),
                         viewHomography(280, 200, {640, 480}, 0.2, 0.1, 0.1), settings);
         paths = {{writeImage(dir, "charuco.png", image)}};
       },
       nullptr,
       [](const WorkerHarness& h) {
         ASSERT_EQ(h.detectionResults.size(), 1u);
         ASSERT_EQ(h.detectionResults[0].detections.size(), 1u);
         EXPECT_EQ(h.detectionResults[0].detections[0].targetId, 1u);
         // A board of 7 x 5 squares has 6 x 4 = 24 inner corners, and all of them must be found.
         EXPECT_EQ(h.detectionResults[0].detections[0].featurePoints.size(), 24u);
         EXPECT_EQ(h.targetDefinitions[0].size(), 2u);
       }},
      {"maxRadius keeps features near the centre",
       [](const QTemporaryDir& dir, std::vector<std::vector<std::string>>& paths) {
         setTargetSettings("Checkerboard", kRows, kColumns, kSquare, "maxRadius=100\n");
         paths = {{writeImage(dir, "board.png", checkerboardView(0.0, 0.0))}};
       },
       nullptr,
       [](const WorkerHarness& h) {
         // Both bounds are needed: the option must drop some of the 35 corners without dropping
         // them all. Distances are taken from the middle of the 640 x 480 image, which is (319.5,
         // 239.5) when pixel centres lie at whole numbers.
         const auto& features = h.detectionResults[0].detections[0].featurePoints;
         EXPECT_GT(features.size(), 0u);
         EXPECT_LT(features.size(), static_cast<std::size_t>(kRows * kColumns));
         for (const auto& f : features)
           EXPECT_LE(std::hypot(f.point.x - 319.5, f.point.y - 239.5), 100.0);
       }},
      {"a board that is not there: one plain line",
       [](const QTemporaryDir& dir, std::vector<std::vector<std::string>>& paths) {
         // Asks for 6 x 7 corners where the image shows 5 x 7.
         setTargetSettings("Checkerboard", kRows + 1, kColumns, kSquare);
         paths = {{writeImage(dir, "board.png", checkerboardView(0.0, 0.0))}};
       },
       nullptr,
       [](const WorkerHarness& h) {
         EXPECT_TRUE(h.detectionResults[0].detections.empty());
         EXPECT_TRUE(h.logLines().contains("Could not detect checkerboard in " +
                                           h.detectionResults[0].filePath));
       }},
      {"a board of another size: not detected, and the size is named",
       [](const QTemporaryDir& dir, std::vector<std::vector<std::string>>& paths) {
         // The finder returns a 4 x 5 grid on this 5 x 7 board.
         setTargetSettings("Checkerboard", 4, 5, kSquare);
         paths = {{writeImage(dir, "board.png", checkerboardView(0.0, 0.0))}};
       },
       nullptr,
       [](const WorkerHarness& h) {
         EXPECT_TRUE(h.detectionResults[0].detections.empty());
         EXPECT_TRUE(h.logLines().contains("Could not detect checkerboard in " +
                                           h.detectionResults[0].filePath));
         // The size in the message is the one from the settings, so the user can compare it with
         // the real board.
         EXPECT_TRUE(h.logContains("for a board of 4 x 5 inner corners"));
         EXPECT_TRUE(h.logContains("Check the board size"));
       }},
      {"refIdx line without '=' is ignored",
       [](const QTemporaryDir& dir, std::vector<std::vector<std::string>>& paths) {
         // The value 5 differs from the default of 6, so the check can tell an ignored line from
         // an applied one.
         setTargetSettings("Checkerboard", kRows, kColumns, kSquare, "refIdx 5\n");
         paths = {{writeImage(dir, "board.png", checkerboardView(0.0, 0.0))}};
       },
       nullptr,
       [](const WorkerHarness& h) { EXPECT_EQ(h.targetDefinitions[0][0].refIdx, kColumns - 1); }},
      {"refIdx line sets every target",
       [](const QTemporaryDir& dir, std::vector<std::vector<std::string>>& paths) {
         // The blank lines around the option must not disturb its parsing.
         setTargetSettings("Checkerboard", kRows, kColumns, kSquare, "\nrefIdx=5\n\n");
         paths = {{writeImage(dir, "board.png", checkerboardView(0.0, 0.0))}};
       },
       nullptr, [](const WorkerHarness& h) { EXPECT_EQ(h.targetDefinitions[0][0].refIdx, 5); }},
      {"cancel after the first image", boardImages(3, 1),
       [](WorkerHarness& h) {
         // Queued from the worker thread while it emits, so the cancel is
         // pending when the job pumps its events after the first image.
         QObject::connect(
             h.worker(), &Worker::newDetectionResult, h.worker(),
             [w = h.worker()] { QMetaObject::invokeMethod(w, "cancel", Qt::QueuedConnection); },
             Qt::DirectConnection);
       },
       [](const WorkerHarness& h) {
         // One of three images was processed, yet the targets and the final signal still follow,
         // so a receiver can rely on "detectionDone" after a cancel too.
         EXPECT_EQ(h.events, (std::vector<std::string>{"result", "targets", "detectionDone"}));
         EXPECT_TRUE(h.logContains("Feature detection canceled."));
         EXPECT_EQ(h.targetDefinitions[0].size(), 1u);
       }},
      {"a cancel sent while idle does not stop the next job", boardImages(2, 1),
       [](WorkerHarness& h) {
         // Posted before the job is requested, so the worker handles it while nothing is running.
         // The request must not linger and end the job that comes next.
         QMetaObject::invokeMethod(h.worker(), "cancel", Qt::QueuedConnection);
       },
       [](const WorkerHarness& h) {
         EXPECT_EQ(h.detectionResults.size(), 2u);
         EXPECT_FALSE(h.logContains("Feature detection canceled."));
       }},
      {"unknown target type",
       [](const QTemporaryDir& dir, std::vector<std::vector<std::string>>& paths) {
         // Type names are matched with their case, so the lower-case spelling counts as unknown.
         // The job then ends without looking at the valid image.
         setTargetSettings("checkerboard", kRows, kColumns, kSquare);
         paths = {{writeImage(dir, "board.png", checkerboardView(0.0, 0.0))}};
       },
       nullptr,
       [](const WorkerHarness& h) {
         EXPECT_EQ(h.events, (std::vector<std::string>{"detectionDone"}));
         EXPECT_TRUE(h.logContains("Could not recognize target type."));
       }},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the harness and therefore destroyed after it, so the images outlive the
    // worker that reads them.
    QTemporaryDir dir;
    std::vector<std::vector<std::string>> paths;
    c.setUp(dir, paths);
    WorkerHarness harness;
    if (c.during) c.during(harness);
    harness.invokeDetect(fileList(paths));
    // A failure here ends the whole test, whereas an ASSERT inside a check function only leaves
    // that function and the next case still runs.
    ASSERT_TRUE(harness.waitFor([&] { return harness.count("detectionDone") == 1; }));
    c.check(harness);
  }
}

TEST(DetectionJob, JobsRequestedDuringARunFollowIt) {
  QTemporaryDir dir;
  setTargetSettings("Checkerboard", kRows, kColumns, kSquare);
  const std::string image = writeImage(dir, "board.png", checkerboardView(0.0, 0.0));
  WorkerHarness harness;
  // The second request arrives while the first job pumps its events.
  QObject::connect(
      harness.worker(), &Worker::newDetectionResult, harness.worker(),
      [&harness, image, once = std::make_shared<bool>(false)] {
        // The slot also fires for the second job's own result. Without this flag every run would
        // request another one and the sequence would not end. The flag sits behind a shared
        // pointer so that the lambda can change it without being mutable.
        if (*once) return;
        *once = true;
        harness.invokeDetect(fileList({{image}}));
      },
      Qt::DirectConnection);
  harness.invokeDetect(fileList({{image}, {image}}));
  // Waiting for two final signals covers both runs. The expected list shows that they do not
  // interleave: the first job sends both results, its targets and its final signal before the
  // second sends anything.
  ASSERT_TRUE(harness.waitFor([&] { return harness.count("detectionDone") == 2; }));
  EXPECT_EQ(harness.events,
            (std::vector<std::string>{"result", "result", "targets", "detectionDone", "result",
                                      "targets", "detectionDone"}));
}

namespace {

// The covariance of a position from the image gradients, computed here with
// the library's filters: the inverse of the structure tensor (3 x 3 Sobel
// gradients, products smoothed by an 11 x 11 Gaussian) sampled at the point.
libQuorvel::PixelCovariance structureTensorInverse(const cv::Mat& grey, libQuorvel::Point2 p) {
  // Floating point output keeps the negative gradients, which an 8-bit image would clip to zero.
  cv::Mat gx, gy;
  cv::Sobel(grey, gx, CV_32F, 1, 0, 3, 1.0, 0.0, cv::BORDER_REFLECT_101);
  cv::Sobel(grey, gy, CV_32F, 0, 1, 3, 1.0, 0.0, cv::BORDER_REFLECT_101);
  const auto smoothedAt = [&](const cv::Mat& a, const cv::Mat& b) {
    cv::Mat product = a.mul(b), smoothed, sample;
    // With sigma given as 0, OpenCV derives it from the kernel size: 0.3 * (5 - 1) + 0.8 = 2 for a
    // width of 11.
    cv::GaussianBlur(product, smoothed, {11, 11}, 0.0, 0.0, cv::BORDER_REFLECT_101);
    // Features lie between pixels, so the smoothed value is interpolated at the exact position
    // instead of being read from the nearest pixel.
    cv::getRectSubPix(smoothed, {1, 1}, cv::Point2f(float(p.x), float(p.y)), sample);
    return double(sample.at<float>(0, 0));
  };
  const double sxx = smoothedAt(gx, gx), syy = smoothedAt(gy, gy), sxy = smoothedAt(gx, gy);
  const double det = sxx * syy - sxy * sxy;
  // The inverse of a symmetric 2 x 2 matrix swaps the diagonal and negates the rest, in the order
  // xx, yy, xy. For sxx = 4, syy = 2 and sxy = 1, det is 7 and the result is 2/7, 4/7, -1/7. The
  // gradients must span two directions, or det is zero.
  return {syy / det, sxx / det, -sxy / det};
}

}  // namespace

// "withCovariance" on a ChArUco board: every refined feature of the emitted
// detection carries the covariance of its position, as the image gradients
// at that position give it. Without the option, or for other types, the
// covariances stay zero. Debug images are written only where a folder is
// given, never into the working folder, where parallel detections would
// overwrite one file.
TEST(DetectionJob, ChArUcoWithCovarianceCarriesEveryFeaturesCovariance) {
  QTemporaryDir dir, workingFolder;
  const QString previousFolder = QDir::currentPath();
  // A debug image written with a relative path would land in this empty folder, where the check at
  // the end can find it.
  QDir::setCurrent(workingFolder.path());
  const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_5X5_1000);
  RenderSettings settings;
  settings.width = 640;
  settings.height = 480;
  settings.blurSigma = 0.8;
  settings.noiseSigma = 1.0;
  const cv::Mat image = renderPlane(charucoPattern(7, 5, 40.0, 40.0 * 7 / 9, dictionary, 0, true),
                                    viewHomography(280, 200, {640, 480}, 0.3, -0.2, 0.1), settings);
  const std::string path = writeImage(dir, "charuco.png", image);
  // Read back from disk so that the reference is computed from the stored grey values the job also
  // loads.
  const cv::Mat stored = cv::imread(path, cv::IMREAD_GRAYSCALE);

  for (const bool withCovariance : {true, false}) {
    SCOPED_TRACE(withCovariance ? "withCovariance=true" : "without the option");
    setTargetSettings("ChAruCo", 4, 6, 40.0, withCovariance ? "withCovariance=true\n" : "",
                      "Förstner operator", "0", "DICT_5X5");
    WorkerHarness harness;
    // The same file serves as two poses, so both results have to agree with the same reference.
    harness.invokeDetect(fileList({{path}, {path}}));
    ASSERT_TRUE(harness.waitFor([&] { return harness.count("detectionDone") == 1; }));
    ASSERT_EQ(harness.detectionResults.size(), 2u);
    for (const DetectionEvent& result : harness.detectionResults) {
      ASSERT_EQ(result.detections.size(), 1u);
      const auto& features = result.detections[0].featurePoints;
      ASSERT_EQ(features.size(), 24u);
      for (const auto& f : features) {
        const libQuorvel::PixelCovariance& c = f.covariance;
        if (!withCovariance) {
          EXPECT_EQ(c.xx, 0.0);
          EXPECT_EQ(c.yy, 0.0);
          EXPECT_EQ(c.xy, 0.0);
          continue;
        }
        const libQuorvel::PixelCovariance truth = structureTensorInverse(stored, f.point);
        EXPECT_NEAR(c.xx, truth.xx, 1e-3 * truth.xx) << f.id;
        EXPECT_NEAR(c.yy, truth.yy, 1e-3 * truth.yy) << f.id;
        // The mixed term can be close to zero, where a tolerance relative to itself would allow
        // almost nothing, so it is measured against the geometric mean of the two variances.
        EXPECT_NEAR(c.xy, truth.xy, 1e-3 * std::sqrt(truth.xx * truth.yy)) << f.id;
        // A corner fixes both directions: a positive definite covariance.
        EXPECT_GT(c.xx, 0.0);
        // Together with a positive xx, a positive determinant makes a symmetric 2 x 2 matrix
        // positive definite.
        EXPECT_GT(c.xx * c.yy - c.xy * c.xy, 0.0);
      }
    }
  }
  EXPECT_FALSE(QFile::exists(QDir(workingFolder.path()).filePath("covars.png")));
  // The working folder belongs to the whole process, so it is put back for later tests, and before
  // the temporary folder is removed.
  QDir::setCurrent(previousFolder);
}
