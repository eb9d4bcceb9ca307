/*
 * Typed tests run the same checks over each type in quorvel_test::AllCameraModels, taking the
 * reference values from expectedModel. They compare a fresh model with that reference, then change
 * values and states by name, by index and through the raw parameter pointer, and read them back
 * another way. describe() serves as a snapshot of the whole model: the text is taken before a
 * refused or foreign write and compared afterwards. Plain tests at the end pin the exact text of
 * describe() and details of single models.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "ModelTypes.h"

using namespace libQuorvel;
using quorvel_test::expectedModel;

namespace {

template <class Model>
class CameraModelTest : public ::testing::Test {};
TYPED_TEST_SUITE(CameraModelTest, quorvel_test::AllCameraModels);

// Width and height differ so that a swap of the two shows up. The start values from expectedModel
// are compared with models built at this size, so changing it also touches the reference table.
constexpr ImageSize kImage{640, 480};

TYPED_TEST(CameraModelTest, TableCountsAndStartValues) {
  const auto expected = expectedModel<TypeParam>();
  const TypeParam model(kImage);
  const int n = static_cast<int>(expected.parameters.size());

  EXPECT_EQ(model.modelName(), expected.modelName);
  EXPECT_EQ(model.parameterCount(), n);
  EXPECT_EQ(static_cast<int>(model.getParameters().size()), n);
  EXPECT_EQ(model.imageSize.width, kImage.width);
  EXPECT_EQ(model.imageSize.height, kImage.height);

  const std::vector<ParameterInfo> table = model.parameterNames();
  // This has to stop the test, because the loop below indexes table up to n and would read past a
  // shorter one.
  ASSERT_EQ(static_cast<int>(table.size()), n);
  std::vector<int> expectedConstant;
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(expected.parameters[i].name);
    EXPECT_EQ(table[i].name, expected.parameters[i].name);
    EXPECT_EQ(table[i].required, expected.parameters[i].required);
    EXPECT_EQ(table[i].enabledByDefault, expected.parameters[i].enabledByDefault);
    EXPECT_EQ(model.parameter(i), expected.startValues[i]);
    const ParameterState state =
        expected.parameters[i].enabledByDefault ? ParameterState::Free : ParameterState::Disabled;
    EXPECT_EQ(model.parameterState(table[i].name), state);
    // Everything that is not Free counts as constant, so Disabled parameters belong here too.
    // Pushing in loop order gives the ascending index list that the comparison below expects.
    if (state != ParameterState::Free) expectedConstant.push_back(i);
  }
  EXPECT_EQ(model.constantParameterIndices(), expectedConstant);
  EXPECT_EQ(model.parameterDescriptors().size(), table.size());
}

TYPED_TEST(CameraModelTest, DefaultModelHasEmptyImage) {
  const auto expected = expectedModel<TypeParam>();
  const std::unique_ptr<TypeParam> model = TypeParam::makeDefaultModel();
  EXPECT_EQ(model->imageSize.width, 0);
  EXPECT_EQ(model->imageSize.height, 0);
  // Where the principal point follows the image size it sits at -0.5.
  for (const char* name : {"cx", "cy", "Cx", "Cy"}) {
    // Models spell the principal point in either case or have no such parameter; -1 marks a name
    // that this model's table lacks, and the loop then skips it.
    const int index = [&] {
      for (size_t i = 0; i < expected.parameters.size(); ++i) {
        if (expected.parameters[i].name == name) return static_cast<int>(i);
      }
      return -1;
    }();
    if (index < 0) continue;
    // A centre of (size - 1) / 2 gives -0.5 for size 0. A start value of 0.0 at 640x480 shows a
    // centre that does not depend on the image, so it stays 0.0 here.
    const double centred = expected.startValues[index] == 0.0 ? 0.0 : -0.5;
    EXPECT_EQ(model->parameter(index), centred) << name;
  }
}

TYPED_TEST(CameraModelTest, LookupByNameIsExact) {
  TypeParam model(kImage);
  const std::string first = model.parameterNames()[0].name;
  const std::string last = model.parameterNames().back().name;
  const std::string before = model.describe();

  // Absent names: the first name in other case, with a blank, a prefix.
  std::string upper = first;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string lower = first;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Upper case is no change for a name already in capitals, so lower case is used then. For "f"
  // the absent name becomes "F".
  const std::string otherCase = upper != first ? upper : lower;
  for (const std::string& absent : {otherCase, first + " ", first.substr(0, first.size() - 1),
                                    std::string(), std::string("nonexistent")}) {
    SCOPED_TRACE("'" + absent + "'");
    // An unknown name reads as 0.0 and Disabled, unlike an index out of range, which reads as NaN.
    EXPECT_EQ(model.parameter(absent), 0.0);
    EXPECT_EQ(model.parameterState(absent), ParameterState::Disabled);
    EXPECT_FALSE(model.setParameter(absent, 42.0));
    EXPECT_FALSE(model.setParameterState(absent, ParameterState::Fixed));
  }
  EXPECT_EQ(model.describe(), before);

  EXPECT_TRUE(model.setParameter(last, 2.5));
  EXPECT_EQ(model.parameter(last), 2.5);
  // Written by name and read by index: both ways must reach the same stored value.
  EXPECT_EQ(model.parameter(model.parameterCount() - 1), 2.5);
  EXPECT_TRUE(model.setParameterState(last, ParameterState::Fixed));
  EXPECT_EQ(model.parameterState(last), ParameterState::Fixed);
  // Any state is stored, and a required parameter may be disabled.
  EXPECT_TRUE(model.setParameterState(first, static_cast<ParameterState>(7)));
  EXPECT_EQ(static_cast<int>(model.parameterState(first)), 7);
  EXPECT_TRUE(model.setParameterState(first, ParameterState::Disabled));
  EXPECT_EQ(model.parameterState(first), ParameterState::Disabled);
}

TYPED_TEST(CameraModelTest, ConstantIndicesFollowStates) {
  TypeParam model(kImage);
  const std::vector<ParameterInfo> table = model.parameterNames();
  // Freeing everything first removes the default states, so the lists below result from the
  // pattern alone.
  for (const auto& info : table) model.setParameterState(info.name, ParameterState::Free);
  EXPECT_TRUE(model.constantParameterIndices().empty());
  const ParameterState pattern[] = {ParameterState::Free, ParameterState::Disabled,
                                    ParameterState::Free, ParameterState::Fixed};
  for (size_t i = 0; i < 4 && i < table.size(); ++i)
    model.setParameterState(table[i].name, pattern[i]);
  // Positions 1 and 3 of the pattern are not Free. The expected list needs a model with at least
  // four parameters.
  EXPECT_EQ(model.constantParameterIndices(), (std::vector<int>{1, 3}));
  // -1 is no named state, yet it must count as constant, since only Free makes a parameter
  // variable.
  model.setParameterState(table.back().name, static_cast<ParameterState>(-1));
  EXPECT_EQ(model.constantParameterIndices().back(), model.parameterCount() - 1);
  for (const auto& info : table) model.setParameterState(info.name, ParameterState::Fixed);
  EXPECT_EQ(static_cast<int>(model.constantParameterIndices().size()), model.parameterCount());
}

TYPED_TEST(CameraModelTest, IndicesOutsideTheStoreAreRefused) {
  TypeParam model(kImage);
  const int n = model.parameterCount();
  const std::vector<double> before = model.getParameters();
  const std::string describedBefore = model.describe();

  // n is the first index past the end. The large values would land far outside the store, and 1 <<
  // 30 times eight bytes no longer fits a 32-bit offset.
  for (const int index : {-1, n, n + 1, -1000000, 1 << 30}) {
    SCOPED_TRACE(index);
    EXPECT_TRUE(std::isnan(model.parameter(index)));
    EXPECT_FALSE(model.setParameter(index, 99.0));
  }
  // One element too few, one too many and none at all: each call must leave the store untouched
  // rather than copy a part.
  std::vector<double> shorter(before.size() - 1, 5.0);
  std::vector<double> longer(before.size() + 1, 5.0);
  model.setParameters(shorter);
  model.setParameters(longer);
  model.setParameters({});
  EXPECT_EQ(model.getParameters(), before);
  EXPECT_EQ(model.describe(), describedBefore);

  // A vector of the right length replaces the values and leaves the states.
  std::vector<double> values(n);
  // Steps of 0.25 from -3.0 are exact in binary and all distinct, so equality needs no tolerance
  // and a shifted element would show.
  for (int i = 0; i < n; ++i) values[i] = 0.25 * i - 3.0;
  model.setParameters(values);
  EXPECT_EQ(model.getParameters(), values);
  EXPECT_EQ(std::memcmp(model.parameters(), values.data(), n * sizeof(double)), 0);
  EXPECT_EQ(model.constantParameterIndices(), TypeParam(kImage).constantParameterIndices());
}

TYPED_TEST(CameraModelTest, CloneIsIndependent) {
  TypeParam source(kImage);
  // The source is changed before cloning, so a copy built afresh from the image size alone would
  // not match.
  source.setParameter(0, 3.25);
  source.setParameterState(source.parameterNames()[0].name, ParameterState::Fixed);

  const std::unique_ptr<CameraModelBase> copy = source.clone();
  ASSERT_TRUE(copy);
  // typeid of the dereferenced pointer gives the dynamic type, which catches a clone that returns
  // some other model behind the base pointer.
  EXPECT_EQ(typeid(*copy), typeid(TypeParam));
  EXPECT_EQ(copy->imageSize.width, kImage.width);
  EXPECT_EQ(copy->imageSize.height, kImage.height);
  EXPECT_EQ(copy->describe(), source.describe());
  EXPECT_NE(copy->parameters(), source.parameters());

  const std::string sourceText = source.describe();
  copy->setParameter(0, -8.0);
  copy->setParameterState(source.parameterNames()[0].name, ParameterState::Free);
  // This write goes through the raw pointer, past the setters, so shared storage would show up in
  // the source's text.
  copy->parameters()[source.parameterCount() - 1] = 17.0;
  EXPECT_NE(copy->describe(), sourceText);
  EXPECT_EQ(source.describe(), sourceText);
  EXPECT_EQ(source.parameter(0), 3.25);
}

TYPED_TEST(CameraModelTest, MakesItsOptimisationTerms) {
  const TypeParam model(kImage);
  EXPECT_TRUE(model.makeCostFunction(Point2{1.0, 2.0}));
  // The two B-spline models penalise their control values (tested on their own).
  constexpr bool penalised = std::is_same_v<TypeParam, CameraModelCentralBSpline> ||
                             std::is_same_v<TypeParam, CameraModelCentralBSplineFast>;
  if (!penalised) {
    for (const int count : {0, 2, 1000}) EXPECT_FALSE(model.makeRegularizer(count));
  }
}

TEST(CameraModelDescribe, GoldenText) {
  CameraModelFOV model(kImage);
  model.setParameter("cx", 12345678.5);  // wider than the field: no fill
  model.setParameter("omega", -0.5);     // sign kept, one space of fill
  model.setParameterState("cy", ParameterState::Fixed);
  model.setParameterState("omega", static_cast<ParameterState>(7));  // no label
  const std::string pad = "\t\t\t           ";
  // Values have eight decimals, left-aligned in twelve characters: 1.00000000 takes ten and gets
  // two blanks, while 239.50000000, from (480 - 1) / 2, fills the field exactly.
  const std::string expected =
      "FOV\n"
      "f\t1.00000000  " +
      pad +
      "(free)\n"
      "ar\t1.00000000  " +
      pad +
      "(disabled)\n"
      "cx\t12345678.50000000" +
      pad +
      "(free)\n"
      "cy\t239.50000000" +
      pad +
      "(fixed)\n"
      "omega\t-0.50000000 " +
      pad + "\n";
  EXPECT_EQ(model.describe(), expected);
}

TEST(CameraModelTables, SpecificModels) {
  const CameraModelHalconDivision halcon(kImage);
  EXPECT_EQ(halcon.pixelSizeX, 1e-6);
  EXPECT_EQ(halcon.pixelSizeY, 1e-6);
  CameraModelHalconDivision pitched(kImage);
  // The pixel size is a member of its own and is set directly here, so the clone has to carry it
  // over as well as the parameters.
  pitched.pixelSizeX = 2e-6;
  const auto copy = pitched.clone();
  EXPECT_EQ(static_cast<const CameraModelHalconDivision&>(*copy).pixelSizeX, 2e-6);

  const CameraModelCentralBSplineFast fast(kImage);
  const auto table = fast.parameterNames();
  EXPECT_EQ(table[0].name, "f");
  EXPECT_EQ(table[1].name, "C_0_0_a");
  EXPECT_EQ(table[2].name, "C_0_0_b");
  // After f at index 0 come two coefficients for each of 12 x 16 control points, so the last pair
  // ends at index 2 * 192 = 384.
  EXPECT_EQ(table[384].name, "C_11_15_b");

  const CameraModelOpenCV hd(ImageSize{1920, 1080});
  EXPECT_EQ(hd.parameter("cx"), 959.5);
  EXPECT_EQ(hd.parameter("cy"), 539.5);
}

}  // namespace
