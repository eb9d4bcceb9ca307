#include "model/Json.h"

#include "model/ProjectFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <system_error>

#include "model/JsonNumbers.h"
#include "model/Serialization.h"

namespace libQuorvel {

namespace {

namespace fs = std::filesystem;

// Attempts at finding an unused temporary name before giving up.
constexpr int kTemporaryNameAttempts = 16;

// Runs one archive operation on a stream; the archive's exceptions become the
// result's text.
template <class Operation>
FileResult guarded(Operation&& operation) {
  try {
    return operation();
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
}

// Opens a JSON output archive with the default options (pretty, 4 blanks,
// 324 decimal places), lets writeMembers fill the root object and closes the
// document before the stream is checked.
template <class WriteMembers>
FileResult writeDocument(std::ostream& out, WriteMembers&& writeMembers) {
  return guarded([&]() -> FileResult {
    {
      cereal::JSONOutputArchive archive(out);
      writeMembers(archive);
    }  // the root object is closed when the archive goes
    out.flush();
    if (!out) return {false, "Could not write the document"};
    return {true, {}};
  });
}

// The system's reason for the last failed call.
std::string systemReason() { return std::strerror(errno); }

const std::string kMissingMember = "JSON Parsing failed - provided NVP (";
const std::string kAssertion = "rapidjson internal assertion failure: ";

// What a failed assertion of the archive's value access says of the value.
std::string wrongKind(const std::string& assertion) {
  static const std::pair<const char*, const char*> kinds[] = {
      {"IsObject()", "is not an object"},
      {"IsArray()", "is not an array"},
      {"IsNumber()", "is not a number"},
      {"IsBool()", "is not true or false"},
      {"IsString()", "is not a string"},
      {"data_.f.flags & kIntFlag", "is not a 32-bit integer"},
      {"data_.f.flags & kUintFlag", "is not an unsigned 32-bit integer"},
      {"data_.f.flags & kInt64Flag", "is not a 64-bit integer"},
      {"data_.f.flags & kUint64Flag", "is not an unsigned 64-bit integer"},
  };
  for (const auto& [expression, text] : kinds) {
    if (assertion == expression) return text;
  }
  return "is not what it should be (" + assertion + ")";
}

// The archive's failure inside root member `member`, said in the document's
// terms: the member missing, or the member whose value is of the wrong kind.
// The archive is still where it failed.
std::string failureText(const cereal::JSONInputArchive& archive, const std::string& member,
                        const std::string& what) {
  const std::string where = "In \"" + member + "\": ";
  if (what.rfind(kMissingMember, 0) == 0) {
    const std::string name =
        what.substr(kMissingMember.size(), what.size() - kMissingMember.size() - 11);
    if (name == member) return "The document has no member \"" + member + "\"";
    return where + "no member \"" + name + "\"";
  }
  if (what.rfind(kAssertion, 0) == 0) {
    const std::string kind = wrongKind(what.substr(kAssertion.size()));
    const char* name = archive.getNodeName();
    if (name == nullptr) return where + "a value " + kind;
    if (name == member) return "\"" + member + "\" " + kind;
    return where + "\"" + std::string(name) + "\" " + kind;
  }
  if (what == "No more objects in input") return where + "a member is missing";
  return where + what;
}

// Reads one member of the root; a failure names where it happened.
template <class T>
void readRootMember(cereal::JSONInputArchive& archive, const char* name, T& value) {
  try {
    archive(cereal::make_nvp(name, value));
  } catch (const std::exception& e) {
    throw cereal::Exception(failureText(archive, name, e.what()));
  }
}

// The archive reads the document only after its numbers were made exact and
// the root members it does not read were left out.
template <class ReadMembers>
FileResult readDocument(std::istream& in, const RootMemberFilter& keep, ReadMembers&& readMembers) {
  return guarded([&]() -> FileResult {
    std::string text;
    std::string error;
    if (!exactJsonText(in, text, error, keep)) return {false, error};
    std::istringstream exact(std::move(text));
    cereal::JSONInputArchive archive(exact);
    return readMembers(archive);
  });
}

// The members of a project document that are read back.
const char* const kProjectMembers[] = {"fileInfo", "detections", "residuals", "calibration",
                                       "targets"};

bool isReadProjectMember(const std::string& name, std::size_t) {
  for (const char* member : kProjectMembers) {
    if (name == member) return true;
  }
  return false;
}

// A calibration-parameters document is read from its first root member.
bool isFirstMember(const std::string&, std::size_t index) { return index == 0; }

// A whole document already written to memory.
FileResult writeText(std::ostream& out, const std::string& text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) return {false, "Could not write the document"};
  return {true, {}};
}

// A name in the target's folder that no file has yet.
fs::path temporarySibling(const fs::path& target) {
  std::random_device entropy;
  std::ostringstream name;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    name.str("");
    name << target.filename().string() << ".saving-" << std::hex << entropy() << ".tmp";
    fs::path candidate = target.parent_path() / name.str();
    std::error_code ignored;
    if (!fs::exists(candidate, ignored)) return candidate;
  }
  return {};
}

// Writes through write into a temporary file beside path and renames it over
// path only when the document is complete and the file closed without error;
// otherwise the temporary file goes and path is untouched.
template <class Write>
FileResult replaceFile(const std::string& path, Write&& write) {
  const fs::path target(path);
  const fs::path temporary = temporarySibling(target);
  if (temporary.empty()) return {false, "Could not find a temporary name beside " + path};

  std::ofstream out(temporary, std::ios::out | std::ios::trunc);
  if (!out) return {false, "Could not create " + temporary.string() + ": " + systemReason()};
  // A write the stream could not complete (a full disk) keeps the system's
  // reason, not only the stream's failure.
  errno = 0;
  FileResult result = write(out);
  const bool writeFailed = out.fail();
  const int writeErrno = errno;
  out.close();
  if (writeFailed || (result.ok && out.fail())) {
    if (writeFailed) errno = writeErrno;
    result = {false, "Could not write " + temporary.string() +
                         (errno != 0 ? ": " + systemReason() : std::string())};
  }

  std::error_code error;
  if (result.ok) {
    // A replaced file keeps its permissions.
    const fs::file_status previous = fs::status(target, error);
    if (!error && fs::is_regular_file(previous)) {
      fs::permissions(temporary, previous.permissions(), error);
    }
    fs::rename(temporary, target, error);
    if (error) result = {false, "Could not replace " + path + ": " + error.message()};
  }
  if (!result.ok) fs::remove(temporary, error);
  return result;
}

// Ids that index the targets and their points: empty when both exist.
std::string checkFeature(const std::vector<Target>& targets, Id targetId, Id featureId,
                         const std::string& owner) {
  if (targetId >= targets.size()) return owner + ": no target " + std::to_string(targetId);
  if (featureId >= targets[targetId].objectPoints.size()) {
    return owner + ": target " + std::to_string(targetId) + " has no feature " +
           std::to_string(featureId);
  }
  return {};
}

std::string checkCalibration(const Calibration& calibration) {
  const std::vector<DistanceConstraint>& constraints = calibration.distanceConstraints;
  for (size_t i = 0; i < constraints.size(); ++i) {
    const std::string owner = "distance constraint " + std::to_string(i);
    std::string error = checkFeature(calibration.targets, constraints[i].targetId0,
                                     constraints[i].featureId0, owner);
    if (error.empty()) {
      error = checkFeature(calibration.targets, constraints[i].targetId1, constraints[i].featureId1,
                           owner);
    }
    if (!error.empty()) return error;
  }
  return {};
}

// Detections and residuals refer to the project's target definitions; the
// window attaches them to file entries by pose and camera and skips those
// naming no entry, so those two ids need no check here.
std::string checkProject(const FileLists& files, const std::vector<Detection>& detections,
                         const std::vector<DetectionResiduals>& residuals,
                         const Calibration& calibration, const std::vector<Target>& targets) {
  for (size_t pose = 0; pose < files.size(); ++pose) {
    if (files[pose].size() != calibration.cameras.size()) {
      return "fileInfo " + std::to_string(pose) + ": " + std::to_string(files[pose].size()) +
             " files for " + std::to_string(calibration.cameras.size()) + " cameras";
    }
  }
  for (size_t i = 0; i < detections.size(); ++i) {
    const std::string owner = "detection " + std::to_string(i);
    const Detection& detection = detections[i];
    if (detection.targetId >= targets.size()) {
      return owner + ": no target " + std::to_string(detection.targetId);
    }
    for (const FeaturePoint& feature : detection.featurePoints) {
      std::string error = checkFeature(targets, detection.targetId, feature.id, owner);
      if (!error.empty()) return error;
    }
  }
  for (size_t i = 0; i < residuals.size(); ++i) {
    const std::string owner = "residuals " + std::to_string(i);
    const DetectionResiduals& record = residuals[i];
    if (record.targetId >= targets.size()) {
      return owner + ": no target " + std::to_string(record.targetId);
    }
    for (const FeatureResidual& residual : record.residuals) {
      std::string error = checkFeature(targets, record.targetId, residual.id, owner);
      if (!error.empty()) return error;
    }
  }
  return checkCalibration(calibration);
}

}  // namespace

FileResult writeProject(std::ostream& out, const FileLists& files,
                        const std::vector<Detection>& detections,
                        const std::vector<DetectionResiduals>& residuals,
                        const Calibration& calibration, const CovarianceResult& covariance,
                        const std::vector<Target>& targets) {
  return writeDocument(out, [&](cereal::JSONOutputArchive& archive) {
    archive(cereal::make_nvp("fileInfo", files), cereal::make_nvp("detections", detections),
            cereal::make_nvp("residuals", residuals), cereal::make_nvp("calibration", calibration),
            cereal::make_nvp("covariance", covariance), cereal::make_nvp("targets", targets));
  });
}

FileResult saveProject(const std::string& path, const FileLists& files,
                       const std::vector<Detection>& detections,
                       const std::vector<DetectionResiduals>& residuals,
                       const Calibration& calibration, const CovarianceResult& covariance,
                       const std::vector<Target>& targets) {
  std::ostringstream document;
  FileResult result =
      writeProject(document, files, detections, residuals, calibration, covariance, targets);
  if (!result.ok) return result;
  // A saved project that the reader would refuse is lost work: refuse it here.
  {
    std::istringstream written(document.str());
    FileLists readFiles;
    std::vector<Detection> readDetections;
    std::vector<DetectionResiduals> readResiduals;
    Calibration readCalibration;
    std::vector<Target> readTargets;
    result = readProject(written, readFiles, readDetections, readResiduals, readCalibration,
                         readTargets);
  }
  if (!result.ok) return {false, "The project could not be opened again: " + result.error};
  return replaceFile(path, [&](std::ostream& out) { return writeText(out, document.str()); });
}

FileResult readProject(std::istream& in, FileLists& files, std::vector<Detection>& detections,
                       std::vector<DetectionResiduals>& residuals, Calibration& calibration,
                       std::vector<Target>& targets) {
  FileLists newFiles;
  std::vector<Detection> newDetections;
  std::vector<DetectionResiduals> newResiduals;
  Calibration newCalibration;
  std::vector<Target> newTargets;
  FileResult result =
      readDocument(in, isReadProjectMember, [&](cereal::JSONInputArchive& archive) -> FileResult {
        readRootMember(archive, "fileInfo", newFiles);
        readRootMember(archive, "detections", newDetections);
        readRootMember(archive, "residuals", newResiduals);
        readRootMember(archive, "calibration", newCalibration);
        readRootMember(archive, "targets", newTargets);
        std::string error =
            checkProject(newFiles, newDetections, newResiduals, newCalibration, newTargets);
        return {error.empty(), error};
      });
  if (!result.ok) return result;
  files = std::move(newFiles);
  detections = std::move(newDetections);
  residuals = std::move(newResiduals);
  calibration = std::move(newCalibration);
  targets = std::move(newTargets);
  return result;
}

FileResult loadProject(const std::string& path, FileLists& files,
                       std::vector<Detection>& detections,
                       std::vector<DetectionResiduals>& residuals, Calibration& calibration,
                       std::vector<Target>& targets) {
  std::ifstream in(path);
  if (!in) return {false, "Could not read " + path + ": " + systemReason(), true};
  return readProject(in, files, detections, residuals, calibration, targets);
}

FileResult writeCalibrationParameters(std::ostream& out, const Calibration& calibration) {
  return writeDocument(out, [&](cereal::JSONOutputArchive& archive) {
    archive(cereal::make_nvp("Calibration", calibration));
  });
}

FileResult saveCalibrationParameters(const std::string& path, const Calibration& calibration) {
  std::ostringstream document;
  FileResult result = writeCalibrationParameters(document, calibration);
  if (!result.ok) return result;
  {
    std::istringstream written(document.str());
    Calibration read;
    result = readCalibrationParameters(written, read);
  }
  if (!result.ok) return {false, "The file could not be read again: " + result.error};
  return replaceFile(path, [&](std::ostream& out) { return writeText(out, document.str()); });
}

FileResult readCalibrationParameters(std::istream& in, Calibration& calibration) {
  Calibration loaded;
  FileResult result =
      readDocument(in, isFirstMember, [&](cereal::JSONInputArchive& archive) -> FileResult {
        // No name: an empty root object, or a root array read by position.
        const char* name = archive.getNodeName();
        const std::string member = name != nullptr ? name : "Calibration";
        try {
          archive(loaded);  // unnamed: the first root member, whatever its name
        } catch (const std::exception& e) {
          if (name == nullptr && std::string(e.what()) == "No more objects in input") {
            throw cereal::Exception("The document has no member");
          }
          throw cereal::Exception(failureText(archive, member, e.what()));
        }
        std::string error = checkCalibration(loaded);
        return {error.empty(), error};
      });
  if (result.ok) calibration = std::move(loaded);
  return result;
}

bool Calibration::saveToDisk(const std::string& path) const {
  return saveCalibrationParameters(path, *this).ok;
}

bool Calibration::loadFromDisk(const std::string& path) {
  std::ifstream in(path);
  if (!in || !readCalibrationParameters(in, *this).ok) {
    std::cerr << "Calibration::loadFromDisk: could not deserialize " << path << std::endl;
    return false;
  }
  return true;
}

}  // namespace libQuorvel
