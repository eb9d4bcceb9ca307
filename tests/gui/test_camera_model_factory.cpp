// The camera-model factory: every type and display name gives its class for
// the image size, with the start values the image size implies.
#include <gtest/gtest.h>

#include <stdexcept>

#include "gui/optimize/CameraModelFactory.h"
#include "model/NameTables.h"

using namespace libQuorvel;

namespace {

// Each row goes through the three overloads of createCameraModel: by enum value, by number and by
// name. All three must agree on the model, so renumbering the enum without the number table, or
// the other way round, fails here.
TEST(CameraModelFactory, EveryTypeAndNameMakesItsModel) {
  // The model types as the project files and the settings number them.
  const std::pair<int, std::string> table[] = {
      {0, "FOV"},
      {1, "Halcon Division"},
      {2, "OpenCV"},
      {3, "OpenCV Fisheye"},
      {4, "Thin Prism"},
      {5, "Matlab"},
      {6, "CentralBSpline"},
      {7, "CentralBSplineFast"},
      {8, "Double Sphere"},
      {9, "Enhanced Unified"},
      {10, "OCamCalib [Experimental]"},
      {11, "Brown-Conrady"},
  };
  const ImageSize size{640, 480};
  for (const auto& [number, name] : table) {
    SCOPED_TRACE(name);
    const auto byType = createCameraModel(static_cast<CameraModelType>(number), size);
    const auto byNumber = createCameraModel(number, size);
    const auto byName = createCameraModel(name, size);
    // The lines below dereference all three pointers, so a null one has to end the test here.
    ASSERT_TRUE(byType && byNumber && byName);
    EXPECT_EQ(byType->modelName(), name);
    EXPECT_EQ(byNumber->modelName(), name);
    EXPECT_EQ(byName->modelName(), name);
    EXPECT_EQ(byName->imageSize.width, 640);
    EXPECT_EQ(byName->imageSize.height, 480);
  }
  // The numbers next to the valid range 0 to 11 give a null model, whereas an unknown name throws
  // (see NamesMatchExactly). Callers of the two overloads have to handle failure differently.
  EXPECT_EQ(createCameraModel(-1, size), nullptr);
  EXPECT_EQ(createCameraModel(12, size), nullptr);
}

// Where a model starts at the image centre, the centre is (size - 1) / 2, the middle of the pixel
// grid: 640 gives 319.5, 50 gives 24.5 and -1 gives -1. Thin Prism starts at 0 whatever the size.
// These values are exact in a double, so they are compared without a tolerance.
TEST(CameraModelFactory, StartValuesFollowTheImageSize) {
  struct Case {
    const char* model;
    ImageSize size;
    std::vector<std::pair<const char*, double>> values;
  };
  const Case cases[] = {
      {"OpenCV", {640, 480}, {{"f", 1.0}, {"ar", 1.0}, {"cx", 319.5}, {"cy", 239.5}, {"k1", 0}}},
      {"OpenCV Fisheye", {640, 480}, {{"f", 0.0}, {"ar", 1.0}, {"cx", 319.5}, {"cy", 239.5}}},
      {"Enhanced Unified", {100, 50}, {{"cx", 49.5}, {"cy", 24.5}, {"alpha", 0}, {"beta", 1.0}}},
      {"Thin Prism", {640, 480}, {{"f", 1.0}, {"ar", 0.0}, {"cx", 0.0}, {"cy", 0.0}}},
      {"Halcon Division", {1, 1}, {{"Focus", 1.0}, {"Kappa", 0.0}, {"Cx", 0.0}, {"Cy", 0.0}}},
      {"FOV", {-1, -1}, {{"cx", -1.0}, {"cy", -1.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const auto model = createCameraModel(c.model, c.size);
    for (const auto& [name, value] : c.values) EXPECT_EQ(model->parameter(name), value) << name;
  }
  const auto halcon = createCameraModel("Halcon Division", {1, 1});
  for (const char* name : {"Focus", "Kappa", "Cx", "Cy"}) {
    EXPECT_EQ(halcon->parameterState(name), ParameterState::Free) << name;
  }
}

// Case and surrounding spaces count: a name is neither trimmed nor folded before the lookup, and a
// miss throws out_of_range.
TEST(CameraModelFactory, NamesMatchExactly) {
  for (const char* name : {"opencv", " OpenCV", "OpenCV ", "Halcon division", ""}) {
    EXPECT_THROW(createCameraModel(std::string(name), ImageSize{10, 10}), std::out_of_range)
        << '"' << name << '"';
  }
}

// Of the twelve types, CentralBSplineFast and OCamCalib are not offered. The list comparison also
// fixes the order in which the names appear.
TEST(CameraModelFactory, TheDialogOffersTenModels) {
  const QStringList expected = {
      "OpenCV",     "OpenCV Fisheye", "Double Sphere", "Enhanced Unified", "CentralBSpline",
      "Thin Prism", "Matlab",         "FOV",           "Halcon Division",  "Brown-Conrady"};
  EXPECT_EQ(cameraModelDisplayNames(), expected);
  // An offered name has to be a key of the name table as well, letter for letter.
  for (const QString& name : expected) {
    EXPECT_EQ(CameraModelNames.count(name.toStdString()), 1u) << name.toStdString();
  }
}

}  // namespace
