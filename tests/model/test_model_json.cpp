/*
 * Writes camera models to JSON and reads them back, and feeds hand-written records to the reader
 * to pin down what it accepts and the exact error text for what it rejects. Models pass through
 * writeRecord and readModel, which put them in the polymorphic envelope, while envelope and
 * fovRecord assemble raw text that a case can spoil in one place. The typed tests run for every
 * type in AllCameraModels; the others cover the FOV record in detail and the special cases of
 * single models. The last test scans the source tree for direct includes of the JSON archive.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "ModelTypes.h"
#include "model/Serialization.h"

using namespace libQuorvel;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Records are written and read inside the polymorphic envelope, as the
// files hold them, so the registrations must have been linked in.
std::string writeRecord(const CameraModelBase& model) {
  // The envelope is written through an owning pointer to the base class, so the model is cloned
  // and the caller's object is left alone.
  std::unique_ptr<CameraModelBase> pointer = model.clone();
  std::ostringstream text;
  {
    // The closing brackets are written when the archive is destroyed, so its scope must end before
    // the text is taken.
    cereal::JSONOutputArchive archive(text);
    archive(cereal::make_nvp("model", pointer));
  }
  return text.str();
}

// The pointer starts out null and is filled under the name "model". Archive errors pass on to the
// caller, and readError turns them into text.
std::unique_ptr<CameraModelBase> readModel(const std::string& text) {
  std::istringstream in(text);
  cereal::JSONInputArchive archive(in);
  std::unique_ptr<CameraModelBase> model;
  archive(cereal::make_nvp("model", model));
  return model;
}

// A hand-written record inside the envelope of the named class.
std::string envelope(const std::string& record,
                     const std::string& className = "libQuorvel::CameraModelFOV") {
  // The id is 2^31 + 1. Its top bit says that the class name follows, which a reader with a fresh
  // archive needs. The record is pasted in as raw JSON.
  return "{\"model\": {\"polymorphic_id\": 2147483649, \"polymorphic_name\": \"" + className +
         "\", \"ptr_wrapper\": {\"valid\": 1, \"data\": " + record + "}}}";
}

// The text of the exception a read throws, or "" when it succeeds.
std::string readError(const std::string& text) {
  try {
    readModel(text);
  } catch (const cereal::Exception& e) {
    return e.what();
  }
  return "";
}

// NaN never equals itself and -0.0 equals 0.0 under ==, so value-exact checks have to compare the
// bytes.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Values that a lossy number form would change.
const double kAwkwardValues[] = {kNaN,   kInf,   -kInf,     -0.0, 0.0,  0.1,
                                 1e-310, -1e300, 1.0 / 3.0, 1e17, -2.5, 3.141592653589793};
// 7 and -1 are no named states; the record must carry them unchanged as integers. Five states
// against twelve values means that the pairing shifts from round to round.
const int kAwkwardStates[] = {0, 1, 2, 7, -1};

// Fills every parameter with a value and state from the two lists, picked by index modulo the list
// length. The first four entries are always NaN, Infinity, -Infinity and -0.0, which the
// round-trip test looks for in the text.
template <class Model>
void fillAwkward(Model& model) {
  const auto table = model.parameterNames();
  for (int i = 0; i < model.parameterCount(); ++i) {
    // Beyond the first round the index is added, so long tables differ per entry.
    const double awkward = kAwkwardValues[i % std::size(kAwkwardValues)];
    // Index 5 holds 0.1, for example, and index 17 holds 0.1 + 17. The NaN and infinite entries
    // stay as they are when the index is added.
    model.setParameter(i, i < static_cast<int>(std::size(kAwkwardValues)) ? awkward : awkward + i);
    model.setParameterState(
        table[i].name, static_cast<ParameterState>(kAwkwardStates[i % std::size(kAwkwardStates)]));
  }
}

// The class is compared first, since the parameter names taken from a are also used to query b. A
// failed ASSERT leaves only this helper, not the test that called it.
void expectSameModel(const CameraModelBase& a, const CameraModelBase& b) {
  ASSERT_EQ(typeid(a), typeid(b));
  EXPECT_EQ(a.imageSize.width, b.imageSize.width);
  EXPECT_EQ(a.imageSize.height, b.imageSize.height);
  ASSERT_EQ(a.parameterCount(), b.parameterCount());
  const auto table = a.parameterNames();
  for (int i = 0; i < a.parameterCount(); ++i) {
    EXPECT_TRUE(sameBits(a.parameter(i), b.parameter(i)))
        << table[i].name << ": " << a.parameter(i) << " vs " << b.parameter(i);
    EXPECT_EQ(a.parameterState(table[i].name), b.parameterState(table[i].name)) << table[i].name;
  }
}

// The fixture holds nothing; it only carries the model type. The suite has to be bound to its type
// list before the TYPED_TEST blocks that use it.
template <class Model>
class ModelRecordTest : public ::testing::Test {};
TYPED_TEST_SUITE(ModelRecordTest, quorvel_test::AllCameraModels);

TYPED_TEST(ModelRecordTest, RoundTripsValueExactly) {
  TypeParam model(ImageSize{1920, 1080});
  fillAwkward(model);
  const std::string text = writeRecord(model);
  // These look at the text itself, so that a value cannot pass by being written and read back in
  // the same wrong way. State 7 falls on index 3, together with -0.0.
  EXPECT_NE(text.find("\"val\": NaN"), std::string::npos);
  EXPECT_NE(text.find("\"val\": -Infinity"), std::string::npos);
  EXPECT_NE(text.find("\"val\": -0.0"), std::string::npos);
  EXPECT_NE(text.find("\"state\": 7"), std::string::npos);

  const auto loaded = readModel(text);
  ASSERT_TRUE(loaded);
  expectSameModel(model, *loaded);
  // Writing the loaded model again must give identical text, so that repeated saving does not
  // alter a file.
  EXPECT_EQ(writeRecord(*loaded), text);
}

TYPED_TEST(ModelRecordTest, MembersInRecordOrder) {
  const auto expected = quorvel_test::expectedModel<TypeParam>();
  TypeParam model(ImageSize{64, 48});
  const std::string text = writeRecord(model);
  // The Thin Prism record gives its base no name, so the archive library numbers it automatically
  // as "value0". The other models name it CameraModelCRT.
  const bool unnamedBase = expected.className == "libQuorvel::CameraModelThinPrism";
  const size_t base = text.find(unnamedBase ? "\"value0\": {" : "\"CameraModelCRT\": {");
  const size_t parameters = text.find("\"parameters\": {");
  ASSERT_NE(base, std::string::npos);
  ASSERT_NE(parameters, std::string::npos);
  EXPECT_LT(base, text.find("\"CameraModelBase\": {"));
  EXPECT_LT(text.find("\"width\": 64"), text.find("\"height\": 48"));
  EXPECT_LT(text.find("\"height\": 48"), parameters);
  // Each search starts where the previous name was found, so a parameter written too early is not
  // found and fails the test. Starting at "parameters" keeps the names from matching anything in
  // the base part.
  size_t last = parameters;
  for (const auto& p : expected.parameters) {
    const size_t at = text.find("\"" + p.name + "\": {", last);
    ASSERT_NE(at, std::string::npos) << p.name;
    last = at;
  }
  // Only the value and the state of a parameter are stored, so the word "required" must not turn
  // up in the record.
  EXPECT_EQ(text.find("required"), std::string::npos);
}

// A FOV record with the parts the cases below replace.
std::string fovRecord(const std::string& base = "\"CameraModelCRT\"",
                      const std::string& imageSize = "{\"width\": 640, \"height\": 480}",
                      const std::string& parameters =
                          "{\"f\": {\"val\": 500.0, \"state\": 0},"
                          " \"ar\": {\"val\": 1.0, \"state\": 2},"
                          " \"cx\": {\"val\": 319.5, \"state\": 0},"
                          " \"cy\": {\"val\": 239.5, \"state\": 1},"
                          " \"omega\": {\"val\": 0.5, \"state\": 0}}") {
  // The pieces are joined as raw text without any checks, so a case can pass broken parts. The
  // base argument brings its own quotation marks.
  return envelope("{" + base + ": {\"CameraModelBase\": {\"imageSize\": " + imageSize +
                  "}}, \"parameters\": " + parameters + "}");
}

// The omega argument is a raw tail that starts with its own comma, such as ", \"omega\": 0.5". An
// empty string gives a record without omega, and a longer tail can add further members.
std::string fovParameters(const std::string& omega) {
  return "{\"f\": {\"val\": 500.0, \"state\": 0}, \"ar\": {\"val\": 1.0, \"state\": 2},"
         " \"cx\": {\"val\": 319.5, \"state\": 0}, \"cy\": {\"val\": 239.5, \"state\": 1}" +
         omega + "}";
}

// The start of the archive's message for an absent member. The cases append the member name and
// the rest, as in "omega) not found".
const std::string kNotFound = "JSON Parsing failed - provided NVP (";

// Covers departures from the written form that must still load: members in another order, an
// unknown extra member, a whole number where a double is expected, and an infinite value.
TEST(ModelRecord, AcceptedForms) {
  struct Case {
    const char* name;
    std::string text;
    double omega;
    int omegaState;
  };
  // Reordering works because members are looked up by name, and kappa is passed over because
  // nothing asks for it. An integer 2 loads as 2.0, and state 7 is kept although it is no named
  // state.
  const Case cases[] = {
      {"as written", fovRecord(), 0.5, 0},
      {"reversed parameters",
       fovRecord("\"CameraModelCRT\"", "{\"height\": 480, \"width\": 640}",
                 "{\"omega\": {\"state\": 0, \"val\": 0.5}, \"cy\": {\"val\": 239.5, \"state\": 1},"
                 " \"cx\": {\"val\": 319.5, \"state\": 0}, \"ar\": {\"val\": 1.0, \"state\": 2},"
                 " \"f\": {\"val\": 500.0, \"state\": 0}}"),
       0.5, 0},
      {"extra member",
       fovRecord("\"CameraModelCRT\"", "{\"width\": 640, \"height\": 480}",
                 fovParameters(", \"omega\": {\"val\": 0.5, \"state\": 0},"
                               " \"kappa\": {\"val\": 9.0, \"state\": 0}")),
       0.5, 0},
      {"integer val",
       fovRecord("\"CameraModelCRT\"", "{\"width\": 640, \"height\": 480}",
                 fovParameters(", \"omega\": {\"val\": 2, \"state\": 7}")),
       2.0, 7},
      {"Inf tokens",
       fovRecord("\"CameraModelCRT\"", "{\"width\": 640, \"height\": 480}",
                 fovParameters(", \"omega\": {\"val\": -Infinity, \"state\": 0}")),
       -kInf, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CameraModelBase> model;
    // The pointer is declared outside because the macro puts its statement in a block of its own,
    // where a variable declared inside would be lost.
    ASSERT_NO_THROW(model = readModel(c.text));
    ASSERT_TRUE(model);
    EXPECT_EQ(typeid(*model), typeid(CameraModelFOV));
    EXPECT_EQ(model->imageSize.width, 640);
    EXPECT_EQ(model->imageSize.height, 480);
    EXPECT_EQ(model->parameter("f"), 500.0);
    // cy is the parameter given state 1 in the record, so this ties the stored number 1 to Fixed.
    EXPECT_EQ(model->parameterState("cy"), ParameterState::Fixed);
    EXPECT_EQ(model->parameter("omega"), c.omega);
    // Compared as an integer, since one of the cases stores a number without a named state.
    EXPECT_EQ(static_cast<int>(model->parameterState("omega")), c.omegaState);
  }
}

// Each record is broken in one chosen place and must produce the archive's message word for word.
// The texts come from the archive library and from RapidJSON's assertions, which arrive here as
// exceptions.
TEST(ModelRecord, MalformedRecordsGiveTheArchiveTexts) {
  const std::string size = "{\"width\": 640, \"height\": 480}";
  const std::string crt = "\"CameraModelCRT\"";
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // The order of reading decides which error appears: "base a number" also lacks omega, yet the
  // base is reported because it is read first. An array in place of an object fails at the lookup
  // of its first member, as its elements have no names. 2147483648 is one more than the largest
  // 32-bit int, and 1.0 does not count as an integer.
  const Case cases[] = {
      {"missing parameter", fovRecord(crt, size, fovParameters("")),
       kNotFound + "omega) not found"},
      {"val not a number",
       fovRecord(crt, size, fovParameters(", \"omega\": {\"val\": \"0.5\", \"state\": 0}")),
       "rapidjson internal assertion failure: IsNumber()"},
      {"val null",
       fovRecord(crt, size, fovParameters(", \"omega\": {\"val\": null, \"state\": 0}")),
       "rapidjson internal assertion failure: IsNumber()"},
      {"state fractional",
       fovRecord(crt, size, fovParameters(", \"omega\": {\"val\": 0.5, \"state\": 1.0}")),
       "rapidjson internal assertion failure: data_.f.flags & kIntFlag"},
      {"state too large",
       fovRecord(crt, size, fovParameters(", \"omega\": {\"val\": 0.5, \"state\": 2147483648}")),
       "rapidjson internal assertion failure: data_.f.flags & kIntFlag"},
      {"state a string",
       fovRecord(crt, size, fovParameters(", \"omega\": {\"val\": 0.5, \"state\": \"free\"}")),
       "rapidjson internal assertion failure: data_.f.flags & kIntFlag"},
      {"missing val", fovRecord(crt, size, fovParameters(", \"omega\": {\"state\": 0}")),
       kNotFound + "val) not found"},
      {"missing state", fovRecord(crt, size, fovParameters(", \"omega\": {\"val\": 0.5}")),
       kNotFound + "state) not found"},
      {"parameter member a number", fovRecord(crt, size, fovParameters(", \"omega\": 0.5")),
       "rapidjson internal assertion failure: IsObject()"},
      {"parameter member an array", fovRecord(crt, size, fovParameters(", \"omega\": [0.5, 0]")),
       kNotFound + "val) not found"},
      {"parameters a number", fovRecord(crt, size, "3"),
       "rapidjson internal assertion failure: IsObject()"},
      {"parameters an array", fovRecord(crt, size, "[]"), kNotFound + "f) not found"},
      {"width fractional", fovRecord(crt, "{\"width\": 640.5, \"height\": 480}"),
       "rapidjson internal assertion failure: data_.f.flags & kIntFlag"},
      {"height too large", fovRecord(crt, "{\"width\": 640, \"height\": 4294967296}"),
       "rapidjson internal assertion failure: data_.f.flags & kIntFlag"},
      {"missing height", fovRecord(crt, "{\"width\": 640}"), kNotFound + "height) not found"},
      {"imageSize a string", fovRecord(crt, "\"640x480\""),
       "rapidjson internal assertion failure: IsObject()"},
      {"base named value0", fovRecord("\"value0\""), kNotFound + "CameraModelCRT) not found"},
      {"base misspelt", fovRecord("\"CameraModelCrt\""), kNotFound + "CameraModelCRT) not found"},
      {"base a number",
       envelope("{\"CameraModelCRT\": 1, \"parameters\": " + fovParameters("") + "}"),
       "rapidjson internal assertion failure: IsObject()"},
      {"missing CameraModelBase", envelope("{\"CameraModelCRT\": {}, \"parameters\": {}}"),
       kNotFound + "CameraModelBase) not found"},
      {"missing imageSize", envelope("{\"CameraModelCRT\": {\"CameraModelBase\": {}}}"),
       kNotFound + "imageSize) not found"},
      {"missing parameters",
       envelope("{\"CameraModelCRT\": {\"CameraModelBase\": {\"imageSize\": " + size + "}}}"),
       kNotFound + "parameters) not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A record that loads after all yields an empty string and so fails here too, not just one
    // with a different message.
    EXPECT_EQ(readError(c.text), c.error);
  }
}

// The Thin Prism record carries its base unnamed and is read by position.
TEST(ModelRecord, ThinPrismFirstMemberIsUnnamed) {
  CameraModelThinPrism model(ImageSize{800, 600});
  model.setParameter("sy1", 0.125);
  const std::string text = writeRecord(model);
  EXPECT_EQ(text.find("CameraModelCRT"), std::string::npos);
  const std::string data = "\"data\": {";
  const size_t record = text.find(data);
  ASSERT_NE(record, std::string::npos);
  // The first quotation mark after the opening brace must be the one that starts "value0", which
  // proves that the base is the first member and not merely present.
  EXPECT_EQ(text.find('"', record + data.size()), text.find("\"value0\": {"));

  // Any key serves for the first member.
  std::string renamed = text;
  // The 8 is the length of value0 plus its two quotation marks, so the key is replaced whole.
  renamed.replace(renamed.find("\"value0\""), 8, "\"CameraModelCRT\"");
  std::unique_ptr<CameraModelBase> loaded;
  ASSERT_NO_THROW(loaded = readModel(renamed));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->imageSize.width, 800);
  EXPECT_EQ(loaded->parameter("sy1"), 0.125);

  const std::string thinPrism = "libQuorvel::CameraModelThinPrism";
  // An unnamed member is simply the next one in the object, so an empty record runs out of input
  // and does not report a missing name.
  EXPECT_EQ(readError(envelope("{}", thinPrism)), "No more objects in input");
  // Here "parameters" stands first and is therefore taken for the base. It is an empty object, so
  // the error is a missing CameraModelBase although the real one follows right after.
  const std::string parametersFirst = envelope(
      "{\"parameters\": {}, \"value0\": {\"CameraModelBase\": "
      "{\"imageSize\": {\"width\": 1, \"height\": 1}}}}",
      thinPrism);
  EXPECT_EQ(readError(parametersFirst), kNotFound + "CameraModelBase) not found");
}

TEST(ModelRecord, HalconPixelSizeIsNotStored) {
  CameraModelHalconDivision model(ImageSize{640, 480});
  // A value other than the 1e-6 expected after loading, so that a stored pixel size would be
  // noticed.
  model.pixelSizeX = 3e-6;
  const std::string text = writeRecord(model);
  EXPECT_EQ(text.find("pixel"), std::string::npos);
  const auto loaded = readModel(text);
  // The cast to a reference throws if the loaded object is of another class, so the test cannot go
  // on with the wrong type.
  const auto& halcon = dynamic_cast<const CameraModelHalconDivision&>(*loaded);
  EXPECT_EQ(halcon.pixelSizeX, 1e-6);
  EXPECT_EQ(halcon.pixelSizeY, 1e-6);
}

TEST(ModelRecord, BSplineRecordsHoldEveryParameter) {
  CameraModelCentralBSplineFast fast(ImageSize{640, 480});
  const std::string text = writeRecord(fast);
  size_t members = 0;
  // Each parameter writes one "val", so counting the key counts the parameters. Searching from at
  // + 1 moves past the current hit, which would otherwise be found forever.
  for (size_t at = text.find("\"val\""); at != std::string::npos; at = text.find("\"val\"", at + 1))
    ++members;
  EXPECT_EQ(members, 385u);
  EXPECT_LT(text.find("\"f\": {"), text.find("\"C_0_0_a\": {"));
}

// Every translation unit reaches the JSON archive through model/Json.h, so
// the archive's RapidJSON settings are the ones in force everywhere.
TEST(JsonHeader, OnlyJsonHeaderIncludesTheArchive) {
  namespace fs = std::filesystem;
  // The data directory is taken to lie two levels below the root of the source tree, so going up
  // twice gives the root. Moving it means changing this line.
  const fs::path root = fs::path(QUORVEL_TEST_DATA_DIR).parent_path().parent_path();
  const fs::path allowed = root / "core" / "model" / "Json.h";
  int scanned = 0;
  for (const char* folder : {"core", "detection", "app", "gui", "tests", "bench"}) {
    // Iterating over a folder that does not exist would throw, so absent ones are skipped.
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const auto ext = entry.path().extension();
      if (ext != ".h" && ext != ".hpp" && ext != ".cpp") continue;
      ++scanned;
      // Compares the files themselves rather than the spelling of their paths, so a different form
      // of the root still matches the one header that may include the archive.
      if (fs::equivalent(entry.path(), allowed)) continue;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        // Only lines that begin with #include count. This source is scanned as well, and the
        // search strings below stand in the middle of a line, so they do not trip the test.
        if (line.rfind("#include", 0) != 0) continue;
        EXPECT_EQ(line.find("cereal/archives/json"), std::string::npos) << entry.path();
        EXPECT_EQ(line.find("rapidjson/"), std::string::npos) << entry.path();
      }
    }
  }
  // Without a lower limit, a wrong root would find no files and the test would pass without having
  // checked anything.
  EXPECT_GT(scanned, 10);
}

}  // namespace
