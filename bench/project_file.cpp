// Writing and reading a large project file: 4 cameras x 500 poses x 100
// features (detections and residuals), with a 1,600 x 1,600 covariance matrix.
// Ours goes through the cereal archives and a file stream; the reference is
// RapidJSON alone on the same file, through memory: its pretty writer writing
// the parsed tree back (same indentation and number form), and its parser
// building the tree. The counters give the file size in MB. One
// iteration each: the file is about 200 MB.
#include "model/Json.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "model/ProjectFile.h"
#include "model/models/CameraModelOpenCV.h"

using namespace libQuorvel;

namespace {

constexpr int kCameras = 4;
constexpr int kPoses = 500;
constexpr int kFeatures = 100;
constexpr int kCovarianceSize = 1600;
constexpr double kMegabyte = 1024.0 * 1024.0;

struct Project {
  FileLists files;
  std::vector<Detection> detections;
  std::vector<DetectionResiduals> residuals;
  Calibration calibration;
  CovarianceResult covariance;
  std::vector<Target> targets;
};

Project makeProject() {
  Project p;
  Target target;
  for (int i = 0; i < kFeatures; ++i)
    target.objectPoints.push_back({0.025 * (i % 10), 0.025 * (i / 10), 0.0});
  target.refIdx = 9;
  p.targets = {target};
  p.calibration.targets = p.targets;
  for (int c = 0; c < kCameras; ++c) {
    Camera camera;
    camera.model = std::make_unique<CameraModelOpenCV>(ImageSize{2448, 2048});
    camera.model->setParameters(
        {1800.0 + c, 1.0, 1223.5, 1023.5, -0.1, 0.01, 0, 0, 0, 0, 1e-4, -1e-4, 0, 0, 0, 0, 0, 0});
    camera.transform.translation = {0.1 * c, 0.0, 0.0};
    p.calibration.cameras.push_back(camera);
  }
  for (int pose = 0; pose < kPoses; ++pose) {
    p.calibration.poses.push_back(
        Pose{{{0.01 * pose, -0.2, 0.3}, {0.1, -0.05, 1.0 + 0.001 * pose}}});
    p.files.emplace_back();
    for (int c = 0; c < kCameras; ++c) {
      p.files.back().push_back(
          {"/data/rig/camera" + std::to_string(c) + "/image_" + std::to_string(pose) + ".png",
           FileStatus::Detected, true});
      Detection detection;
      detection.cameraId = c;
      detection.poseId = pose;
      DetectionResiduals residuals;
      residuals.cameraId = c;
      residuals.poseId = pose;
      for (Id f = 0; f < kFeatures; ++f) {
        const Point2 point{100.0 + 20.1234567 * f + pose * 0.37, 80.0 + 17.7654321 * f - c * 0.11};
        detection.featurePoints.push_back({point, f});
        residuals.residuals.push_back(
            {f, point, {}, {0.0123456789 * (f % 7) - 0.03, -0.0021 * pose}});
      }
      p.detections.push_back(std::move(detection));
      p.residuals.push_back(std::move(residuals));
    }
  }
  p.covariance.succeeded = true;
  p.covariance.covarianceMatrix = ImageD(kCovarianceSize, kCovarianceSize);
  for (int y = 0; y < kCovarianceSize; ++y) {
    for (int x = 0; x < kCovarianceSize; ++x) {
      p.covariance.covarianceMatrix.at(x, y) = (x == y ? 1.5 : 1e-3) / (1.0 + x + y);
    }
  }
  for (int i = 0; i < kCovarianceSize; ++i)
    p.covariance.labels.emplace_back(i / 400, "k1", i % 400);
  return p;
}

const Project& project() {
  static const Project p = makeProject();
  return p;
}

// The file every benchmark works on; removed when the program ends.
struct ProjectFileOnDisk {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("quorvel_bench_project_" + std::to_string(::getpid()) + ".json");
  ~ProjectFileOnDisk() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

const std::filesystem::path& projectPath() {
  static const ProjectFileOnDisk file;
  return file.path;
}

// The file, written with our writer unless a benchmark before wrote it.
const std::filesystem::path& writtenProject() {
  if (!std::filesystem::exists(projectPath())) {
    const Project& p = project();
    saveProject(projectPath().string(), p.files, p.detections, p.residuals, p.calibration,
                p.covariance, p.targets);
  }
  return projectPath();
}

size_t projectBytes() { return std::filesystem::file_size(writtenProject()); }

void report(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["MB"] = bytes / kMegabyte;
}

// Through a temporary file beside the target and the rename over it, as the
// window saves.
void BM_OursSaveToDisk(benchmark::State& state) {
  const Project& p = project();
  const std::string path = projectPath().string();
  for (auto _ : state) {
    const FileResult result = saveProject(path, p.files, p.detections, p.residuals, p.calibration,
                                          p.covariance, p.targets);
    if (!result.ok) state.SkipWithError(result.error.c_str());
  }
  report(state, projectBytes());
}
BENCHMARK(BM_OursSaveToDisk)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OursLoadFromDisk(benchmark::State& state) {
  const std::string path = writtenProject().string();
  for (auto _ : state) {
    Project read;
    const FileResult result = loadProject(path, read.files, read.detections, read.residuals,
                                          read.calibration, read.targets);
    if (!result.ok) state.SkipWithError(result.error.c_str());
    benchmark::DoNotOptimize(read.detections.data());
  }
  report(state, projectBytes());
}
BENCHMARK(BM_OursLoadFromDisk)->Unit(benchmark::kMillisecond)->Iterations(1);

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// RapidJSON's pretty writer putting the tree of the same document into a
// buffer that then goes to a file.
void BM_ReferenceRapidJsonWrite(benchmark::State& state) {
  rapidjson::Document document;
  document.Parse(fileText(writtenProject()).c_str());
  const std::filesystem::path path = projectPath().string() + ".reference";
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    document.Accept(writer);
    std::ofstream(path, std::ios::binary).write(buffer.GetString(), buffer.GetSize());
  }
  report(state, std::filesystem::file_size(path));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReferenceRapidJsonWrite)->Unit(benchmark::kMillisecond)->Iterations(1);

// The file read into memory in one piece, then RapidJSON's parser building the
// tree (no values taken out).
void BM_ReferenceRapidJsonParse(benchmark::State& state) {
  for (auto _ : state) {
    const std::string text = fileText(writtenProject());
    rapidjson::Document document;
    document.Parse(text.c_str());
    benchmark::DoNotOptimize(document.IsObject());
  }
  report(state, projectBytes());
}
BENCHMARK(BM_ReferenceRapidJsonParse)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
