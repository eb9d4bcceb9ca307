// Writing and reading a project-sized set of camera records: four cameras of
// the 385-parameter Central B-spline Fast model, through the polymorphic
// envelope. The reference writes the same tree with RapidJSON's own pretty
// writer and parses the same text into a RapidJSON document, the layer the
// archives sit on.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "model/Serialization.h"
#include "model/models/CameraModelCentralBSplineFast.h"

using namespace libQuorvel;

namespace {

constexpr int kCameras = 4;

std::vector<Camera> rig() {
  std::vector<Camera> cameras(kCameras);
  for (int c = 0; c < kCameras; ++c) {
    cameras[c].model = std::make_unique<CameraModelCentralBSplineFast>(ImageSize{1920, 1080});
    for (int i = 0; i < cameras[c].model->parameterCount(); ++i) {
      // Writes straight into the parameter array, with values that vary by index and camera so the
      // text holds a range of fractions. Camera 0 runs from -0.099 to 0.285 and camera 3 from
      // -0.096 to 1.44, at i = 0 and i = 384.
      cameras[c].model->parameters()[i] = 0.001 * (i + 1) * (c + 1) - 0.1;
    }
    cameras[c].transform.translation = {0.1 * c, 0.0, 0.0};
  }
  return cameras;
}

std::string writeCameras(std::vector<Camera>& cameras) {
  std::ostringstream text;
  {
    // The inner scope matters: the archive writes the closing brace of the root object in its
    // destructor. Reading the stream while the archive is still alive would return truncated JSON
    // that the read benchmarks could not parse.
    cereal::JSONOutputArchive archive(text);
    archive(cereal::make_nvp("cameras", cameras));
  }
  return text.str();
}

void BM_OursWrite(benchmark::State& state) {
  std::vector<Camera> cameras = rig();
  for (auto _ : state) {
    std::string text = writeCameras(cameras);
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_OursWrite)->Unit(benchmark::kMicrosecond);

void BM_OursRead(benchmark::State& state) {
  std::vector<Camera> cameras = rig();
  const std::string text = writeCameras(cameras);
  for (auto _ : state) {
    // The text is made once, outside the timing, but each pass pays for copying it into a stream,
    // for the parse in the archive's constructor and for building the cameras in an empty vector.
    std::istringstream in(text);
    cereal::JSONInputArchive archive(in);
    std::vector<Camera> loaded;
    // The name must equal the one used in writeCameras, because cereal looks values up by name and
    // throws when it finds none.
    archive(cereal::make_nvp("cameras", loaded));
    benchmark::DoNotOptimize(loaded.data());
  }
}
BENCHMARK(BM_OursRead)->Unit(benchmark::kMicrosecond);

// The same member tree written with RapidJSON's pretty writer alone.
void BM_ReferenceRapidJsonWrite(benchmark::State& state) {
  std::vector<Camera> cameras = rig();
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    // Four spaces is also the default indentation of cereal's JSON archive, which keeps the amount
    // of white space comparable.
    writer.SetIndent(' ', 4);
    writer.StartObject();
    writer.Key("cameras");
    writer.StartArray();
    for (const Camera& camera : cameras) {
      const CameraModelBase& model = *camera.model;
      writer.StartObject();
      writer.Key("model");
      writer.StartObject();
      // These keys follow the wrapper cereal puts around a pointer to a polymorphic type: an id,
      // then the pointer with its valid flag and data.
      writer.Key("polymorphic_id");
      writer.Uint(1);
      writer.Key("ptr_wrapper");
      writer.StartObject();
      writer.Key("valid");
      writer.Uint(1);
      writer.Key("data");
      writer.StartObject();
      writer.Key("CameraModelCRT");
      writer.StartObject();
      writer.Key("CameraModelBase");
      writer.StartObject();
      writer.Key("imageSize");
      writer.StartObject();
      writer.Key("width");
      writer.Int(model.imageSize.width);
      writer.Key("height");
      writer.Int(model.imageSize.height);
      writer.EndObject();
      writer.EndObject();
      writer.EndObject();
      // The three closings above end imageSize, CameraModelBase and CameraModelCRT, so
      // "parameters" sits beside CameraModelCRT inside "data".
      writer.Key("parameters");
      writer.StartObject();
      // Fetched once per camera, before the loop. Values are then read by index but states by
      // name, so the table has to be in parameter order.
      const auto table = model.parameterNames();
      for (int i = 0; i < model.parameterCount(); ++i) {
        writer.Key(table[i].name.c_str());
        writer.StartObject();
        writer.Key("val");
        writer.Double(model.parameter(i));
        writer.Key("state");
        writer.Int(static_cast<int>(model.parameterState(table[i].name)));
        writer.EndObject();
      }
      // Closes, from the inside out, parameters, data, ptr_wrapper, model and the camera itself. A
      // missing or extra call here would break the nesting for the next camera.
      writer.EndObject();
      writer.EndObject();
      writer.EndObject();
      writer.EndObject();
      writer.EndObject();
    }
    writer.EndArray();
    writer.EndObject();
    benchmark::DoNotOptimize(buffer.GetString());
  }
}
BENCHMARK(BM_ReferenceRapidJsonWrite)->Unit(benchmark::kMicrosecond);

// Parsing the same text into a RapidJSON document (no values taken out).
void BM_ReferenceRapidJsonParse(benchmark::State& state) {
  std::vector<Camera> cameras = rig();
  const std::string text = writeCameras(cameras);
  for (auto _ : state) {
    rapidjson::Document document;
    // Parse leaves its input untouched, unlike ParseInsitu, so the same text serves each pass. The
    // document is local to the pass, which puts building and freeing the tree inside the timing.
    document.Parse(text.c_str());
    benchmark::DoNotOptimize(document.IsObject());
  }
}
BENCHMARK(BM_ReferenceRapidJsonParse)->Unit(benchmark::kMicrosecond);

}  // namespace
