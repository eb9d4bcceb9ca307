// The polymorphic camera-model envelope through the static library as the
// application links it. No test in this binary calls into the translation
// unit that registers the model classes: it is linked only because
// model/Serialization.h refers to it, as it will be in the application.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "model/CameraModels.h"
#include "model/Serialization.h"

using namespace libQuorvel;

namespace {

std::string writeCameras(std::vector<Camera>& cameras) {
  std::ostringstream text;
  {
    // The archive writes its closing brackets in its destructor, so it needs a scope of its own:
    // text.str() taken while it was alive would return an incomplete document.
    cereal::JSONOutputArchive archive(text);
    archive(cereal::make_nvp("cameras", cameras));
  }
  return text.str();
}

// Looks up the same "cameras" name that writeCameras uses. Errors from the archive pass through to
// the caller, which ReadingByName depends on to compare their texts.
std::vector<Camera> readCameras(const std::string& text) {
  std::istringstream in(text);
  cereal::JSONInputArchive archive(in);
  std::vector<Camera> cameras;
  archive(cereal::make_nvp("cameras", cameras));
  return cameras;
}

// Builds a camera whose size, parameters, state and transform all depend on the seed, so that
// cameras swapped or mixed up during loading would compare unequal.
template <class Model>
Camera cameraWith(int seed) {
  Camera camera;
  camera.model = std::make_unique<Model>(ImageSize{640 + seed, 480 - seed});
  for (int i = 0; i < camera.model->parameterCount(); ++i) {
    // Halves and 1/32 steps are exact in binary: seed 3 and index 2 give 1.5 - 0.0625 = 1.4375.
    camera.model->parameters()[i] = 0.5 * seed - 0.03125 * i;
  }
  const std::string first = camera.model->parameterNames()[0].name;
  // The remainder cycles through the state values 0, 1 and 2: seed 1 gives 1, seed 2 gives 2 and
  // seed 3 gives 0.
  camera.model->setParameterState(first, static_cast<ParameterState>(seed % 3));
  camera.transform.rotation = {0.1 * seed, -0.2, 0.3};
  // The negative zero and the tiny 1e-300 test that the number format keeps the sign of zero and
  // very small magnitudes.
  camera.transform.translation = {seed * 1.0, -0.0, 1e-300};
  return camera;
}

// The order is part of the expectations in ClassNumbersFollowFirstOccurrence, whose id and name
// lists follow it entry by entry. A camera added or moved here must be matched there.
std::vector<Camera> allModelsRig() {
  std::vector<Camera> cameras;
  cameras.push_back(cameraWith<CameraModelOpenCV>(1));
  cameras.push_back(cameraWith<CameraModelDoubleSphere>(2));
  cameras.push_back(cameraWith<CameraModelOpenCV>(3));  // second of its class
  cameras.push_back(cameraWith<CameraModelBrownConrady>(4));
  cameras.push_back(cameraWith<CameraModelCentralBSpline>(5));
  cameras.push_back(cameraWith<CameraModelCentralBSplineFast>(6));
  cameras.push_back(cameraWith<CameraModelEnhancedUnified>(7));
  cameras.push_back(cameraWith<CameraModelFOV>(8));
  cameras.push_back(cameraWith<CameraModelHalconDivision>(9));
  cameras.push_back(cameraWith<CameraModelMatlab>(10));
  cameras.push_back(cameraWith<CameraModelOCamCalib>(11));
  cameras.push_back(cameraWith<CameraModelOpenCVFisheye>(12));
  cameras.push_back(cameraWith<CameraModelThinPrism>(13));
  cameras.emplace_back();  // a camera without a model
  return cameras;
}

// Compares representations, because == would accept 0.0 for -0.0 and would reject a NaN that was
// kept correctly.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ModelEnvelope, VectorOfAllModelsRoundTrips) {
  std::vector<Camera> cameras = allModelsRig();
  const std::string text = writeCameras(cameras);
  const std::vector<Camera> loaded = readCameras(text);

  ASSERT_EQ(loaded.size(), cameras.size());
  for (size_t c = 0; c < cameras.size(); ++c) {
    SCOPED_TRACE(c);
    const Camera& a = cameras[c];
    const Camera& b = loaded[c];
    EXPECT_TRUE(sameBits(a.transform.rotation.rx, b.transform.rotation.rx));
    EXPECT_TRUE(sameBits(a.transform.translation.y, b.transform.translation.y));
    EXPECT_TRUE(sameBits(a.transform.translation.z, b.transform.translation.z));
    // The model-less camera at the end must come back without a model. Stopping on a mismatch here
    // keeps the lines below from dereferencing a null pointer.
    ASSERT_EQ(static_cast<bool>(a.model), static_cast<bool>(b.model));
    if (!a.model) continue;
    // Applied to the dereferenced pointers, typeid gives the dynamic class, so this proves that
    // the envelope recreated the concrete model and not just some model with equal numbers.
    EXPECT_EQ(typeid(*a.model), typeid(*b.model));
    EXPECT_EQ(b.model->imageSize.width, a.model->imageSize.width);
    EXPECT_EQ(b.model->imageSize.height, a.model->imageSize.height);
    EXPECT_EQ(b.model->getParameters(), a.model->getParameters());
    EXPECT_EQ(b.model->describe(), a.model->describe());
  }
}

// Checks the numbering as it appears in the text. A class seen for the first time gets the next
// number with bit 31 set, followed by its name; a later camera of that class carries the bare
// number, and a null pointer is 0.
TEST(ModelEnvelope, ClassNumbersFollowFirstOccurrence) {
  std::vector<Camera> cameras = allModelsRig();
  const std::string text = writeCameras(cameras);

  std::vector<std::string> ids;
  const std::regex idPattern("\"polymorphic_id\": (\\d+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), idPattern);
       it != std::sregex_iterator(); ++it) {
    ids.push_back((*it)[1]);
  }
  // 2147483649 is 2^31 + 1, the first class. The third camera is the second OpenCV one and so
  // holds a plain 1, and the last of the twelve classes gets 2^31 + 12 = 2147483660.
  const std::vector<std::string> expectedIds = {
      "2147483649", "2147483650", "1",          "2147483651", "2147483652",
      "2147483653", "2147483654", "2147483655", "2147483656", "2147483657",
      "2147483658", "2147483659", "2147483660", "0"};
  EXPECT_EQ(ids, expectedIds);

  std::vector<std::string> names;
  const std::regex namePattern("\"polymorphic_name\": \"([^\"]+)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), namePattern);
       it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  // There are twelve names for fourteen cameras, since neither the repeated class nor the empty
  // camera writes one.
  const std::vector<std::string> expectedNames = {"libQuorvel::CameraModelOpenCV",
                                                  "libQuorvel::CameraModelDoubleSphere",
                                                  "libQuorvel::CameraModelBrownConrady",
                                                  "libQuorvel::CameraModelCentralBSpline",
                                                  "libQuorvel::CameraModelCentralBSplineFast",
                                                  "libQuorvel::CameraModelEnhancedUnified",
                                                  "libQuorvel::CameraModelFOV",
                                                  "libQuorvel::CameraModelHalconDivision",
                                                  "libQuorvel::CameraModelMatlab",
                                                  "libQuorvel::CameraModelOCamCalib",
                                                  "libQuorvel::CameraModelOpenCVFisheye",
                                                  "libQuorvel::CameraModelThinPrism"};
  EXPECT_EQ(names, expectedNames);

  // A second file starts numbering again.
  std::vector<Camera> one;
  // The numbers belong to the archive object, and writeCameras makes a new one per call, so the
  // first class is again 2^31 + 1.
  one.push_back(cameraWith<CameraModelFOV>(1));
  EXPECT_NE(writeCameras(one).find("\"polymorphic_id\": 2147483649"), std::string::npos);
}

// One camera as the "model" member of the cameras array, around a FOV body.
std::string cameraDocument(const std::string& model) {
  const std::string body =
      "{\"CameraModelCRT\": {\"CameraModelBase\": {\"imageSize\": {\"width\": 8, \"height\": 6}}},"
      " \"parameters\": {\"f\": {\"val\": 2.0, \"state\": 0}, \"ar\": {\"val\": 1.0, \"state\": 2},"
      " \"cx\": {\"val\": 3.5, \"state\": 0}, \"cy\": {\"val\": 2.5, \"state\": 0},"
      " \"omega\": {\"val\": 0.25, \"state\": 0}}}";
  std::string expanded = model;
  // Only the first BODY is replaced, and a model text without it goes in unchanged. This lets the
  // cases leave the data out or spell the whole envelope themselves.
  const size_t at = expanded.find("BODY");
  if (at != std::string::npos) expanded.replace(at, 4, body);
  return "{\"cameras\": [{\"model\": " + expanded +
         ", \"transform\": {\"rotation\": {\"rx\": 0.0, \"ry\": 0.0, \"rz\": 0.0},"
         " \"translation\": {\"x\": 0.0, \"y\": 0.0, \"z\": 0.0}}}]}";
}

// Feeds hand-written envelopes to the reader and compares the complete error text, so a change in
// the archive library's wording or in its checks shows up here.
TEST(ModelEnvelope, ReadingByName) {
  struct Case {
    const char* name;
    std::string model;
    std::string error;  // "" for a successful read
    bool hasModel;
  };
  // The lookup by name is exact: a single trailing blank makes the class unknown, and the blank
  // reappears inside the brackets of the message.
  const std::string unregistered =
      "Trying to load an unregistered polymorphic type (libQuorvel::CameraModelFOV ).\n"
      "Make sure your type is registered with CEREAL_REGISTER_TYPE and that the archive you are "
      "using was included (and registered with CEREAL_REGISTER_ARCHIVE) prior to calling "
      "CEREAL_REGISTER_TYPE.\nIf your type is already registered and you still see this error, "
      "you may need to use CEREAL_REGISTER_DYNAMIC_INIT.";
  // Members are found by name, so their order is free. "valid" is read into eight bits, so 256
  // becomes 0 and yields an empty pointer. An id of 7 lacks bit 31 and therefore refers to a class
  // named earlier in the same document, of which there is none; 1073741824 is 2^30, the bit for
  // types that cannot be default constructed.
  const Case cases[] = {
      {"first of its class",
       "{\"polymorphic_id\": 2147483649, \"polymorphic_name\": \"libQuorvel::CameraModelFOV\","
       " \"ptr_wrapper\": {\"valid\": 1, \"data\": BODY}}",
       "", true},
      {"members by name",
       "{\"ptr_wrapper\": {\"data\": BODY, \"valid\": 1}, \"polymorphic_name\": "
       "\"libQuorvel::CameraModelFOV\", \"polymorphic_id\": 2147483649}",
       "", true},
      {"empty", "{\"polymorphic_id\": 0}", "", false},
      {"valid 0",
       "{\"polymorphic_id\": 2147483649, \"polymorphic_name\": "
       "\"libQuorvel::CameraModelFOV\", \"ptr_wrapper\": {\"valid\": 0}}",
       "", false},
      {"valid 256",
       "{\"polymorphic_id\": 2147483649, \"polymorphic_name\": "
       "\"libQuorvel::CameraModelFOV\", \"ptr_wrapper\": {\"valid\": 256}}",
       "", false},
      {"bit 30", "{\"polymorphic_id\": 1073741824}",
       "Cannot load a polymorphic type that is not default constructable and does not have a "
       "load_and_construct function",
       false},
      {"unknown number", "{\"polymorphic_id\": 7}",
       "Error while trying to deserialize a polymorphic pointer. Could not find type id 7", false},
      {"trailing blank in the name",
       "{\"polymorphic_id\": 2147483649, \"polymorphic_name\": \"libQuorvel::CameraModelFOV \","
       " \"ptr_wrapper\": {\"valid\": 1, \"data\": BODY}}",
       unregistered, false},
      {"name not a string", "{\"polymorphic_id\": 2147483649, \"polymorphic_name\": 3}",
       "rapidjson internal assertion failure: IsString()", false},
      {"id negative", "{\"polymorphic_id\": -1}",
       "rapidjson internal assertion failure: data_.f.flags & kUintFlag", false},
      {"missing data",
       "{\"polymorphic_id\": 2147483649, \"polymorphic_name\": \"libQuorvel::CameraModelFOV\","
       " \"ptr_wrapper\": {\"valid\": 1}}",
       "JSON Parsing failed - provided NVP (data) not found", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    std::vector<Camera> cameras;
    // The assignment happens only when the read succeeds, so after an error cameras is still empty
    // and the checks below are skipped. Only the archive library's exceptions are caught; another
    // type would fail the test.
    try {
      cameras = readCameras(cameraDocument(c.model));
    } catch (const cereal::Exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    if (!c.error.empty()) continue;
    ASSERT_EQ(cameras.size(), 1u);
    ASSERT_EQ(static_cast<bool>(cameras[0].model), c.hasModel);
    // For the empty and "valid 0" forms the camera itself exists but has no model to look into.
    if (!c.hasModel) continue;
    EXPECT_EQ(typeid(*cameras[0].model), typeid(CameraModelFOV));
    EXPECT_EQ(cameras[0].model->imageSize.width, 8);
    EXPECT_EQ(cameras[0].model->parameter("omega"), 0.25);
  }
}

// A failed read leaves the camera's previous model in place.
TEST(ModelEnvelope, FailedReadKeepsPreviousModel) {
  Camera camera = cameraWith<CameraModelMatlab>(2);
  // The raw address is kept to show that the very same object survives, not an equal replacement.
  const CameraModelBase* before = camera.model.get();
  // The envelope is well formed and names a known class, but the data object is empty. The failure
  // therefore comes while the new model's body is being read, after its class has been resolved.
  const std::string text =
      "{\"model\": {\"polymorphic_id\": 2147483649, \"polymorphic_name\": "
      "\"libQuorvel::CameraModelFOV\", \"ptr_wrapper\": {\"valid\": 1, \"data\": {}}}}";
  std::istringstream in(text);
  cereal::JSONInputArchive archive(in);
  EXPECT_THROW(archive(cereal::make_nvp("model", camera.model)), cereal::Exception);
  EXPECT_EQ(camera.model.get(), before);
  EXPECT_EQ(typeid(*camera.model), typeid(CameraModelMatlab));
}

}  // namespace
