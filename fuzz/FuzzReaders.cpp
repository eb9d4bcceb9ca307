// libFuzzer targets for the readers of the files a user may be handed: the
// project file, the calibration-parameters file and one camera-model record.
// A read may fail, but never crash, leak an exception or change what it was
// given to fill; a read that succeeds writes back a document that reads again
// to the same text.
#include "model/Json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "model/JsonNumbers.h"
#include "model/ProjectFile.h"
#include "model/Serialization.h"

using namespace libQuorvel;

namespace {

[[noreturn]] void fault(const char* what) {
  std::cerr << "fuzz: " << what << std::endl;
  std::abort();
}

std::string projectText(const FileLists& files, const std::vector<Detection>& detections,
                        const std::vector<DetectionResiduals>& residuals,
                        const Calibration& calibration, const std::vector<Target>& targets) {
  std::ostringstream out;
  if (!writeProject(out, files, detections, residuals, calibration, CovarianceResult{}, targets)
           .ok) {
    fault("a project that was read cannot be written");
  }
  return out.str();
}

[[maybe_unused]] void fuzzProject(const std::string& text) {
  std::istringstream in(text);
  FileLists files{{FileInfo{"keep.png", 1, true}}};
  std::vector<Detection> detections(2);
  std::vector<DetectionResiduals> residuals(1);
  Calibration calibration;
  calibration.poses.resize(3);
  std::vector<Target> targets(4);
  if (!readProject(in, files, detections, residuals, calibration, targets).ok) {
    if (files.size() != 1 || detections.size() != 2 || residuals.size() != 1 ||
        calibration.poses.size() != 3 || targets.size() != 4) {
      fault("a failed project read changed its destinations");
    }
    return;
  }
  const std::string written = projectText(files, detections, residuals, calibration, targets);
  std::istringstream again(written);
  if (!readProject(again, files, detections, residuals, calibration, targets).ok) {
    fault("a written project does not read back");
  }
  if (projectText(files, detections, residuals, calibration, targets) != written) {
    fault("a project changed on its second round trip");
  }
}

[[maybe_unused]] void fuzzCalibrationParameters(const std::string& text) {
  std::istringstream in(text);
  Calibration calibration;
  calibration.poses.resize(3);
  if (!readCalibrationParameters(in, calibration).ok) {
    if (calibration.poses.size() != 3) fault("a failed read changed the calibration");
    return;
  }
  std::stringstream written;
  if (!writeCalibrationParameters(written, calibration).ok) fault("cannot write back");
  const std::string first = written.str();
  Calibration again;
  if (!readCalibrationParameters(written, again).ok) fault("a written calibration does not read");
  std::ostringstream second;
  writeCalibrationParameters(second, again);
  if (second.str() != first) fault("a calibration changed on its second round trip");
}

// The record as the project file holds it, inside its polymorphic envelope
// under "model"; read the way the readers read it, numbers made exact first.
[[maybe_unused]] void fuzzCameraModel(const std::string& text) {
  std::istringstream in(text);
  std::string exact;
  std::string error;
  if (!exactJsonText(in, exact, error)) return;
  std::unique_ptr<CameraModelBase> model;
  try {
    std::istringstream document(exact);
    cereal::JSONInputArchive archive(document);
    archive(cereal::make_nvp("model", model));
  } catch (const std::exception&) {
    return;
  }
  if (!model) return;
  if (!isValidImageSize(model->imageSize)) fault("a model read with an invalid image size");
  // A model read from a file must survive the operations a calibration asks
  // of it first, whatever its parameter values.
  const double cx = model->imageSize.width * 0.5;
  const double cy = model->imageSize.height * 0.5;
  double x = 0.0, y = 0.0, z = 0.0, u = 0.0, v = 0.0;
  model->unproject(cx, cy, x, y, z);
  model->project(0.1, -0.2, 1.0, u, v);
  model->initializeParameters(500.0, 1.0, cx, cy, 0.0);
  std::unique_ptr<CameraModelBase> copy = model->clone();
  std::ostringstream written;
  {
    cereal::JSONOutputArchive archive(written);
    archive(cereal::make_nvp("model", copy));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
#if defined(QUORVEL_FUZZ_PROJECT_FILE)
  fuzzProject(text);
#elif defined(QUORVEL_FUZZ_CALIBRATION_PARAMETERS)
  fuzzCalibrationParameters(text);
#elif defined(QUORVEL_FUZZ_CAMERA_MODEL)
  fuzzCameraModel(text);
#else
#error "choose a reader to fuzz"
#endif
  return 0;
}
