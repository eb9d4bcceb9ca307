// The worker's two map exports: per camera the lens-distortion maps with the
// pinhole matrix of the undistorted image, or the unprojection maps. The
// maps come from the camera models (rows in parallel) and several files are
// written at once; every file is written beside its final name and replaces
// it only when complete, every write is checked, and "Done." means that
// every file reached the disk.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QByteArray>
#include <QString>
#include <QTemporaryFile>
#include <QtDebug>

#include <opencv2/core.hpp>

#include "app/WholeFile.h"
#include "app/Worker.h"
#include "model/CameraModelBase.h"
#include "model/Geometry.h"
#include "model/LensMaps.h"
#include "model/MemoryBudget.h"

using namespace libQuorvel;

namespace {

// Counts the files of one export and reports each failure as it happens.
class ExportTally {
 public:
  void announce(const QString& path) const { qInfo().noquote() << "Writing " + path; }

  void record(const QString& path, const QString& error) {
    ++files_;
    if (error.isEmpty()) return;
    ++failures_;
    qWarning().noquote() << "Could not write " + path + ": " + error;
  }

  // A camera whose files cannot be made at all still counts them as failed.
  void skipCamera(int camera, int files, const QString& reason) {
    files_ += files;
    failures_ += files;
    qWarning().noquote()
        << QString("Camera %1: %2; its maps are not written.").arg(camera).arg(reason);
  }

  void finish() const {
    if (failures_ == 0) {
      qInfo().noquote() << "Done.";
    } else {
      qWarning().noquote() << QString("Map export incomplete: %1 of %2 files could not be written.")
                                  .arg(failures_)
                                  .arg(files_);
    }
  }

 private:
  int files_ = 0;
  int failures_ = 0;
};

// The pinhole matrix under the name "K" as OpenCV persistence JSON, written
// through a temporary file that replaces path once complete. Empty on success,
// else why it failed.
QString writePinholeMatrix(const PinholeMatrix& K, const QString& path) {
  std::string text;
  try {
    cv::FileStorage storage(
        ".json", cv::FileStorage::WRITE | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_JSON);
    cv::Mat matrix(3, 3, CV_64F);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) matrix.at<double>(r, c) = K(r, c);
    storage << "K" << matrix;
    text = storage.releaseAndGetString();
  } catch (const cv::Exception& e) {
    return QString::fromStdString(e.what());
  }
  return writeWholeFile(path, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

// A one-channel float map as OpenEXR. The codec writes into a temporary file
// beside path whose name keeps the ".exr" ending (the codec picks its format
// by it), which then replaces path.
QString writeMapFile(const Image<float>& map, const QString& path) {
  const QFileInfo target(path);
  QTemporaryFile temporary(target.absolutePath() + "/." + target.completeBaseName() +
                           ".saving-XXXXXX." + target.suffix());
  if (!temporary.open()) return "could not create a file in " + target.absolutePath();
  temporary.close();
  if (!writeFloatImage(map, QFile::encodeName(temporary.fileName()).toStdString()))
    return "the image codec could not write the map";
  // A temporary file is private to its owner; the maps are ordinary files.
  QFile::setPermissions(temporary.fileName(),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  std::error_code error;
  std::filesystem::rename(QFile::encodeName(temporary.fileName()).toStdString(),
                          QFile::encodeName(path).toStdString(), error);
  if (error) return QString::fromStdString(error.message());
  temporary.setAutoRemove(false);
  return {};
}

QString filePath(const QString& folder, const char* pattern, int camera) {
  return folder + QString(pattern).arg(camera);
}

// Files written at once. Writing OpenEXR costs far more than computing a map
// and runs on one core per file, so several files go out together; the bound
// keeps the maps held in memory to a few.
int maxWritesInFlight() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 2u, 8u));
}

// Starts the writes of an export in file order and records their outcomes in
// the same order, so the log reads the same whatever finishes first.
class FileWriter {
 public:
  explicit FileWriter(ExportTally& tally) : tally_(tally) {}
  ~FileWriter() { finishAll(); }

  void writeMap(std::shared_ptr<const Image<float>> map, const QString& path) {
    start(path, [map = std::move(map), path] { return writeMapFile(*map, path); });
  }

  void writeMatrix(const PinholeMatrix& K, const QString& path) {
    start(path, [K, path] { return writePinholeMatrix(K, path); });
  }

  void finishAll() {
    while (!pending_.empty()) finishOldest();
  }

 private:
  struct Pending {
    QString path;
    std::future<QString> error;
  };

  void start(const QString& path, std::function<QString()> write) {
    while (static_cast<int>(pending_.size()) >= maxWritesInFlight()) finishOldest();
    tally_.announce(path);
    pending_.push_back({path, std::async(std::launch::async, std::move(write))});
  }

  void finishOldest() {
    Pending oldest = std::move(pending_.front());
    pending_.pop_front();
    tally_.record(oldest.path, oldest.error.get());
  }

  ExportTally& tally_;
  std::deque<Pending> pending_;
};

// Bytes per pixel of one camera's two maps, held while their files are
// written, and the image codec's copy of the one it writes.
constexpr std::uint64_t kMapBytesPerPixel = 12;

// Empty when the two maps of the camera can be held, else why not. Waits for
// the files still being written (whose maps it frees) before it refuses.
QString mapsShortfall(const CameraModelBase& model, FileWriter& writer) {
  const ImageSize& size = model.imageSize;
  const std::uint64_t cells = isValidImageSize(size) ? static_cast<std::uint64_t>(size.width) *
                                                           static_cast<std::uint64_t>(size.height)
                                                     : 0;
  if (cells > kMaxMapCells) {
    return QString("its %1 x %2 pixels exceed the %3 cells a map may have")
        .arg(size.width)
        .arg(size.height)
        .arg(kMaxMapCells);
  }
  const std::string what =
      "the maps of " + std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels";
  const std::uint64_t bytes = bytesFor(cells, kMapBytesPerPixel);
  if (memoryShortfall(what, bytes).empty()) return {};
  writer.finishAll();
  QString shortfall = QString::fromStdString(memoryShortfall(what, bytes));
  if (shortfall.endsWith('.')) shortfall.chop(1);  // the log line goes on after it
  return shortfall;
}

void exportDistortionMapFiles(const std::vector<Camera>& cameras, const QString& folder) {
  ExportTally tally;
  {
    FileWriter writer(tally);
    for (int i = 0; i < static_cast<int>(cameras.size()); ++i) {
      if (!cameras[i].model) {
        writer.finishAll();
        tally.skipCamera(i, 3, "no camera model");
        continue;
      }
      const QString shortfall = mapsShortfall(*cameras[i].model, writer);
      if (!shortfall.isEmpty()) {
        tally.skipCamera(i, 3, shortfall);
        continue;
      }
      auto mapU = std::make_shared<Image<float>>();
      auto mapV = std::make_shared<Image<float>>();
      PinholeMatrix K = PinholeMatrix::Zero();
      cameras[i].model->computeUndistortMaps(*mapU, *mapV, K);
      writer.writeMatrix(K, filePath(folder, "/camera_%1_K.json", i));
      writer.writeMap(std::move(mapU), filePath(folder, "/camera_%1_mapU.exr", i));
      writer.writeMap(std::move(mapV), filePath(folder, "/camera_%1_mapV.exr", i));
    }
  }
  tally.finish();
}

void exportUnprojectionMapFiles(const std::vector<Camera>& cameras, const QString& folder) {
  ExportTally tally;
  {
    FileWriter writer(tally);
    for (int i = 0; i < static_cast<int>(cameras.size()); ++i) {
      if (!cameras[i].model) {
        writer.finishAll();
        tally.skipCamera(i, 2, "no camera model");
        continue;
      }
      const QString shortfall = mapsShortfall(*cameras[i].model, writer);
      if (!shortfall.isEmpty()) {
        tally.skipCamera(i, 2, shortfall);
        continue;
      }
      auto mapX = std::make_shared<Image<float>>();
      auto mapY = std::make_shared<Image<float>>();
      cameras[i].model->computeUnprojectionMaps(*mapX, *mapY);
      writer.writeMap(std::move(mapX), filePath(folder, "/camera_%1_mapX.exr", i));
      writer.writeMap(std::move(mapY), filePath(folder, "/camera_%1_mapY.exr", i));
    }
  }
  tally.finish();
}

}  // namespace

void Worker::exportDistortionMaps(std::vector<Camera> cameras, QString path) {
  auto job = [cameras = std::move(cameras), path] { exportDistortionMapFiles(cameras, path); };
  if (deferIfBusy(job)) return;
  runJob(job);
}

void Worker::exportUnprojectionMaps(std::vector<Camera> cameras, QString path) {
  auto job = [cameras = std::move(cameras), path] { exportUnprojectionMapFiles(cameras, path); };
  if (deferIfBusy(job)) return;
  runJob(job);
}
