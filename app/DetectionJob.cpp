// The feature detection job of the worker: reads the target description from
// the settings, runs the detector of the target type on every image and
// reports the detections image by image.
#include <algorithm>
#include <cmath>
#include <deque>
#include <future>

#include <QCoreApplication>
#include <QDir>
#include <QMessageLogger>
#include <QSettings>
#include <QThread>

#include <opencv2/imgcodecs.hpp>

#include "app/Worker.h"
#include "detection/ArucoDetection.h"
#include "detection/CharucoDetection.h"
#include "detection/CheckerboardDetection.h"
#include "detection/CheckerboardMarker.h"
#include "detection/PointConfiguration.h"
#include "detection/SubpixelRefinement.h"
#include "detection/TagGrid.h"
#include "detection/circles/CircleGrid.h"
#include "model/NameTables.h"

using namespace libQuorvel;

namespace {

constexpr double kDefaultRelMarkerSize = 7.0 / 9.0;
constexpr double kDefaultRelWinSize = 0.1;
constexpr double kDefaultTagSpacing = 0.3;
constexpr double kCheckerboardWindowFactor = 0.25;
constexpr double kTagGridWindowFactor = 0.4;
constexpr double kMarkerWindowFactor = 0.15;
constexpr std::size_t kMinFeatures = 4;


QMessageLogger logger() { return QMessageLogger(); }

// The log lines of one image. Images may be detected on pool threads; their
// lines are written on the worker thread, in image order, with the image's
// result.
class ImageLog {
 public:
  // Items streamed one by one (a blank between items, texts quoted).
  template <typename... Items>
  void items(QtMsgType type, const Items&... values) {
    QString text;
    {
      QDebug stream(&text);
      (stream << ... << values);
    }
    if (text.endsWith(' ')) text.chop(1);
    lines_.push_back({type, text});
  }
  // One formatted text, written as it is.
  void plain(QtMsgType type, const QString& text) { lines_.push_back({type, text}); }

  void flush() const {
    for (const auto& [type, text] : lines_) {
      switch (type) {
        case QtInfoMsg: logger().info().noquote() << text; break;
        case QtWarningMsg: logger().warning().noquote() << text; break;
        default: logger().critical().noquote() << text; break;
      }
    }
  }

 private:
  std::vector<std::pair<QtMsgType, QString>> lines_;
};

bool isArucoType(const QString& type) { return type == "AruCo Targets" || type == "AruCo Markers"; }

// The object points of the target, built once per job; empty for a type the
// job does not know.
std::vector<Point3> buildObjectPoints(const QString& type, std::uint64_t rows, std::uint64_t columns,
                                      double spacing, const OptionalSettings& options) {
  std::vector<Point3> points;
  if (type.contains("Checkerboard") || type == "ChAruCo" || type == "Symmetric Circles") {
    for (std::uint64_t i = 0; i < rows; ++i) {
      for (std::uint64_t j = 0; j < columns; ++j) points.push_back({j * spacing, i * spacing, 0.0});
    }
  } else if (type == "Kalibr") {
    const double tagSpacing = optionDouble(options, "tagSpacing", kDefaultTagSpacing);
    logger().info() << "Kalibr target detection. tagSize: " << spacing << " tagSpacing: " << tagSpacing;
    const double pitch = (1.0 + tagSpacing) * spacing;
    for (std::uint64_t i = 0; i < 2 * rows; ++i) {
      for (std::uint64_t j = 0; j < 2 * columns; ++j) {
        points.push_back({(j / 2) * pitch + (j % 2) * spacing, (i / 2) * pitch + (i % 2) * spacing, 0.0});
      }
    }
  } else if (type == "Asymmetric Circles") {
    const double d = spacing / std::sqrt(2.0);
    for (std::uint64_t i = 0; i < rows; ++i) {
      for (std::uint64_t j = 0; j < columns; ++j) {
        points.push_back({i * d, (2 * j + (i % 2)) * d, 0.0});
      }
    }
  } else if (isArucoType(type)) {
    points = {{0, 0, 0}, {spacing, 0, 0}, {spacing, spacing, 0}, {0, spacing, 0}};
  }
  return points;
}

// The method of a stored name; an unknown name means no refinement.
SubpixelMethod subpixelMethodOf(const std::string& name) {
  for (const auto& [method, text] : SubpixelMethodNames) {
    if (text == name) return method;
  }
  return SubpixelMethod::None;
}

bool readGrey(const QString& path, GreyImage& image) {
  cv::Mat grey;
  try {
    grey = cv::imread(path.toStdString(), cv::IMREAD_GRAYSCALE | cv::IMREAD_IGNORE_ORIENTATION);
  } catch (const cv::Exception&) {
    return false;
  }
  if (grey.empty()) return false;
  if (grey.depth() != CV_8U) grey.convertTo(grey, CV_8U);
  image = GreyImage(grey.cols, grey.rows);
  for (int y = 0; y < grey.rows; ++y) {
    const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
    std::copy(row, row + grey.cols, image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * grey.cols);
  }
  return true;
}

// Target points of the detected ids; false when an id names no object point.
bool targetPointsOf(const std::vector<Point3>& objectPoints, const IdList& ids, std::vector<Point3>& out) {
  out.clear();
  out.reserve(ids.size());
  for (std::uint64_t id : ids) {
    if (id >= objectPoints.size()) return false;
    out.push_back(objectPoints[id]);
  }
  return true;
}

// A board detection is kept when it has enough features, every id names an
// object point and the target points fix a unique homography.
bool acceptBoard(const std::vector<Point3>& objectPoints, const PointList& points, const IdList& ids,
                 std::vector<Point3>& targetPoints) {
  if (points.size() < kMinFeatures || points.size() != ids.size()) return false;
  if (!targetPointsOf(objectPoints, ids, targetPoints)) return false;
  std::vector<Point2> plane;
  plane.reserve(targetPoints.size());
  for (const Point3& p : targetPoints) plane.push_back({p.x, p.y});
  return hasUniqueHomography(plane, plane);
}

Detection makeDetection(const PointList& points, const IdList& ids, std::uint64_t targetId) {
  Detection detection;
  detection.targetId = targetId;
  detection.featurePoints.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    detection.featurePoints.push_back({points[i], ids.empty() ? i : ids[i]});
  }
  return detection;
}

IdList sequentialIds(std::size_t count) {
  IdList ids(count);
  for (std::size_t i = 0; i < count; ++i) ids[i] = i;
  return ids;
}

std::vector<Detection> detectInImage(const QString& path, const std::vector<Point3>& objectPoints,
                                     const OptionalSettings& options, ImageLog& log) {
  std::vector<Detection> detections;
  GreyImage image;
  if (!readGrey(path, image)) {
    log.items(QtWarningMsg, "Could not read image file ", path);
    return detections;
  }

  const QSettings settings;
  const QString type = settings.value("detectFeatures/type").toString();
  const GridSize grid{settings.value("detectFeatures/rows").toULongLong(),
                      settings.value("detectFeatures/columns").toULongLong()};
  const MarkerDictionary dictionary = enumeratorOf(
      DictionaryNames, settings.value("detectFeatures/dictionary").toString().toStdString());
  const SubpixelMethod method =
      subpixelMethodOf(settings.value("detectFeatures/subpixelMethod").toString().toStdString());
  const bool perspectiveCorrection =
      settings.value("detectFeatures/perspectiveBiasCorrection", false).toBool();
  const std::vector<int> startIds =
      parseStartIds(settings.value("detectFeatures/startId", "0").toString());
  const QString nativePath = QDir::toNativeSeparators(path);

  try {
    if (type == "Checkerboard") {
      PointList points;
      if (detectCheckerboard(image, grid, points) && points.size() <= objectPoints.size()) {
        const IdList ids = sequentialIds(points.size());
        std::vector<Point3> targetPoints;
        targetPointsOf(objectPoints, ids, targetPoints);
        refineFeatures(image, method, targetPoints, points, kCheckerboardWindowFactor);
        detections.push_back(makeDetection(points, ids, 0));
      } else {
        log.plain(QtWarningMsg, "Could not detect checkerboard in " + path);
      }
    } else if (type == "Checkerboard Marker") {
      const int markerRow = optionInt(options, "markerRow", static_cast<int>((grid.rows + 1) / 2));
      const int markerColumn =
          optionInt(options, "markerColumn", static_cast<int>((grid.columns + 1) / 2));
      PointList points;
      IdList ids;
      std::vector<Point3> targetPoints;
      if (detectCheckerboardMarker(image, grid, markerRow, markerColumn, points, ids) &&
          acceptBoard(objectPoints, points, ids, targetPoints)) {
        refineFeatures(image, method, targetPoints, points, kCheckerboardWindowFactor);
        detections.push_back(makeDetection(points, ids, 0));
      } else {
        log.plain(QtWarningMsg, "Could not detect checkerboard in " + path);
      }
    } else if (type.contains("ChAruCo")) {
      const double relMarkerSize = optionDouble(options, "relMarkerSize", kDefaultRelMarkerSize);
      const double relWinSize = optionDouble(options, "relWinSize", kDefaultRelWinSize);
      for (std::size_t k = 0; k < startIds.size(); ++k) {
        PointList points;
        IdList ids;
        std::vector<Point3> targetPoints;
        if (!detectCharucoBoard(image, grid, points, ids, dictionary, startIds[k], relMarkerSize, options) ||
            !acceptBoard(objectPoints, points, ids, targetPoints)) {
          continue;
        }
        refineFeatures(image, method, targetPoints, points, relWinSize);
        detections.push_back(makeDetection(points, ids, k));
      }
      if (detections.empty()) {
        log.plain(QtInfoMsg, "Could not detect ChAruCo board in " + nativePath);
      }
    } else if (type == "Kalibr") {
      const int stride = optionInt(options, "tagIdStride", 0);
      const int minTags = optionInt(options, "minTags", 4);
      const bool checkEdges = optionInt(options, "checkTagEdges", 0) != 0;
      for (std::size_t k = 0; k < startIds.size(); ++k) {
        PointList points;
        IdList ids;
        std::vector<Point3> targetPoints;
        if (!detectTagGrid(image, grid, points, ids, startIds[k], stride, minTags, checkEdges) ||
            !acceptBoard(objectPoints, points, ids, targetPoints)) {
          continue;
        }
        refineFeatures(image, method, targetPoints, points, kTagGridWindowFactor);
        detections.push_back(makeDetection(points, ids, k));
      }
      if (detections.empty()) {
        log.plain(QtInfoMsg, "Could not detect Kalibr board in " + nativePath);
      }
    } else if (type == "Symmetric Circles" || type == "Asymmetric Circles") {
      const bool symmetric = type == "Symmetric Circles";
      PointList points;
      std::vector<double> radii;
      const bool found = symmetric ? detectSymmetricCircles(image, grid, 0, points, radii)
                                   : detectAsymmetricCircles(image, grid, 0, points, radii);
      if (found && points.size() <= objectPoints.size()) {
        if (method == SubpixelMethod::EllipseFit) {
          const std::vector<Point3> targetPoints(objectPoints.begin(),
                                                 objectPoints.begin() + points.size());
          refineCircleCentersEllipse(image, targetPoints, points, radii, perspectiveCorrection);
        }
        detections.push_back(makeDetection(points, {}, 0));
      } else {
        log.plain(QtInfoMsg, (symmetric ? "Could not detect symmetric circles grid in "
                                        : "Could not detect asymmetric circles grid in ") +
                                  nativePath);
      }
    } else if (isArucoType(type)) {
      MarkerList markers;
      IdList markerIds;
      const bool found = type == "AruCo Targets"
                             ? detectArucoTargets(image, dictionary, options, markers, markerIds)
                             : detectArucoMarkers(image, dictionary, options, markers, markerIds);
      if (found) {
        for (std::size_t m = 0; m < markers.size() && m < markerIds.size(); ++m) {
          PointList corners = markers[m];
          refineFeatures(image, method, objectPoints, corners, kMarkerWindowFactor);
          detections.push_back(makeDetection(corners, sequentialIds(corners.size()), markerIds[m]));
        }
      } else {
        log.plain(QtInfoMsg, (type == "AruCo Targets" ? "Could not detect AruCo targets in "
                                                      : "Could not detect AruCo markers in ") +
                                  nativePath);
      }
    } else {
      log.items(QtCriticalMsg, "Invalid feature type.");
    }
  } catch (const std::exception& e) {
    // A library error inside one image must not end the job or the program.
    log.items(QtWarningMsg, "Feature detection failed in", path, e.what());
    detections.clear();
  }

  if (options.count("maxRadius")) {
    const double maxRadius = optionDouble(options, "maxRadius", 0.0);
    const Point2 centre{(image.size.width - 1) / 2.0, (image.size.height - 1) / 2.0};
    for (Detection& detection : detections) {
      auto& features = detection.featurePoints;
      features.erase(std::remove_if(features.begin(), features.end(),
                                    [&](const FeaturePoint& f) {
                                      return std::hypot(f.point.x - centre.x, f.point.y - centre.y) >
                                             maxRadius;
                                    }),
                     features.end());
    }
  }
  return detections;
}

}  // namespace

std::vector<Detection> Worker::detectFeaturesInImage(const QString& path,
                                                     const std::vector<Point3>& objectPoints,
                                                     const OptionalSettings& options) const {
  ImageLog log;
  std::vector<Detection> detections = detectInImage(path, objectPoints, options, log);
  log.flush();
  return detections;
}

void Worker::runDetection(const std::vector<std::vector<FileInfo>>& fileInfo) {
  if (fileInfo.empty()) {
    // The window waits for the end of every run it starts.
    emit detectionDone();
    return;
  }

  const QSettings settings;
  const QString type = settings.value("detectFeatures/type").toString();
  const std::uint64_t columns = settings.value("detectFeatures/columns").toULongLong();
  const std::uint64_t rows = settings.value("detectFeatures/rows").toULongLong();
  const double spacing = settings.value("detectFeatures/featureSpacing").toDouble();
  const OptionalSettings options =
      parseOptionalSettings(settings.value("detectFeatures/optionalSettings").toString());
  const bool aruco = isArucoType(type);
  const int refIdx = optionInt(options, "refIdx", aruco ? 3 : static_cast<int>(columns) - 1);

  const std::vector<Point3> objectPoints = buildObjectPoints(type, rows, columns, spacing, options);
  if (objectPoints.empty()) {
    logger().critical() << "Could not recognize target type.";
    emit detectionDone();
    return;
  }

  Target definition;
  definition.objectPoints = objectPoints;
  definition.refIdx = refIdx;
  std::vector<Target> targets;
  std::vector<std::uint64_t> markerIds;  // distinct marker ids, in order of appearance

  const std::size_t poses = fileInfo.size();
  logger().info() << "Starting feature detection in "
                  << static_cast<unsigned long long>(poses * fileInfo[0].size()) << " images.";

  // Images are detected ahead on a small pool while results are emitted
  // strictly in image order from this thread; only this thread looks at the
  // cancel flag.
  struct Item {
    std::size_t pose, camera;
    QString path;
  };
  std::vector<Item> items;
  for (std::size_t p = 0; p < poses; ++p) {
    for (std::size_t c = 0; c < fileInfo[p].size(); ++c) {
      items.push_back({p, c, QString::fromStdString(fileInfo[p][c].filePath)});
    }
  }
  struct Outcome {
    std::vector<Detection> detections;
    ImageLog log;
  };
  const std::size_t window = static_cast<std::size_t>(std::clamp(QThread::idealThreadCount(), 1, std::max(1, maxImagesInFlight_)));
  std::deque<std::future<Outcome>> inFlight;
  std::size_t submitted = 0;
  const auto submit = [&] {
    while (submitted < items.size() && inFlight.size() < window) {
      const QString path = items[submitted++].path;
      inFlight.push_back(std::async(std::launch::async, [path, &objectPoints, &options] {
        Outcome outcome;
        outcome.detections = detectInImage(path, objectPoints, options, outcome.log);
        return outcome;
      }));
    }
  };

  for (std::size_t i = 0; i < items.size(); ++i) {
    submit();
    Outcome outcome = inFlight.front().get();
    inFlight.pop_front();
    outcome.log.flush();
    const Item& item = items[i];
    for (Detection& detection : outcome.detections) {
      detection.cameraId = item.camera;
      detection.poseId = item.pose;
      if (aruco) {
        auto it = std::find(markerIds.begin(), markerIds.end(), detection.targetId);
        if (it == markerIds.end()) {
          markerIds.push_back(detection.targetId);
          targets.push_back(definition);
          it = markerIds.end() - 1;
        }
        detection.targetId = static_cast<std::uint64_t>(it - markerIds.begin());
      } else {
        while (targets.size() < detection.targetId + 1) targets.push_back(definition);
      }
    }
    const int percent = static_cast<int>(100 * (item.pose + 1) / poses);
    emit newDetectionResult(outcome.detections, item.path, percent);
    if (cancelRequested()) {
      // Images already started finish on their own; their results are dropped.
      for (auto& pending : inFlight) pending.wait();
      emit newTargetDefinitions(targets);
      logger().info() << "Feature detection canceled.";
      emit detectionDone();
      cancelFlag_ = false;
      return;
    }
  }
  logger().info() << "Feature detection done.";
  emit newTargetDefinitions(targets);
  emit detectionDone();
}
