// The twelve camera-model classes with the parameter tables and start values
// they must have, written out independently of the model sources.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "model/CameraModels.h"

namespace quorvel_test {

// gtest's type list of a pack whose first type is a placeholder, so that the
// list expansion can put a comma before every class.
template <class Placeholder, class... Models>
struct TypesAfterPlaceholder {
  using type = ::testing::Types<Models...>;
};
// Only the class name is used, and the leading comma joins each entry to the one before. Entries A
// and B give TypesAfterPlaceholder<void, libQuorvel::A, libQuorvel::B>, so a model added to the
// list enters the typed tests by itself.
#define QUORVEL_TEST_MODEL_TYPE(Class, Enumerator, value, offered, position) , libQuorvel::Class
using AllCameraModels =
    TypesAfterPlaceholder<void QUORVEL_CAMERA_MODELS(QUORVEL_TEST_MODEL_TYPE)>::type;
#undef QUORVEL_TEST_MODEL_TYPE

struct ExpectedParameter {
  std::string name;
  bool required;
  bool enabledByDefault;
};

// The two vectors run in parallel: startValues[i] belongs to parameters[i], so a parameter added
// to a table needs its start value at the same place.
struct ExpectedModel {
  std::string modelName;
  std::string className;  // the registered name
  std::vector<ExpectedParameter> parameters;
  std::vector<double> startValues;  // for a 640 x 480 image
};

// "f:RE ar cx:E" -> f required and enabled, ar neither, cx enabled.
inline std::vector<ExpectedParameter> parseTable(const std::string& text) {
  std::vector<ExpectedParameter> result;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    const auto colon = word.find(':');
    // Flags are looked for behind the colon only, so letters of the name never count. Without a
    // colon, substr(0, npos) below still returns the whole word as the name.
    const std::string flags = colon == std::string::npos ? "" : word.substr(colon + 1);
    result.push_back({word.substr(0, colon), flags.find('R') != std::string::npos,
                      flags.find('E') != std::string::npos});
  }
  return result;
}

// The order of the loops fixes the index: 2 * (16 * row + column), plus 1 for b. C_1_1_a is
// therefore number 34 and C_11_15_b the last, 383.
inline std::vector<ExpectedParameter> controlPointTable() {
  std::vector<ExpectedParameter> result;
  for (int row = 0; row < 12; ++row) {
    for (int column = 0; column < 16; ++column) {
      for (const char* component : {"a", "b"}) {
        std::ostringstream name;
        name << "C_" << row << '_' << column << '_' << component;
        result.push_back({name.str(), true, true});
      }
    }
  }
  return result;
}

// Start values with f = 1, ar = 1 and the centre of a 640 x 480 image.
inline std::vector<double> pinholeStart(int count) {
  // The count must be at least 4, as the first four entries are written unconditionally. The
  // centre is (size - 1) / 2, so 640 gives 319.5; everything after it stays 0.
  std::vector<double> values(count, 0.0);
  values[0] = 1.0;
  values[1] = 1.0;
  values[2] = 319.5;
  values[3] = 239.5;
  return values;
}

// Declared without a body, so a model that has no specialisation below fails to link when a test
// asks for it.
template <class Model>
ExpectedModel expectedModel();

template <>
inline ExpectedModel expectedModel<libQuorvel::CameraModelBrownConrady>() {
  return {"Brown-Conrady", "libQuorvel::CameraModelBrownConrady",
          parseTable("f:RE ar cx:E cy:E dx:E dy:E k1:E k2:E k3 k4 k5 p1 p2 skew"),
          pinholeStart(14)};
}
template <>
inline ExpectedModel expectedModel<libQuorvel::CameraModelCentralBSpline>() {
  return {"CentralBSpline", "libQuorvel::CameraModelCentralBSpline", controlPointTable(),
          std::vector<double>(384, 0.0)};
}
template <>
inline ExpectedModel expectedModel<libQuorvel::CameraModelCentralBSplineFast>() {
  std::vector<ExpectedParameter> table = controlPointTable();
  // Putting f in front moves every control point up by one: C_0_0_a is number 1 here but 0 in the
  // plain spline. The focal length also starts at 0, unlike most pinhole-like models.
  table.insert(table.begin(), {"f", true, true});
  return {"CentralBSplineFast", "libQuorvel::CameraModelCentralBSplineFast", table,
          std::vector<double>(385, 0.0)};
}
template <>
inline ExpectedModel expectedModel<libQuorvel::CameraModelDoubleSphere>() {
  return {"Double Sphere", "libQuorvel::CameraModelDoubleSphere",
          parseTable("f:RE ar cx:E cy:E xi:E alpha:E"), pinholeStart(6)};
}
template <>
inline ExpectedModel expectedModel<libQuorvel::CameraModelEnhancedUnified>() {
  std::vector<double> start = pinholeStart(6);
  // Entry 5 is beta, which starts at 1 while alpha before it stays 0.
  start[5] = 1.0;
  return {"Enhanced Unified", "libQuorvel::CameraModelEnhancedUnified",
          parseTable("f:RE ar cx:E cy:E alpha:E beta:E"), start};
}
template <>
inline ExpectedModel expectedModel<libQuorvel::CameraModelFOV>() {
  return {"FOV", "libQuorvel::CameraModelFOV", parseTable("f:RE ar cx:E cy:E omega:E"),
          pinholeStart(5)};
}
template <>
inline ExpectedModel expectedModel<libQuorvel::CameraModelHalconDivision>() {
  // There is no aspect ratio here and Kappa takes its place at index 1. The values are written out
  // because pinholeStart would set Kappa to 1.
  return {"Halcon Division",
          "libQuorvel::CameraModelHalconDivision",
          parseTable("Focus:RE Kappa:E Cx:E Cy:E"),
          {1.0, 0.0, 319.5, 239.5}};
}
template <>
inline ExpectedModel expectedModel<libQuorvel::CameraModelMatlab>() {
  return {"Matlab", "libQuorvel::CameraModelMatlab",
          parseTable("f:RE ar cx:E cy:E k1:E k2:E k3 p1 p2 skew"), pinholeStart(10)};
}
template <>
inline ExpectedModel expectedModel<libQuorvel::CameraModelOCamCalib>() {
  // Even the required coefficients start at 0, so a new model of this class holds no usable
  // projection until they are set.
  return {"OCamCalib [Experimental]", "libQuorvel::CameraModelOCamCalib",
          parseTable("a0:RE a1:RE a2:RE a3:RE a4:RE xc:E yc:E c:RE d:RE e:RE"),
          std::vector<double>(10, 0.0)};
}
template <>
inline ExpectedModel expectedModel<libQuorvel::CameraModelOpenCV>() {
  return {"OpenCV", "libQuorvel::CameraModelOpenCV",
          parseTable("f:RE ar cx:E cy:E k1:E k2:E k3 k4 k5 k6 p1 p2 s1 s2 s3 s4 tauX tauY"),
          pinholeStart(18)};
}
template <>
inline ExpectedModel expectedModel<libQuorvel::CameraModelOpenCVFisheye>() {
  std::vector<double> start = pinholeStart(9);
  // The focal length starts at 0, while the aspect ratio of 1 and the image centre from
  // pinholeStart remain.
  start[0] = 0.0;
  return {"OpenCV Fisheye", "libQuorvel::CameraModelOpenCVFisheye",
          parseTable("f:RE ar cx:E cy:E k1:E k2:E k3 k4 alpha"), start};
}
template <>
inline ExpectedModel expectedModel<libQuorvel::CameraModelThinPrism>() {
  // Only f is nonzero: the aspect ratio and the centre start at 0, so pinholeStart does not fit
  // this model.
  std::vector<double> start(12, 0.0);
  start[0] = 1.0;
  return {"Thin Prism", "libQuorvel::CameraModelThinPrism",
          parseTable("f:RE ar cx:E cy:E k1:E k2:E k3 k4 p1 p2 sx1 sy1"), start};
}

}  // namespace quorvel_test
