// The closed choices of the calibration core and the texts the user sees and
// the settings store for them. Each enumeration has one constant table; the
// settings always hold the texts, never the numbers.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/CameraModelList.h"

namespace libQuorvel {

enum class TargetType : int {
  Checkerboard = 0,
  CheckerboardMarker = 1,
  ChAruCo = 2,
  Kalibr = 3,
  SymmetricCircles = 4,
  AsymmetricCircles = 5,
  ArucoTargets = 6,
  ArucoMarkers = 7,
};

enum class MarkerDictionary : int {
  DICT_4X4 = 0,
  DICT_5X5 = 1,
  DICT_6X6 = 2,
  DICT_7X7 = 3,
  DICT_ARUCO_ORIGINAL = 4,
  DICT_APRILTAG_16h5 = 5,
  DICT_APRILTAG_25h9 = 6,
  DICT_APRILTAG_36h10 = 7,
  DICT_APRILTAG_36h11 = 8,
};

enum class SubpixelMethod : int {
  ForstnerOperator = 0,
  EdgeCrossing = 1,
  Polynomial = 2,
  HomographySymmetry = 3,
  EllipseFit = 4,
  None = 5,
};

// One enumerator per class of the model list, with its fixed value.
#define QUORVEL_CAMERA_MODEL_ENUMERATOR(Class, Enumerator, value, offered, position) \
  Enumerator = value,
enum class CameraModelType : int { QUORVEL_CAMERA_MODELS(QUORVEL_CAMERA_MODEL_ENUMERATOR) };
#undef QUORVEL_CAMERA_MODEL_ENUMERATOR

enum class ParameterState : int {
  Free = 0,
  Fixed = 1,
  Disabled = 2,
};

enum class Outcome : int {
  Unset = 0,
  Succeeded = 1,
  Failed = 2,
};

// Tables keyed by the enumerator, iterated in ascending enumerator order.
extern const std::map<TargetType, std::string> TargetTypeNames;
extern const std::map<MarkerDictionary, std::string> DictionaryNames;
extern const std::map<SubpixelMethod, std::string> SubpixelMethodNames;  // UTF-8
extern const std::map<ParameterState, std::string> ParameterStateNames;
extern const std::map<Outcome, std::string> OutcomeNames;
// The one table keyed by the text, ordered byte-wise.
extern const std::map<std::string, CameraModelType> CameraModelNames;

// The standard base64 alphabet (RFC 4648, table 1).
extern const std::string base64Alphabet;

// The text of an enumerator; throws std::out_of_range("invalid map<K, T> key")
// for an enumerator without a row.
template <typename Enum>
const std::string& nameOf(const std::map<Enum, std::string>& table, Enum value) {
  const auto it = table.find(value);
  if (it == table.end()) throw std::out_of_range("invalid map<K, T> key");
  return it->second;
}

// The enumerator of a text: exact, case-sensitive, byte-wise comparison; a
// text that matches no row gives the first enumerator (value 0).
template <typename Enum>
Enum enumeratorOf(const std::map<Enum, std::string>& table, const std::string& text) {
  for (const auto& [value, name] : table) {
    if (name == text) return value;
  }
  return static_cast<Enum>(0);
}

// The model type of a display name; throws std::out_of_range("invalid map<K,
// T> key") for a name without a row.
CameraModelType cameraModelTypeOf(const std::string& text);

// The model type of a display name, or OpenCV when no row has that name. For
// callers that take names from the settings or the user.
CameraModelType cameraModelTypeOrDefault(const std::string& text);

// The display names of the models the Optimize Camera(s) dialog offers, in
// the order of its model boxes: those marked offered in the model list
// (model/CameraModelList.h), by their position there.
const std::vector<std::string>& offeredCameraModelNames();

}  // namespace libQuorvel
