// The project file and the calibration-parameters file: byte form against a
// hand-written file, value-exact round trips, what the readers accept and
// reject, and saves that never destroy the previous file.
#include "model/Json.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "ModelTypes.h"
#include "model/CameraModels.h"
#include "model/ProjectFile.h"
#include "support/FileSizeLimit.h"

using namespace libQuorvel;
namespace fs = std::filesystem;
using quorvel::test::FileSizeLimit;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Its decimal form is 18446744073709551615, far beyond the 53 bits a double can hold exactly, so
// an id that passed through a double on the way out or in would not come back equal.
constexpr Id kLargestId = std::numeric_limits<Id>::max();

// Everything a project file holds, covariance included.
struct Project {
  FileLists files;
  std::vector<Detection> detections;
  std::vector<DetectionResiduals> residuals;
  Calibration calibration;
  // Handed to the writer but not to the reader: readProject takes no covariance argument, so a
  // Project filled by a read keeps the default here.
  CovarianceResult covariance;
  std::vector<Target> targets;
};

// A file that cannot be opened yields an empty string rather than a failure, so a caller that
// depends on the file has to check for that itself.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the next line runs. Existing content is truncated.
void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A failed write marks the running test as failed but still returns whatever text came out,
// because EXPECT_ does not stop the function.
std::string projectText(const Project& p) {
  std::ostringstream out;
  const FileResult result =
      writeProject(out, p.files, p.detections, p.residuals, p.calibration, p.covariance, p.targets);
  EXPECT_TRUE(result.ok) << result.error;
  return out.str();
}

// The destination need not be empty. The table of malformed documents passes a filled Project to
// see that a failed read leaves it alone, which is why the result is returned unchecked.
FileResult readProjectText(const std::string& text, Project& p) {
  std::istringstream in(text);
  return readProject(in, p.files, p.detections, p.residuals, p.calibration, p.targets);
}

RotoTranslation transform(double rx, double ry, double rz, double x, double y, double z) {
  return {{rx, ry, rz}, {x, y, z}};
}

// Three features, so the valid feature ids are 0, 1 and 2. The rejection cases use id 3 as the
// first one out of range; adding a point here would turn those into accepted documents.
Target triangleTarget(int refIdx) {
  Target target;
  target.objectPoints = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}};
  target.refIdx = refIdx;
  return target;
}

// The records of tests/data/project_small.json.
Project smallProject() {
  Project p;
  // One row for the single pose, with one entry per camera; the reader rejects a row of another
  // length. The names bring in a quote, an empty string, a backslash and a two-byte UTF-8
  // character, so string escaping is covered in both directions.
  p.files = {{{"cam0/img \"01\".png", FileStatus::Detected, true},
              {"", FileStatus::Unprocessed, true},
              {"kamera_\xc3\xbc\\img01.png", FileStatus::NoDetection, false}}};

  Detection seen;
  // Feature ids are 0 and 2, which shows that ids need not be consecutive or equal to the position
  // in the list.
  seen.featurePoints = {{{10.5, -3.25}, 0}, {{1e-7, 1e21}, 2}};
  Detection empty;
  empty.cameraId = 2;
  // No such pose exists, yet the file is accepted: camera and pose ids of a detection are kept as
  // read, whereas its target id has to name an existing target.
  empty.poseId = kLargestId;
  p.detections = {seen, empty};

  DetectionResiduals residuals;
  FeatureResidual residual;
  residual.id = 2;
  residual.point = {0.1, 2.0};
  residual.objectPoint = {9.0, 9.0, 9.0};  // never written
  // Values that standard JSON has no notation for, so both the writer and the reader have to
  // support an extension for them.
  residual.error = {kNaN, -kInf};
  residuals.residuals = {residual};
  p.residuals = {residuals};

  Camera first;
  first.model = std::make_unique<CameraModelFOV>(ImageSize{8, 6});
  first.model->setParameters({2.0, 1.0, 3.5, 2.5, 0.25});
  // A camera without a model sits between two that have one, so the reader has to keep its place
  // in the list; dropping it would shift the third camera to index 1.
  Camera withoutModel;
  withoutModel.transform = transform(0, 0, 0, -0.5, 0, 0);
  Camera second;
  second.model = std::make_unique<CameraModelFOV>(ImageSize{4, 2});
  second.model->setParameters({1.0, 1.0, 1.5, 0.5, 0.0});
  // One state is set explicitly, and by name, so a reader that restored the values but left the
  // states at their defaults would be noticed.
  second.model->setParameterState("omega", ParameterState::Fixed);
  second.transform = transform(0, 0, 0, 0.5, 0, 0);
  p.calibration.cameras.push_back(first);
  p.calibration.cameras.push_back(withoutModel);
  p.calibration.cameras.push_back(second);
  p.calibration.poses = {Pose{transform(0.25, 0.0, -1.5, 0.0, 0.0, 1000.0)}};
  p.calibration.targets = {triangleTarget(-1)};
  // Target 0, feature 0 to target 0, feature 2, at distance 1.0. This agrees with the triangle,
  // whose points 0 and 2 are (0, 0, 0) and (0, 1, 0).
  p.calibration.distanceConstraints = {{0, 0, 0, 2, 1.0}};
  p.calibration.isInitialized = true;

  p.covariance.statusString = " Matrix is rank deficient.";
  p.covariance.covarianceMatrix = ImageD(2, 2);
  // Four pixels for a 2 x 2 matrix, with one label for each of its two rows.
  p.covariance.covarianceMatrix.pixels = {4.0, -0.5, -0.5, kInf};
  p.covariance.labels = {{0, "f", 0}, {0, "rx", -1}};

  // Differs from the calibration's own target in refIdx (1 against -1), so a reader that mixed up
  // the two target lists would fail the comparison.
  p.targets = {triangleTarget(1)};
  return p;
}

// --- value comparison, bit-exact for doubles (NaN equals NaN) ---

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void expectSame(const Point2& a, const Point2& b) {
  EXPECT_TRUE(sameBits(a.x, b.x) && sameBits(a.y, b.y))
      << "(" << a.x << ", " << a.y << ") vs (" << b.x << ", " << b.y << ")";
}

void expectSame(const Point3& a, const Point3& b) {
  EXPECT_TRUE(sameBits(a.x, b.x) && sameBits(a.y, b.y) && sameBits(a.z, b.z));
}

// The angles and offsets go through the Point3 overload, so they too are compared bit by bit, with
// no tolerance and no reduction of equivalent angles.
void expectSame(const RotoTranslation& a, const RotoTranslation& b) {
  expectSame(Point3{a.rotation.rx, a.rotation.ry, a.rotation.rz},
             Point3{b.rotation.rx, b.rotation.ry, b.rotation.rz});
  expectSame(Point3{a.translation.x, a.translation.y, a.translation.z},
             Point3{b.translation.x, b.translation.y, b.translation.z});
}

void expectSame(const std::vector<Target>& a, const std::vector<Target>& b) {
  // The size check has to be fatal, since the loop indexes b with the size of a. An ASSERT_ leaves
  // just this function, not the test, and compiles only in functions returning void, which is why
  // these helpers return nothing.
  ASSERT_EQ(a.size(), b.size());
  for (size_t t = 0; t < a.size(); ++t) {
    ASSERT_EQ(a[t].objectPoints.size(), b[t].objectPoints.size());
    for (size_t i = 0; i < a[t].objectPoints.size(); ++i) {
      expectSame(a[t].objectPoints[i], b[t].objectPoints[i]);
    }
    EXPECT_EQ(a[t].refIdx, b[t].refIdx);
    expectSame(a[t].transform, b[t].transform);
  }
}

// Expects a and b in either order, as the comparison is symmetric. A fatal mismatch in the cameras
// returns early, so poses, targets and constraints are then not compared.
void expectSame(const Calibration& a, const Calibration& b) {
  ASSERT_EQ(a.cameras.size(), b.cameras.size());
  for (size_t c = 0; c < a.cameras.size(); ++c) {
    SCOPED_TRACE("camera " + std::to_string(c));
    expectSame(a.cameras[c].transform, b.cameras[c].transform);
    // Presence is compared before anything is dereferenced. If the two agree and a has no model, b
    // has none either, so skipping the rest of the loop body loses nothing.
    ASSERT_EQ(static_cast<bool>(a.cameras[c].model), static_cast<bool>(b.cameras[c].model));
    if (!a.cameras[c].model) continue;
    const CameraModelBase& ma = *a.cameras[c].model;
    const CameraModelBase& mb = *b.cameras[c].model;
    // typeid on a reference to a polymorphic class gives the dynamic type, so this compares the
    // concrete models. It has to hold before the loop below, which indexes mb with the parameter
    // count of ma.
    ASSERT_EQ(typeid(ma), typeid(mb));
    EXPECT_EQ(ma.imageSize.width, mb.imageSize.width);
    EXPECT_EQ(ma.imageSize.height, mb.imageSize.height);
    // Entry i of the table describes parameter i: values are fetched by index but states by name,
    // and the table connects the two.
    const auto table = ma.parameterNames();
    for (int i = 0; i < ma.parameterCount(); ++i) {
      EXPECT_TRUE(sameBits(ma.parameter(i), mb.parameter(i))) << table[i].name;
      EXPECT_EQ(ma.parameterState(table[i].name), mb.parameterState(table[i].name));
    }
  }
  ASSERT_EQ(a.poses.size(), b.poses.size());
  for (size_t i = 0; i < a.poses.size(); ++i)
    expectSame(a.poses[i].transform, b.poses[i].transform);
  expectSame(a.targets, b.targets);
  ASSERT_EQ(a.distanceConstraints.size(), b.distanceConstraints.size());
  for (size_t i = 0; i < a.distanceConstraints.size(); ++i) {
    const DistanceConstraint& x = a.distanceConstraints[i];
    const DistanceConstraint& y = b.distanceConstraints[i];
    // Ties the four ids so that one check covers them; the distance is left out because it needs
    // the bit comparison.
    EXPECT_EQ(std::tie(x.targetId0, x.featureId0, x.targetId1, x.featureId1),
              std::tie(y.targetId0, y.featureId0, y.targetId1, y.featureId1));
    EXPECT_TRUE(sameBits(x.distance, y.distance));
  }
  EXPECT_EQ(a.isInitialized, b.isInitialized);
  EXPECT_EQ(a.isOptimized, b.isOptimized);
}

// Everything the reader brings back; residuals come back without objectPoint.
void expectSameAsRead(const Project& written, const Project& read) {
  ASSERT_EQ(written.files.size(), read.files.size());
  for (size_t pose = 0; pose < written.files.size(); ++pose) {
    ASSERT_EQ(written.files[pose].size(), read.files[pose].size());
    for (size_t c = 0; c < written.files[pose].size(); ++c) {
      const FileInfo& x = written.files[pose][c];
      const FileInfo& y = read.files[pose][c];
      EXPECT_EQ(std::tie(x.filePath, x.status, x.included),
                std::tie(y.filePath, y.status, y.included));
    }
  }
  ASSERT_EQ(written.detections.size(), read.detections.size());
  for (size_t i = 0; i < written.detections.size(); ++i) {
    const Detection& x = written.detections[i];
    const Detection& y = read.detections[i];
    EXPECT_EQ(std::tie(x.cameraId, x.poseId, x.targetId),
              std::tie(y.cameraId, y.poseId, y.targetId));
    ASSERT_EQ(x.featurePoints.size(), y.featurePoints.size());
    for (size_t f = 0; f < x.featurePoints.size(); ++f) {
      EXPECT_EQ(x.featurePoints[f].id, y.featurePoints[f].id);
      expectSame(x.featurePoints[f].point, y.featurePoints[f].point);
    }
  }
  ASSERT_EQ(written.residuals.size(), read.residuals.size());
  for (size_t i = 0; i < written.residuals.size(); ++i) {
    const DetectionResiduals& x = written.residuals[i];
    const DetectionResiduals& y = read.residuals[i];
    EXPECT_EQ(std::tie(x.cameraId, x.poseId, x.targetId),
              std::tie(y.cameraId, y.poseId, y.targetId));
    // Fatal, because the loop below indexes the read residuals with the written count.
    ASSERT_EQ(x.residuals.size(), y.residuals.size());
    for (size_t f = 0; f < x.residuals.size(); ++f) {
      EXPECT_EQ(x.residuals[f].id, y.residuals[f].id);
      expectSame(x.residuals[f].point, y.residuals[f].point);
      expectSame(x.residuals[f].error, y.residuals[f].error);
      // Compared against zero and not against the written value: smallProject() stores (9, 9, 9),
      // so a file that carried the field would show up here.
      expectSame(y.residuals[f].objectPoint, Point3{});
    }
  }
  expectSame(written.calibration, read.calibration);
  expectSame(written.targets, read.targets);
}

// A per-test folder under the system's temporary directory.
class TemporaryFolder {
 public:
  // Must run inside a test, because current_test_info() is null outside one. Process id, suite and
  // test name together form the path, so tests running at the same time in separate processes do
  // not share a folder.
  TemporaryFolder() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() / ("quorvel_project_" + std::to_string(::getpid()) + "_" +
                                         test->test_suite_name() + "_" + test->name());
    // A process id can be reused, so a run that ended without its destructor may have left a
    // folder of this name; the counts from entries() need an empty start.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TemporaryFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Counts direct children, with a subfolder as one entry whatever it holds. The save tests use it
  // to show that no temporary file is left beside the target.
  size_t entries() const {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(path_), fs::directory_iterator()));
  }

 private:
  fs::path path_;
};

TEST(ProjectFile, SmallProjectMatchesHandWrittenFile) {
  const std::string golden = readText(fs::path(QUORVEL_TEST_DATA_DIR) / "project_small.json");
  // readText() returns an empty string for a missing file; stopping here reports that directly,
  // not as a long text difference.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(projectText(smallProject()), golden);

  // Reads the stored text and not the writer's own output, so a mistake made the same way in
  // writer and reader cannot cancel out.
  Project read;
  const FileResult result = readProjectText(golden, read);
  ASSERT_TRUE(result.ok) << result.error;
  expectSameAsRead(smallProject(), read);
}

// The Types argument carries no data; it is there so that the compiler can deduce the list of
// model classes from it. The fold over the comma operator runs add once per class, in list order,
// so a camera's index is the position of its model in that list.
template <class... Models>
std::vector<Camera> oneCameraPerModel(::testing::Types<Models...>) {
  std::vector<Camera> cameras;
  const auto add = [&](std::unique_ptr<CameraModelBase> model) {
    cameras.emplace_back();
    cameras.back().model = std::move(model);
  };
  (add(std::make_unique<Models>(ImageSize{1920, 1080})), ...);
  return cameras;
}

// Builds a project whose numbers are hard to print and parse, writes it, reads it back and
// compares bit by bit. The ids still have to be consistent, because the reader checks target and
// feature ids and the length of the file rows.
TEST(ProjectFile, AllModelsDetectionsResidualsAndTargetsRoundTrip) {
  const double awkward[] = {kNaN, kInf, -kInf, -0.0, 0.1, 1e-310, 1.0 / 3.0, -1e300, 17.0};
  // Cast to ParameterState below. Each number, 7 included, has to come back as it was written.
  const int states[] = {0, 1, 2, 7};
  Project p;
  p.calibration.cameras = oneCameraPerModel(quorvel_test::AllCameraModels());
  // Ensures that the type list was really expanded; a model class added to or removed from that
  // list requires this number to change with it.
  ASSERT_EQ(p.calibration.cameras.size(), 12u);
  for (size_t c = 0; c < p.calibration.cameras.size(); ++c) {
    CameraModelBase& model = *p.calibration.cameras[c].model;
    const auto table = model.parameterNames();
    for (int i = 0; i < model.parameterCount(); ++i) {
      // Shifting the start by the camera index gives a parameter a different value from one camera
      // to the next: parameter 5 is 0.1's neighbour 1e-310 in camera 0 and one third in camera 1.
      // From index 21 on the index is added, so finite values differ from those nine places
      // earlier: parameter 22 of camera 0 is 22.1, not 0.1 again.
      model.setParameter(i, awkward[(i + c) % std::size(awkward)] + (i > 20 ? i : 0));
      model.setParameterState(table[i].name,
                              static_cast<ParameterState>(states[(i + c) % std::size(states)]));
    }
    // The first angle and the last offset depend on c, so cameras read back in the wrong order
    // would not match.
    p.calibration.cameras[c].transform = transform(0.1 * c, -kInf, kNaN, 1e21, -0.0, c);
  }
  p.calibration.cameras.emplace_back();  // and one without a model

  Target target;
  // Integer division makes five rows of eight points, 0.03 apart: point 39 lies at 7 and 4 steps,
  // (0.21, 0.12). Valid feature ids therefore run from 0 to 39.
  for (int i = 0; i < 40; ++i)
    target.objectPoints.push_back({0.03 * (i % 8), 0.03 * (i / 8), kNaN});
  target.refIdx = 7;
  target.transform = transform(kInf, 0, 0, 0, 0, -1.0 / 3.0);
  p.targets = {target, triangleTarget(-1)};
  p.calibration.targets = p.targets;
  // The first constraint uses the highest valid ids, feature 39 of target 0 and feature 2 of
  // target 1, so a bounds check that is off by one would reject it. The second shows that a NaN
  // distance is no reason for rejection.
  p.calibration.distanceConstraints = {{0, 39, 1, 2, 0.25}, {1, 0, 0, 0, kNaN}};
  p.calibration.isOptimized = true;

  // Taken after the camera without a model was appended, so it is 13, not 12. Each row of files
  // needs an entry for that camera too.
  const size_t cameras = p.calibration.cameras.size();
  const size_t poses = 3;
  p.calibration.poses.resize(poses, Pose{transform(0, 0, 0, 0, 0, 2.0)});
  for (size_t pose = 0; pose < poses; ++pose) {
    p.files.emplace_back();
    for (size_t c = 0; c < cameras; ++c) {
      p.files.back().push_back(
          {"p" + std::to_string(pose) + "/c" + std::to_string(c) + ".png", int(c % 3), c != 1});
      Detection detection;
      detection.cameraId = c;
      detection.poseId = pose;
      // Alternates between the two targets, and the loop below takes its limit from the chosen
      // one: 20 even ids from 0 to 38 for the large target, ids 0 and 2 for the triangle. All of
      // them pass the reader's check.
      detection.targetId = (pose + c) % 2;
      DetectionResiduals residuals;
      residuals.cameraId = c;
      residuals.poseId = pose;
      residuals.targetId = detection.targetId;
      for (Id f = 0; f < p.targets[detection.targetId].objectPoints.size(); f += 2) {
        detection.featurePoints.push_back({{f + 0.5, -kInf}, f});
        // The third value is objectPoint. It is nonzero so that finding zeros after the read
        // proves the field was left out of the file.
        residuals.residuals.push_back({f, {f + 0.5, 1e-300}, {1.0, 1.0, 1.0}, {kNaN, -0.0}});
      }
      p.detections.push_back(detection);
      p.residuals.push_back(residuals);
    }
  }
  // Replaced after the loops, so the detection keeps a valid target and features and just its
  // camera is unknown.
  p.detections.back().cameraId = kLargestId;  // a detection naming no file is kept as read
  p.residuals.back().poseId = kLargestId;
  p.covariance.succeeded = true;
  p.covariance.covarianceMatrix = ImageD(3, 3, 0.5);
  p.covariance.labels = {{0, "f", 0}, {0, "ar", 1}, {1, "x", -1}};

  const std::string text = projectText(p);
  // The closing quote is part of the search text; without it the "objectPoints" member of the
  // targets would match.
  EXPECT_EQ(text.find("objectPoint\""), std::string::npos);
  // The covariance is not read back, so its presence can be checked in the text alone.
  EXPECT_NE(text.find("\"covariance\": {"), std::string::npos);
  // Looks for all the digits, which rules out a rounded form such as 1.8446744073709552e19.
  EXPECT_NE(text.find("18446744073709551615"), std::string::npos);

  Project read;
  const FileResult result = readProjectText(text, read);
  ASSERT_TRUE(result.ok) << result.error;
  expectSameAsRead(p, read);
  EXPECT_EQ(read.detections.back().cameraId, kLargestId);
  EXPECT_EQ(read.residuals.back().poseId, kLargestId);
}

// --- documents the readers accept or reject ---

enum class Document { Project, Parameters };

// The counterpart of projectText() for the calibration alone; a failed write marks the test as
// failed and the text so far is returned.
std::string parametersText(const Calibration& calibration) {
  std::ostringstream out;
  EXPECT_TRUE(writeCalibrationParameters(out, calibration).ok);
  return out.str();
}

// Edits the parsed document, then writes it back as compact JSON.
std::string edited(const std::string& text, const std::function<void(rapidjson::Document&)>& edit) {
  rapidjson::Document document;
  // The project text holds NaN and infinities, which RapidJSON accepts and prints only under its
  // NaN-and-Inf flags. Neither Parse nor the Writer is given flags here, so the library defaults
  // in force have to include them.
  document.Parse(text.c_str());
  EXPECT_FALSE(document.HasParseError());
  edit(document);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  // Compact means no space after a colon; the deep-nesting case relies on that when it searches
  // for "nested":0.
  return buffer.GetString();
}

// The parent of the value a path such as "/detections/0/id" names, and the
// last step ("id"); steps that are digits index arrays.
std::pair<rapidjson::Value*, std::string> parentOf(rapidjson::Value& root,
                                                   const std::string& path) {
  rapidjson::Value* node = &root;
  size_t from = 1;
  for (size_t to = path.find('/', from); to != std::string::npos; to = path.find('/', from)) {
    const std::string step = path.substr(from, to - from);
    node = node->IsArray() ? &(*node)[std::stoul(step)] : &(*node)[step.c_str()];
    from = to + 1;
  }
  return {node, path.substr(from)};
}

// Sets the value at path from a JSON text ("1.0", "\"x\"", "[]"); a missing
// member is added at the end of its object.
std::function<void(rapidjson::Document&)> set(const std::string& path, const std::string& json) {
  // Captures path and json by value: the edit is stored in a table and run later, when the
  // arguments of set() no longer exist.
  return [=](rapidjson::Document& document) {
    rapidjson::Document parsed;
    parsed.Parse(json.c_str());
    // A deep copy into the target document's allocator. The parsed document and its memory end
    // with this call, and a value still pointing into them would dangle.
    rapidjson::Value value(parsed, document.GetAllocator());
    auto [parent, step] = parentOf(document, path);
    if (parent->IsArray()) {
      (*parent)[std::stoul(step)] = value;
    } else if (parent->HasMember(step.c_str())) {
      (*parent)[step.c_str()] = value;
    } else {
      // The name is copied through the allocator as well, because step is a local string and the
      // new member outlives it.
      parent->AddMember(rapidjson::Value(step.c_str(), document.GetAllocator()), value,
                        document.GetAllocator());
    }
  };
}

// Later array elements move down, so erasing "/fileInfo/0/2" leaves a row of two files.
// EraseMember keeps the order of the remaining members; with set() afterwards it therefore moves a
// member to the end of its object.
std::function<void(rapidjson::Document&)> erase(const std::string& path) {
  return [=](rapidjson::Document& document) {
    auto [parent, step] = parentOf(document, path);
    if (parent->IsArray()) {
      parent->Erase(parent->Begin() + std::stoul(step));
    } else {
      parent->EraseMember(step.c_str());
    }
  };
}

void reverseRootMembers(rapidjson::Document& document) {
  rapidjson::Value reversed(rapidjson::kObjectType);
  // AddMember moves name and value out and leaves nulls behind, which is harmless because the
  // emptied object is swapped away after the loop. The iterator is decremented first, since
  // MemberEnd() points past the last member.
  for (auto it = document.MemberEnd(); it != document.MemberBegin();) {
    --it;
    reversed.AddMember(it->name, it->value, document.GetAllocator());
  }
  // The cast picks the Value form of Swap, which Document hides with its own. It exchanges the
  // contents and leaves the allocator with the document, where the memory of the moved members
  // belongs.
  static_cast<rapidjson::Value&>(document).Swap(reversed);
}

// Each row derives a text, reads it and compares the error message in full. A successful read must
// give back the unedited records, unless the row has its own check.
TEST(ProjectFile, UnusualAndMalformedDocuments) {
  const std::string project = projectText(smallProject());
  const std::string parameters = parametersText(smallProject().calibration);
  const auto none = [](rapidjson::Document&) {};
  // A parser that calls itself once per level would run out of stack at this depth, so the row
  // using it needs a reader that skips unknown members iteratively.
  const std::string deepArray = std::string(1000000, '[') + std::string(1000000, ']');
  // The project with one target coordinate written as the given number text.
  const std::string marked = edited(project, set("/targets/0/objectPoints/1/y", "123456.5"));
  // 123456.5 is exact in binary, so it prints as typed and can be found again. Replacing it in the
  // text is needed for spellings that set() cannot carry: "1e400" would not parse there, and
  // "0e400" would lose its exponent. Works on a copy, because a row below still looks up the
  // marker's offset in marked.
  const auto withNumber = [&](const std::string& number) {
    std::string text = marked;
    text.replace(text.find("123456.5"), std::strlen("123456.5"), number);
    return text;
  };

  struct Case {
    const char* name;
    Document kind;
    std::function<void(rapidjson::Document&)> edit;
    std::string error;                          // "" when the read succeeds
    std::function<void(const Project&)> check;  // on success
    // An empty string counts as not set, and "deep" is a keyword for the loop below, not a
    // document. With any other text the edit has no influence on what is read.
    std::string text = "";                      // replaces the edited document when set
  };
  // Byte offsets in the messages count from 0: {"fileInfo": [ is 14 bytes long, so the early end
  // is reported at 14, and in the row with the missing comma the second name starts at 16. Types
  // are strict in one direction: 1 is accepted for a double, but 1.0 is refused for an integer or
  // an id.
  const Case cases[] = {
      {"as written", Document::Project, none, "", nullptr},
      {"root members reversed", Document::Project, reverseRootMembers, "", nullptr},
      {"members of a record reversed", Document::Project,
       [](rapidjson::Document& d) {
         // erase() and set() return functions, hence the second pair of parentheses. The value put
         // back is the original 1, so the comparison with the unedited records still holds.
         erase("/targets/0/refIdx")(d);
         set("/targets/0/refIdx", "1")(d);  // now after "transform"
       },
       "", nullptr},
      {"extra members", Document::Project,
       [](rapidjson::Document& d) {
         set("/version", "3")(d);
         set("/detections/0/extra", "{\"a\": [1, 2]}")(d);
       },
       "", nullptr},
      {"extra member nested a million levels", Document::Project,
       [](rapidjson::Document& d) { set("/nested", "0")(d); }, "", nullptr, "deep"},
      {"no covariance", Document::Project, erase("/covariance"), "", nullptr},
      {"covariance not even an object", Document::Project, set("/covariance", "\"none\""), "",
       nullptr},
      {"no fileInfo", Document::Project, erase("/fileInfo"),
       "The document has no member \"fileInfo\"", nullptr},
      {"no detections", Document::Project, erase("/detections"),
       "The document has no member \"detections\"", nullptr},
      {"no residuals", Document::Project, erase("/residuals"),
       "The document has no member \"residuals\"", nullptr},
      {"no calibration", Document::Project, erase("/calibration"),
       "The document has no member \"calibration\"", nullptr},
      {"no targets", Document::Project, erase("/targets"), "The document has no member \"targets\"",
       nullptr},
      {"no cameras in the calibration", Document::Project, erase("/calibration/cameras"),
       "In \"calibration\": no member \"cameras\"", nullptr},
      {"status 1.0", Document::Project, set("/fileInfo/0/0/status", "1.0"),
       "In \"fileInfo\": \"status\" is not a 32-bit integer", nullptr},
      {"refIdx 2.5", Document::Project, set("/targets/0/refIdx", "2.5"),
       "In \"targets\": \"refIdx\" is not a 32-bit integer", nullptr},
      {"refIdx beyond 32 bits", Document::Project, set("/targets/0/refIdx", "2147483648"),
       "In \"targets\": \"refIdx\" is not a 32-bit integer", nullptr},
      {"integer for a double", Document::Project, set("/detections/0/featurePoints/0/point/x", "1"),
       "",
       [](const Project& p) {
         // The integer must arrive as exactly the double 1.0.
         EXPECT_TRUE(sameBits(p.detections[0].featurePoints[0].point.x, 1.0));
       }},
      {"string for a double", Document::Project,
       set("/detections/0/featurePoints/0/point/x", "\"1\""),
       "In \"detections\": \"x\" is not a number", nullptr},
      {"NaN for a double", Document::Project, set("/targets/0/objectPoints/1/y", "NaN"), "",
       [](const Project& p) { EXPECT_TRUE(std::isnan(p.targets[0].objectPoints[1].y)); }},
      {"id 3.0", Document::Project, set("/detections/0/featurePoints/0/id", "3.0"),
       "In \"detections\": \"id\" is not an unsigned 64-bit integer", nullptr},
      {"id -1", Document::Project, set("/detections/0/featurePoints/0/id", "-1"),
       "In \"detections\": \"id\" is not an unsigned 64-bit integer", nullptr},
      {"poseId beyond 64 bits", Document::Project,
       set("/detections/1/poseId", "18446744073709551616"),
       "In \"detections\": \"poseId\" is not an unsigned 64-bit integer", nullptr},
      {"largest poseId", Document::Project, set("/residuals/0/poseId", "18446744073709551615"), "",
       [](const Project& p) { EXPECT_EQ(p.residuals[0].poseId, kLargestId); }},
      {"included 1", Document::Project, set("/fileInfo/0/0/included", "1"),
       "In \"fileInfo\": \"included\" is not true or false", nullptr},
      {"filePath 5", Document::Project, set("/fileInfo/0/0/filePath", "5"),
       "In \"fileInfo\": \"filePath\" is not a string", nullptr},
      {"featurePoints an object", Document::Project, set("/detections/0/featurePoints", "{}"),
       "In \"detections\": a value is not an array", nullptr},
      {"calibration an array", Document::Project, set("/calibration", "[]"),
       "In \"calibration\": no member \"cameras\"", nullptr},
      {"calibration a number", Document::Project, set("/calibration", "5"),
       "\"calibration\" is not an object", nullptr},
      // Documents that are no JSON say what is wrong and where.
      {"truncated", Document::Project, none,
       "Not a JSON document: it ends early at byte offset 14 (truncated?)", nullptr,
       "{\"fileInfo\": ["},
      {"empty", Document::Project, none, "Not a JSON document: the file is empty or blank", nullptr,
       " "},
      {"nothing at all", Document::Project, none, "Not a JSON document: the file is empty or blank",
       nullptr, "\n"},
      {"garbage", Document::Project, none, "Not a JSON document: invalid value at byte offset 0",
       nullptr, "PK\x03\x04 zip"},
      {"missing comma", Document::Project, none,
       "Not a JSON document: missing a comma or '}' after an object member at byte offset 16",
       nullptr, "{\"fileInfo\": [] \"detections\": []}"},
      {"byte-order mark", Document::Project, none,
       "Not a JSON document: it begins with a byte-order mark; the file must be UTF-8 without one",
       nullptr, "\xEF\xBB\xBF{}"},
      {"UTF-16 with its mark", Document::Project, none,
       "Not a JSON document: a zero byte or a UTF-16 byte-order mark at byte offset 0; the file "
       "must be UTF-8",
       nullptr, std::string("\xFF\xFE{\0}\0", 6)},
      {"UTF-16 without a mark", Document::Project, none,
       "Not a JSON document: a zero byte or a UTF-16 byte-order mark at byte offset 1; the file "
       "must be UTF-8",
       nullptr, std::string("{\0}\0", 4)},
      {"trailing text", Document::Project, none,
       "Not a JSON document: text follows the document at byte offset 3", nullptr, "{} x"},
      {"a single value", Document::Project, none,
       "Not a JSON object: the document is a single value", nullptr, "42"},
      {"number beyond range", Document::Project, none,
       "Number beyond the range of a double at byte offset " +
           std::to_string(marked.find("123456.5")),
       nullptr, withNumber("1e400")},
      {"zero with a large exponent", Document::Project, none, "",
       [](const Project& p) { EXPECT_TRUE(sameBits(p.targets[0].objectPoints[1].y, 0.0)); },
       withNumber("0e400")},
      {"negative zero with a large exponent", Document::Project, none, "",
       [](const Project& p) { EXPECT_TRUE(sameBits(p.targets[0].objectPoints[1].y, -0.0)); },
       withNumber("-0.000e+99999")},
      {"ignored zeros with large exponents", Document::Project, none, "", nullptr,
       "{\"ignored\": [0e999, -0.0E+400], " + project.substr(1)},
      // Ids and sizes that would index out of range.
      {"feature id beyond its target", Document::Project,
       set("/detections/0/featurePoints/1/id", "3"), "detection 0: target 0 has no feature 3",
       nullptr},
      {"largest feature id", Document::Project,
       set("/detections/0/featurePoints/1/id", "18446744073709551615"),
       "detection 0: target 0 has no feature 18446744073709551615", nullptr},
      {"detection naming a missing target", Document::Project, set("/detections/1/targetId", "1"),
       "detection 1: no target 1", nullptr},
      {"detections without target definitions", Document::Project, set("/targets", "[]"),
       "detection 0: no target 0", nullptr},
      {"residual id beyond its target", Document::Project, set("/residuals/0/residuals/0/id", "7"),
       "residuals 0: target 0 has no feature 7", nullptr},
      {"residuals naming a missing target", Document::Project, set("/residuals/0/targetId", "2"),
       "residuals 0: no target 2", nullptr},
      {"constraint naming a missing target", Document::Project,
       set("/calibration/distanceConstraints/0/targetId1", "1"),
       "distance constraint 0: no target 1", nullptr},
      {"constraint naming a missing feature", Document::Project,
       set("/calibration/distanceConstraints/0/featureId0", "3"),
       "distance constraint 0: target 0 has no feature 3", nullptr},
      {"fileInfo row short of a camera", Document::Project, erase("/fileInfo/0/2"),
       "fileInfo 0: 2 files for 3 cameras", nullptr},
      // The calibration-parameters file.
      {"parameters as written", Document::Parameters, none, "", nullptr},
      {"root member renamed", Document::Parameters,
       [](rapidjson::Document& d) { d.MemberBegin()->name.SetString("Kalibrierung"); }, "",
       nullptr},
      {"second root member ignored", Document::Parameters, set("/Other", "[]"), "", nullptr},
      {"a project file", Document::Parameters, none, "In \"fileInfo\": no member \"cameras\"",
       nullptr, project},
      {"empty root", Document::Parameters, none, "The document has no member", nullptr, "{}"},
      {"parameters truncated", Document::Parameters, none,
       "Not a JSON document: it ends early at byte offset 16 (truncated?)", nullptr,
       "{\"Calibration\": "},
      {"image size of the wrong kind", Document::Parameters,
       set("/Calibration/cameras/0/model/ptr_wrapper/data/CameraModelCRT/CameraModelBase/imageSize/"
           "width",
           "\"640\""),
       "In \"Calibration\": \"width\" is not a 32-bit integer", nullptr},
      {"parameters with a dangling constraint", Document::Parameters,
       set("/Calibration/distanceConstraints/0/featureId1", "3"),
       "distance constraint 0: target 0 has no feature 3", nullptr},
  };

  for (const Case& c : cases) {
    // Adds the row's name to each failure inside the loop body, which would otherwise point at the
    // same few lines for all rows.
    SCOPED_TRACE(c.name);
    const bool isProject = c.kind == Document::Project;
    std::string text = edited(isProject ? project : parameters, c.edit);
    if (c.text == "deep") {
      // The nesting is spliced into the finished text, so the parser and writer in edited() see
      // just the number 0 and do not have to handle a million levels themselves.
      text.replace(text.find("\"nested\":0"), std::strlen("\"nested\":0"),
                   "\"nested\":" + deepArray);
    } else if (!c.text.empty()) {
      text = c.text;
    }

    // Destinations hold something else before the read: a failed read keeps it.
    Project before;
    before.files = {{{"previous.png", FileStatus::Detected, true}}};
    // The sizes 5, 4, 7 and 6 differ from one another and from those of the small project (2, 1, 1
    // and 1), so a list that was filled or swapped before the read failed is noticed.
    before.detections.resize(5);
    before.residuals.resize(4);
    before.calibration.poses.resize(7);
    before.targets.resize(6);
    Project read;
    read.files = before.files;
    read.detections = before.detections;
    read.residuals = before.residuals;
    read.calibration = before.calibration;
    read.targets = before.targets;

    FileResult result;
    if (isProject) {
      result = readProjectText(text, read);
    } else {
      // This reader gets the calibration alone; the other lists stay as they were, which the
      // comparison after a failure confirms as well.
      std::istringstream in(text);
      result = readCalibrationParameters(in, read.calibration);
    }
    EXPECT_EQ(result.ok, c.error.empty());
    // The whole message is compared, so a reworded message needs its row changed. On success it
    // also requires the error to be empty.
    EXPECT_EQ(result.error, c.error);
    if (!result.ok) {
      expectSameAsRead(before, read);
      continue;
    }
    if (c.check) {
      // Replaces the general comparison, which would fail here because the edit changed a value on
      // purpose.
      c.check(read);
    } else if (isProject) {
      expectSameAsRead(smallProject(), read);
    } else {
      expectSame(smallProject().calibration, read.calibration);
    }
  }
}

// --- files on disk ---

// A model class that is not registered: writing it fails mid-document.
class UnregisteredModel : public CameraModelFOV {
 public:
  UnregisteredModel() : CameraModelFOV(ImageSize{4, 4}) {}
};

// A stream that accepts nothing, like a full disk.
class FullDisk : public std::streambuf {
 protected:
  // No buffer is ever set up, so each character arrives here. Returning eof makes the owning
  // std::ostream set its error state, which is what the writer has to notice.
  int_type overflow(int_type) override { return traits_type::eof(); }
};

// The steps share one folder and build on each other: every failed save is followed by a check
// that the file still has its old content and that the number of entries has not grown.
TEST(ProjectFile, SavesReplaceOnlyWithCompleteDocuments) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "project.json";
  const Project small = smallProject();
  const auto save = [&](const Project& p, const fs::path& path) {
    return saveProject(path.string(), p.files, p.detections, p.residuals, p.calibration,
                       p.covariance, p.targets);
  };

  FileResult result = save(small, file);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(readText(file), projectText(small));
  // One entry means the finished file alone, with no temporary file left behind.
  EXPECT_EQ(folder.entries(), 1u);

  Project loaded;
  result = loadProject(file.string(), loaded.files, loaded.detections, loaded.residuals,
                       loaded.calibration, loaded.targets);
  ASSERT_TRUE(result.ok) << result.error;
  expectSameAsRead(small, loaded);

  // A model that cannot be written: the save fails and the previous file stays.
  writeText(file, "previous");
  Project broken = smallProject();
  broken.calibration.cameras[2].model = std::make_unique<UnregisteredModel>();
  result = save(broken, file);
  EXPECT_FALSE(result.ok);
  // rfind with position 0 tests for a prefix: it can match at the start and nowhere else. The type
  // name that follows in the message is left open.
  EXPECT_EQ(result.error.rfind("Trying to save an unregistered polymorphic type (", 0), 0u)
      << result.error;
  EXPECT_EQ(readText(file), "previous");
  EXPECT_EQ(folder.entries(), 1u);

  // The same through the calibration's own save.
  EXPECT_FALSE(broken.calibration.saveToDisk(file.string()));
  EXPECT_EQ(readText(file), "previous");
  EXPECT_EQ(folder.entries(), 1u);

  // A folder that does not exist, and a target that cannot be replaced.
  result = save(small, folder.path() / "missing" / "project.json");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.rfind("Could not create ", 0), 0u) << result.error;
  // A folder with something in it, since a regular file cannot be renamed over a directory. The
  // document itself is valid, so the failure comes at the replacing step.
  const fs::path occupied = folder.path() / "occupied.json";
  fs::create_directory(occupied);
  writeText(occupied / "inside", "x");
  result = save(small, occupied);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.rfind("Could not replace " + occupied.string() + ": ", 0), 0u)
      << result.error;
  EXPECT_EQ(readText(occupied / "inside"), "x");
  // The project file and the occupied folder. The failed saves neither left a temporary file nor
  // created the folder "missing".
  EXPECT_EQ(folder.entries(), 2u);

  // A disk that fills up while the document goes out: the system's reason,
  // and the previous file stays.
  writeText(file, "previous");
  {
    // Half the document's size, so the write starts normally and fails partway. The braces end the
    // limit's lifetime directly after the save, before the checks and later writes.
    FileSizeLimit nearlyFull(static_cast<rlim_t>(projectText(small).size() / 2));
    ASSERT_TRUE(nearlyFull.active());
    result = save(small, file);
  }
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error.rfind("Could not write ", 0), 0u) << result.error;
  // The tail is the system's text plus the two characters of ": ", hence the 2. EFBIG is the error
  // for exceeding a file size limit; the path in the middle of the message is not compared.
  EXPECT_EQ(result.error.substr(result.error.size() - std::strlen(std::strerror(EFBIG)) - 2),
            std::string(": ") + std::strerror(EFBIG))
      << result.error;
  EXPECT_EQ(readText(file), "previous");
  EXPECT_EQ(folder.entries(), 2u);

  // A stream that stops taking bytes.
  FullDisk full;
  std::ostream out(&full);
  // Writes straight to the stream, with no path involved and no system error to quote, so the
  // message is the general one.
  result = writeProject(out, small.files, small.detections, small.residuals, small.calibration,
                        small.covariance, small.targets);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Could not write the document");
}

// A camera whose model has no valid image size (what an optimisation of a
// camera without a model left behind) would be written but never read back:
// the save refuses it with the reader's reason and keeps the previous file.
TEST(ProjectFile, SavesOnlyWhatOpensAgain) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "project.json";
  writeText(file, "previous");
  Project sizeless = smallProject();
  // Takes the place of the camera without a model, so the calibration now has a model that can be
  // written but whose size the reader refuses.
  sizeless.calibration.cameras[1].model = std::make_unique<CameraModelFOV>(ImageSize{0, 0});
  const std::string reason =
      "In \"calibration\": Image size 0 x 0 outside 1 to 65536 pixels per side";

  FileResult result =
      saveProject(file.string(), sizeless.files, sizeless.detections, sizeless.residuals,
                  sizeless.calibration, sizeless.covariance, sizeless.targets);
  EXPECT_FALSE(result.ok);
  // The prefix shows that the refusal comes from reading the document back, which has to happen
  // before the old file is replaced.
  EXPECT_EQ(result.error, "The project could not be opened again: " + reason);
  EXPECT_EQ(readText(file), "previous");

  result = saveCalibrationParameters(file.string(), sizeless.calibration);
  EXPECT_FALSE(result.ok);
  // The same reason with the other root name. The first 3 characters are "In " and the quoted
  // "calibration" takes 13, so position 16 is the colon after it.
  EXPECT_EQ(result.error, "The file could not be read again: " + reason.substr(0, 3) +
                              "\"Calibration\"" + reason.substr(16));
  EXPECT_EQ(readText(file), "previous");
  EXPECT_EQ(folder.entries(), 1u);

  // A camera without any model is written and read back as it is.
  const Project small = smallProject();
  // Goes to the same path, so it also shows that the refused saves do not stand in the way of a
  // later good one.
  result = saveProject(file.string(), small.files, small.detections, small.residuals,
                       small.calibration, small.covariance, small.targets);
  ASSERT_TRUE(result.ok) << result.error;
  Project loaded;
  result = loadProject(file.string(), loaded.files, loaded.detections, loaded.residuals,
                       loaded.calibration, loaded.targets);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_FALSE(loaded.calibration.cameras[1].model);
}

// A file that cannot be opened gives the system's reason, not a parse error.
TEST(ProjectFile, UnreadableFileGivesTheSystemsReason) {
  TemporaryFolder folder;
  const fs::path missing = folder.path() / "missing.json";
  Project loaded;
  const FileResult result = loadProject(missing.string(), loaded.files, loaded.detections,
                                        loaded.residuals, loaded.calibration, loaded.targets);
  EXPECT_FALSE(result.ok);
  // The folder was created empty for this test, so the file is certain to be missing and ENOENT is
  // the reason to expect.
  EXPECT_EQ(result.error, "Could not read " + missing.string() + ": " + std::strerror(ENOENT));
}

// Runs operation with the standard error stream captured.
std::string capturedErrors(const std::function<void()>& operation) {
  std::ostringstream captured;
  std::streambuf* previous = std::cerr.rdbuf(captured.rdbuf());
  operation();
  // Has to happen before captured is destroyed, since std::cerr would otherwise keep a pointer to
  // a dead buffer.
  std::cerr.rdbuf(previous);
  return captured.str();
}

TEST(CalibrationFile, SaveAndLoadFromDisk) {
  TemporaryFolder folder;
  const fs::path file = folder.path() / "calibration.json";
  const Calibration saved = smallProject().calibration;
  ASSERT_TRUE(saved.saveToDisk(file.string()));
  const std::string text = readText(file);
  // Fixes the layout of the beginning: four spaces per level, one root member named "Calibration",
  // and the cameras as its first member.
  EXPECT_EQ(text.rfind("{\n    \"Calibration\": {\n        \"cameras\": [", 0), 0u);
  EXPECT_EQ(text, parametersText(saved));

  Calibration loaded;
  // The inner check is on the result, the outer one on silence: a successful load must print
  // nothing.
  EXPECT_EQ(capturedErrors([&] { EXPECT_TRUE(loaded.loadFromDisk(file.string())); }), "");
  expectSame(saved, loaded);

  // Any name for the root member.
  const size_t name = text.find("Calibration");
  // 11 is the length of "Calibration". Its quotes are outside the cut, so the text stays valid
  // JSON with just the name exchanged.
  writeText(file, text.substr(0, name) + "Exported" + text.substr(name + 11));
  Calibration renamed;
  EXPECT_TRUE(renamed.loadFromDisk(file.string()));
  expectSame(saved, renamed);

  // A project file, a missing file, a truncated file: false, the text on the
  // error stream and the calibration as it was.
  const Project project = smallProject();
  // Valid JSON of the wrong kind: its first root member is the list of files, which has no
  // "cameras".
  const fs::path projectFile = folder.path() / "project.json";
  ASSERT_TRUE(saveProject(projectFile.string(), project.files, project.detections,
                          project.residuals, project.calibration, project.covariance,
                          project.targets)
                  .ok);
  const fs::path truncated = folder.path() / "truncated.json";
  writeText(truncated, text.substr(0, text.size() / 2));
  for (const fs::path& path : {projectFile, folder.path() / "missing.json", truncated}) {
    SCOPED_TRACE(path.string());
    // A fresh copy for each path, so a load that altered it in one round cannot affect the next.
    Calibration kept = saved;
    const std::string errors =
        capturedErrors([&] { EXPECT_FALSE(kept.loadFromDisk(path.string())); });
    // The message is the same for all three causes and names just the path; the whole captured
    // text is compared, so an additional line would fail too.
    EXPECT_EQ(errors, "Calibration::loadFromDisk: could not deserialize " + path.string() + "\n");
    expectSame(saved, kept);
  }
}

}  // namespace
