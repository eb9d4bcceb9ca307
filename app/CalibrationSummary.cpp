/*
 * Turns a calibration into tab-separated plain text with padded fields. calibrationSummaryText
 * collects paragraphs and calls formatCalibrationSummary for each camera, whose position in the
 * vector is also the number the covariance labels are matched against. An uncertainty is found by
 * scanning the labels: the position k of a matching label is also its row and column in the
 * covariance matrix.
 */
#include "app/CalibrationSummary.h"

#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

#include <QStringList>

#include "model/CameraModelBase.h"
#include "model/Geometry.h"

using namespace libQuorvel;

namespace {

constexpr int kFieldWidth = 16;

// Standard deviation of label k, fixed with `decimals` digits; "nan" for a
// negative variance or a label the matrix has no diagonal entry for.
std::string deviationText(const CovarianceResult& result, std::size_t k, int decimals) {
  // A negative width would become a huge unsigned size, so it counts as 0 and the result is "nan".
  const std::size_t n = static_cast<std::size_t>(std::max(0, result.covarianceMatrix.size.width));
  // Diagonal entry of an n by n matrix stored in one run: n = 3 and k = 2 give 8, the last of 9
  // entries.
  const std::size_t at = k * (n + 1);
  const double variance = k < n && at < result.covarianceMatrix.pixels.size()
                              ? result.covarianceMatrix.pixels[at]
                              : std::nan("");
  // Written as a negation so that NaN, which fails the comparison, is caught together with
  // negative variances.
  if (!(variance >= 0.0)) return "nan";
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << std::sqrt(variance);
  return text.str();
}

bool labelNames(const CovarianceLabel& label, int cameraIndex, const std::string& name) {
  return std::get<0>(label) == cameraIndex && std::get<1>(label) == name;
}

}  // namespace

QString formatCalibrationSummary(const Camera& camera, int cameraIndex,
                                 const CovarianceResult& covarianceResult) {
  std::ostringstream out;
  // These settings stay on the stream, while setw holds for one output and is repeated before each
  // padded field.
  out << std::fixed << std::left << std::setfill(' ');
  const std::vector<CovarianceLabel>& labels = covarianceResult.labels;

  if (camera.model) {
    const CameraModelBase& model = *camera.model;
    out << model.modelName() << "\n";
    const std::vector<ParameterInfo> names = model.parameterNames();
    // The smaller of the two counts keeps names[i] in range if the model reports more parameters
    // than names.
    const int count = std::min<int>(model.parameterCount(), static_cast<int>(names.size()));
    for (int i = 0; i < count; ++i) {
      const std::string& name = names[i].name;
      std::string deviation;
      // The scan goes on after a match, so with repeated labels the last one counts.
      for (std::size_t k = 0; k < labels.size(); ++k) {
        if (labelNames(labels[k], cameraIndex, name))
          deviation = deviationText(covarianceResult, k, 3);
      }
      out << name << "\t" << std::setprecision(5) << std::setw(kFieldWidth) << model.parameter(name)
          << "\t";
      // Empty means that no label matched; a matched label without a usable variance still prints
      // "nan".
      if (!deviation.empty()) out << std::setw(kFieldWidth) << ("+/- " + deviation) << "\t";
      switch (model.parameterState(name)) {
        case ParameterState::Fixed:
          out << "(fixed)";
          break;
        case ParameterState::Free:
          out << "(free)";
          break;
        case ParameterState::Disabled:
          out << "(disabled)";
          break;
        default:
          break;
      }
      out << "\n";
    }
  }
  out << "\n";
  out << "Transform:\n";

  const RotoTranslation& t = camera.transform;
  const std::pair<const char*, double> transform[] = {
      {"rx", t.rotation.rx},  {"ry", t.rotation.ry},  {"rz", t.rotation.rz},
      {"x", t.translation.x}, {"y", t.translation.y}, {"z", t.translation.z}};
  for (const auto& [name, value] : transform) {
    out << name << "\t" << std::setprecision(7) << std::setw(kFieldWidth) << value << "\t";
    for (std::size_t k = 0; k < labels.size(); ++k) {
      // The text is joined before it is written so that the width covers the whole field: "+/-
      // 0.01200" has 11 characters and gets 5 blanks.
      if (labelNames(labels[k], cameraIndex, name))
        out << std::setw(kFieldWidth) << ("+/- " + deviationText(covarianceResult, k, 5));
    }
    out << "\n";
  }
  out << "\n" << std::flush;
  return QString::fromStdString(out.str());
}

QString calibrationSummaryText(const Calibration& calibration, const std::vector<Pose>& poses,
                               const std::vector<Target>& targets, const QString& title,
                               const QDateTime& time, const CovarianceResult& covarianceResult) {
  QStringList paragraphs;
  // This line feed and the one added by join make the empty line under the title.
  paragraphs << title + ", date: " + time.toString("yyyy-MM-dd, HH:mm:ss") + "\n";
  for (std::size_t i = 0; i < calibration.cameras.size(); ++i) {
    paragraphs << QString("Camera %1:").arg(i);
    paragraphs << formatCalibrationSummary(calibration.cameras[i], static_cast<int>(i),
                                           covarianceResult);
  }
  for (std::size_t i = 0; i < poses.size(); ++i) {
    paragraphs << QString("Pose %1:").arg(i) << QString::fromStdString(poseToText(poses[i]));
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    paragraphs << QString("Target %1:").arg(i) << QString::fromStdString(targetToText(targets[i]));
  }
  return paragraphs.join('\n');
}
