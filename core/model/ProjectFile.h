// The two JSON documents on disk: the project file (image files, detections,
// residuals, calibration, covariance result and target definitions) and the
// calibration-parameters file (one calibration under "Calibration").
//
// Writers to a path replace the file only with a complete document, so a
// failed save keeps the previous file. Readers change their destinations only
// when the whole document was read and every id and size in it indexes
// something that exists; otherwise they change nothing and say why.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "model/Types.h"

namespace libQuorvel {

// The outcome of writing or reading one document.
struct FileResult {
  bool ok = false;
  std::string error;  // why it failed: the archive's text or our own; empty when ok
  // The file itself could not be opened: error holds the system's reason, and
  // nothing was read.
  bool unopened = false;
};

// The project's image files, indexed by pose and then by camera.
using FileLists = std::vector<std::vector<FileInfo>>;

// Writes the project document: "fileInfo", "detections", "residuals",
// "calibration", "covariance", "targets". Fails when the stream does.
FileResult writeProject(std::ostream& out, const FileLists& files,
                        const std::vector<Detection>& detections,
                        const std::vector<DetectionResiduals>& residuals,
                        const Calibration& calibration, const CovarianceResult& covariance,
                        const std::vector<Target>& targets);

// writeProject into a temporary file beside path, which then replaces path.
FileResult saveProject(const std::string& path, const FileLists& files,
                       const std::vector<Detection>& detections,
                       const std::vector<DetectionResiduals>& residuals,
                       const Calibration& calibration, const CovarianceResult& covariance,
                       const std::vector<Target>& targets);

// Reads every member but "covariance", which is never read back. Members are
// found by name in any order; extra members are ignored.
FileResult readProject(std::istream& in, FileLists& files, std::vector<Detection>& detections,
                       std::vector<DetectionResiduals>& residuals, Calibration& calibration,
                       std::vector<Target>& targets);

FileResult loadProject(const std::string& path, FileLists& files,
                       std::vector<Detection>& detections,
                       std::vector<DetectionResiduals>& residuals, Calibration& calibration,
                       std::vector<Target>& targets);

// The calibration-parameters document: the single root member "Calibration".
FileResult writeCalibrationParameters(std::ostream& out, const Calibration& calibration);

// writeCalibrationParameters into a temporary file beside path, which then
// replaces path.
FileResult saveCalibrationParameters(const std::string& path, const Calibration& calibration);

// Reads the calibration from the first root member, whatever its name.
FileResult readCalibrationParameters(std::istream& in, Calibration& calibration);

}  // namespace libQuorvel
