// The feature detection job of the worker: reads the target description from
// the settings, runs the detector of the target type on every image and
// reports the detections image by image.
#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageLogger>
#include <QSettings>
#include <QThread>

#include "app/DetectionSettings.h"
#include "app/LookAheadPool.h"
#include "app/Worker.h"
#include "detection/DetectionLimits.h"
#include "detection/ImageFileHeader.h"
#include "detection/TargetDetectors.h"
#include "model/NameTables.h"

using namespace libQuorvel;

namespace {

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
        case QtInfoMsg:
          logger().info().noquote() << text;
          break;
        case QtWarningMsg:
          logger().warning().noquote() << text;
          break;
        default:
          logger().critical().noquote() << text;
          break;
      }
    }
  }

 private:
  std::vector<std::pair<QtMsgType, QString>> lines_;
};

// The size an image file says it has, without decoding it; 0 x 0 when the
// header cannot be read.
ImageSize imageFileSize(const QString& path) {
  const ImageFileHeader header = readImageFileHeader(QFile::encodeName(path).toStdString());
  return header.readable ? header.size : ImageSize{};
}

// An image the window refused when the images were set (unreadable, or of
// another size than its camera's first readable image): it comes marked
// failed and excluded, the one state a detection never starts an image in
// otherwise, since the window resets every other status first.
bool isRefusedImage(const FileInfo& info) {
  return info.status == FileStatus::NoDetection && !info.included;
}

// The size of each camera's images: that of its first readable image, in
// pose order; 0 x 0 for a camera none of whose images can be read.
std::vector<ImageSize> cameraImageSizes(const std::vector<std::vector<FileInfo>>& fileInfo) {
  std::vector<ImageSize> sizes(fileInfo.empty() ? 0 : fileInfo.front().size());
  for (std::size_t c = 0; c < sizes.size(); ++c) {
    for (const std::vector<FileInfo>& pose : fileInfo) {
      if (c >= pose.size()) continue;
      const ImageSize size = imageFileSize(QString::fromStdString(pose[c].filePath));
      if (size.width <= 0) continue;
      sizes[c] = size;
      break;
    }
  }
  return sizes;
}

// The grid check of the settings' target type in one context; empty for a
// type text without a detector (the per-image step reports it).
std::string gridRefusal(const QString& type, const GridSize& grid, const GridContext& context) {
  const TargetDetector* detector = targetDetectorFor(type.toStdString());
  return detector ? gridSizeRefusal(detector->type, grid, context) : std::string();
}

// memory: what the detectors may take for one image, in bytes (0: unknown).
std::vector<Detection> detectInImage(const QString& path, const std::vector<Point3>& objectPoints,
                                     const OptionalSettings& options, std::uint64_t memory,
                                     ImageLog& log) {
  std::vector<Detection> detections;
  const DetectionJobSettings settings = readDetectionJobSettings(QSettings());
  const QString& type = settings.type;
  const GridSize grid{settings.rows, settings.columns};

  // Nothing is decoded before the header has given the size: a file without
  // one (a FIFO or a device among them, which a read would wait on for good)
  // counts as unreadable, and an image too large for the detectors or for
  // the memory there is, is refused.
  const auto sizeRefusal = [memory](const ImageSize& size) {
    const std::string refusal = imageSizeRefusal(size);
    return refusal.empty() ? imageMemoryRefusal(size, memory) : refusal;
  };
  const ImageSize headerSize = imageFileSize(path);
  if (headerSize.width <= 0) {
    log.items(QtWarningMsg, "Could not read image file ", path);
    return detections;
  }
  if (!sizeRefusal(headerSize).empty()) {
    log.plain(QtWarningMsg, QString::fromStdString(sizeRefusal(headerSize)) +
                                " Skipped: " + QDir::toNativeSeparators(path));
    return detections;
  }
  GreyImage image;
  if (!readGreyImage(path.toStdString(), image)) {
    log.items(QtWarningMsg, "Could not read image file ", path);
    return detections;
  }
  DetectionInputs inputs;
  inputs.grid = grid;
  inputs.dictionary = enumeratorOf(DictionaryNames, settings.dictionary.toStdString());
  inputs.method = subpixelMethodOf(settings.subpixelMethod.toStdString());
  inputs.perspectiveBiasCorrection = settings.perspectiveBiasCorrection;
  inputs.startIds = settings.startIds;
  inputs.options = options;

  // The job checked the grid against the dictionary for every start id; what
  // is left is whether this image can show it.
  std::string refusal = sizeRefusal(image.size);
  if (refusal.empty()) {
    refusal = gridRefusal(type, grid,
                          {inputs.dictionary, inputs.startIds.empty() ? 0 : inputs.startIds.front(),
                           optionInt(options, "tagIdStride", 0), image.size});
  }
  if (!refusal.empty()) {
    log.plain(QtWarningMsg,
              QString::fromStdString(refusal) + " Skipped: " + QDir::toNativeSeparators(path));
    return detections;
  }

  std::string foundGridRefusal;
  inputs.refusal = &foundGridRefusal;
  try {
    const TargetDetector* detector = targetDetectorFor(type.toStdString());
    if (!detector) {
      log.items(QtCriticalMsg, "Invalid feature type.");
    } else if (!detector->detect(image, objectPoints, inputs, detections)) {
      const DetectionFailureMessage& failure = detector->failure;
      const QtMsgType level =
          failure.level == DetectionFailureMessage::Level::Warning ? QtWarningMsg : QtInfoMsg;
      log.plain(level, failure.text + (failure.nativePath ? QDir::toNativeSeparators(path) : path));
      // A grid of the size asked for that is not the board: most likely the
      // size is wrong, which the user can mend.
      if (!foundGridRefusal.empty()) log.plain(level, QString::fromStdString(foundGridRefusal));
    }
  } catch (const std::exception& e) {
    // A library error inside one image must not end the job or the program.
    log.items(QtWarningMsg, "Feature detection failed in", path, e.what());
    detections.clear();
  }

  if (options.count("maxRadius")) {
    dropFeaturesBeyondRadius(detections, image.size, optionDouble(options, "maxRadius", 0.0));
  }
  return detections;
}

// What the job detects: the settings' option lines, whether the targets are
// ArUco markers, and the definition each target found gets (its points and
// reference index).
struct JobTarget {
  OptionalSettings options;
  bool aruco = false;
  Target definition;
};

// Reads the target of the settings into target. False, with the refusal
// logged, for a grid no detector can take (for every start id, in the
// largest image the memory holds) or a type without target points.
bool readJobTarget(std::uint64_t memory, JobTarget& target) {
  const DetectionJobSettings settings = readDetectionJobSettings(QSettings());
  const QString& type = settings.type;
  const std::uint64_t columns = settings.columns, rows = settings.rows;
  const double spacing = settings.featureSpacing;
  const OptionalSettings options = parseOptionalSettings(settings.optionalSettings);
  const bool aruco = isArucoType(type.toStdString());
  const int refIdx = optionInt(options, "refIdx", aruco ? 3 : static_cast<int>(columns) - 1);

  if (type == "Kalibr") {
    logger().info() << "Kalibr target detection. tagSize: " << spacing
                    << " tagSpacing: " << kalibrTagSpacing(options);
  }
  // A grid no detector can take is refused before its target points are
  // made.
  const MarkerDictionary dictionary =
      enumeratorOf(DictionaryNames, settings.dictionary.toStdString());
  for (const int startId : settings.startIds) {
    const std::string refusal = gridRefusal(
        type, {rows, columns},
        {dictionary, startId, optionInt(options, "tagIdStride", 0), largestDetectionImage(memory)});
    if (!refusal.empty()) {
      logger().critical().noquote() << QString::fromStdString(refusal);
      return false;
    }
  }
  target.definition.objectPoints =
      targetObjectPoints(type.toStdString(), rows, columns, spacing, options);
  if (target.definition.objectPoints.empty()) {
    logger().critical() << "Could not recognize target type.";
    return false;
  }
  target.definition.refIdx = refIdx;
  target.options = options;
  target.aruco = aruco;
  return true;
}

// The targets of a run, each a copy of the definition. With ArUco markers
// there is one per distinct marker id, numbered in order of appearance;
// otherwise one per target index up to the largest seen.
class TargetNumbering {
 public:
  TargetNumbering(const Target& definition, bool byMarkerId)
      : definition_(definition), byMarkerId_(byMarkerId) {}

  // Gives the detection the index of its target, adding the targets it needs.
  void number(Detection& detection) {
    if (byMarkerId_) {
      auto it = std::find(markerIds_.begin(), markerIds_.end(), detection.targetId);
      if (it == markerIds_.end()) {
        markerIds_.push_back(detection.targetId);
        targets_.push_back(definition_);
        it = markerIds_.end() - 1;
      }
      detection.targetId = static_cast<std::uint64_t>(it - markerIds_.begin());
    } else {
      while (targets_.size() < detection.targetId + 1) targets_.push_back(definition_);
    }
  }

  const std::vector<Target>& targets() const { return targets_; }

 private:
  Target definition_;
  bool byMarkerId_;
  std::vector<Target> targets_;
  std::vector<std::uint64_t> markerIds_;  // distinct marker ids, in order of appearance
};

// One image of the run, in pose-major order.
struct ImageItem {
  std::size_t pose, camera;
  QString path;
  bool refused;
};

std::vector<ImageItem> imageItems(const std::vector<std::vector<FileInfo>>& fileInfo) {
  std::vector<ImageItem> items;
  for (std::size_t p = 0; p < fileInfo.size(); ++p) {
    for (std::size_t c = 0; c < fileInfo[p].size(); ++c) {
      const FileInfo& info = fileInfo[p][c];
      items.push_back({p, c, QString::fromStdString(info.filePath), isRefusedImage(info)});
    }
  }
  return items;
}

// The memory one image takes at the detectors' peak: that of the largest
// image of the cameras. As many images at once as fit into the memory there
// is; an image that does not fit even alone is refused by itself.
std::uint64_t perImageMemory(const std::vector<ImageSize>& cameraSizes) {
  std::uint64_t perImage = 0;
  for (const ImageSize& size : cameraSizes)
    perImage = std::max(perImage, detectionMemoryEstimate(size));
  return perImage;
}

// The detections of one image and its log lines, written when the result is
// emitted.
struct ImageOutcome {
  std::vector<Detection> detections;
  ImageLog log;
};

ImageOutcome detectItem(const ImageItem& item, const std::vector<Point3>& objectPoints,
                        const OptionalSettings& options, std::uint64_t memory) {
  ImageOutcome outcome;
  if (item.refused) {
    outcome.log.items(QtInfoMsg, "Image file ", item.path,
                      " is not used (unreadable, or of another size than the camera's "
                      "images). Skipped.");
  } else {
    outcome.detections = detectInImage(item.path, objectPoints, options, memory, outcome.log);
  }
  return outcome;
}

}  // namespace

std::vector<Detection> Worker::detectFeaturesInImage(const QString& path,
                                                     const std::vector<Point3>& objectPoints,
                                                     const OptionalSettings& options) const {
  ImageLog log;
  std::vector<Detection> detections =
      detectInImage(path, objectPoints, options, detectionMemory(), log);
  log.flush();
  return detections;
}

std::uint64_t Worker::detectionMemory() const {
  return detectionMemoryLimit_ > 0 ? detectionMemoryLimit_ : detectionMemoryAvailable();
}

void Worker::runDetection(const std::vector<std::vector<FileInfo>>& fileInfo) {
  if (fileInfo.empty()) {
    // The window waits for the end of every run it starts.
    emit detectionDone();
    return;
  }

  const std::uint64_t memory = detectionMemory();
  JobTarget target;
  if (!readJobTarget(memory, target)) {
    emit detectionDone();
    return;
  }
  TargetNumbering numbering(target.definition, target.aruco);

  const std::size_t poses = fileInfo.size();
  logger().info() << "Starting feature detection in "
                  << static_cast<unsigned long long>(poses * fileInfo[0].size()) << " images.";

  // Images are detected ahead on a small pool while results are emitted
  // strictly in image order from this thread; only this thread looks at the
  // cancel flag.
  const std::vector<ImageItem> items = imageItems(fileInfo);
  const std::size_t window = imagesInFlight(QThread::idealThreadCount(), maxImagesInFlight_, memory,
                                            perImageMemory(cameraImageSizes(fileInfo)));
  const std::vector<Point3>& objectPoints = target.definition.objectPoints;
  const OptionalSettings& options = target.options;
  LookAheadPool<ImageOutcome> pool(items.size(), window, [&](std::size_t i) {
    return detectItem(items[i], objectPoints, options, memory);
  });

  for (const ImageItem& item : items) {
    ImageOutcome outcome = pool.next();
    outcome.log.flush();
    for (Detection& detection : outcome.detections) {
      detection.cameraId = item.camera;
      detection.poseId = item.pose;
      numbering.number(detection);
    }
    const int percent = static_cast<int>(100 * (item.pose + 1) / poses);
    emit newDetectionResult(outcome.detections, item.path, percent);
    if (cancelRequested()) {
      // Images already started finish on their own; their results are dropped.
      pool.waitForStarted();
      emit newTargetDefinitions(numbering.targets());
      logger().info() << "Feature detection canceled.";
      emit detectionDone();
      cancelFlag_ = false;
      return;
    }
  }
  logger().info() << "Feature detection done.";
  emit newTargetDefinitions(numbering.targets());
  emit detectionDone();
}
