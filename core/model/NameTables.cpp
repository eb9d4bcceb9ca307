/*
 * Holds the tables that pair enumerators with their texts, and the lookups that start from a
 * camera model's name. The name table and the offered list both expand the same model list, so a
 * class added there reaches both without an edit here.
 */
#include "model/NameTables.h"

#include <algorithm>
#include <utility>

#include "model/CameraModels.h"

namespace libQuorvel {

// Like the other maps here, this one is built during dynamic initialization, so a static
// initializer in another source file must not rely on it being filled.
const std::map<TargetType, std::string> TargetTypeNames = {
    {TargetType::Checkerboard, "Checkerboard"},
    {TargetType::CheckerboardMarker, "Checkerboard Marker"},
    {TargetType::ChAruCo, "ChAruCo"},
    {TargetType::Kalibr, "Kalibr"},
    {TargetType::SymmetricCircles, "Symmetric Circles"},
    {TargetType::AsymmetricCircles, "Asymmetric Circles"},
    {TargetType::ArucoTargets, "AruCo Targets"},
    {TargetType::ArucoMarkers, "AruCo Markers"},
};

const std::map<MarkerDictionary, std::string> DictionaryNames = {
    {MarkerDictionary::DICT_4X4, "DICT_4X4"},
    {MarkerDictionary::DICT_5X5, "DICT_5X5"},
    {MarkerDictionary::DICT_6X6, "DICT_6X6"},
    {MarkerDictionary::DICT_7X7, "DICT_7X7"},
    {MarkerDictionary::DICT_ARUCO_ORIGINAL, "DICT_ARUCO_ORIGINAL"},
    {MarkerDictionary::DICT_APRILTAG_16h5, "DICT_APRILTAG_16h5"},
    {MarkerDictionary::DICT_APRILTAG_25h9, "DICT_APRILTAG_25h9"},
    {MarkerDictionary::DICT_APRILTAG_36h10, "DICT_APRILTAG_36h10"},
    {MarkerDictionary::DICT_APRILTAG_36h11, "DICT_APRILTAG_36h11"},
};

// The escapes are the two UTF-8 bytes of the o-umlaut. A hex escape runs on through any hex digits
// after it; the "r" ends this one.
const std::map<SubpixelMethod, std::string> SubpixelMethodNames = {
    {SubpixelMethod::ForstnerOperator, "F\xC3\xB6rstner operator"},
    {SubpixelMethod::EdgeCrossing, "Edge crossing"},
    {SubpixelMethod::Polynomial, "Polynomial"},
    {SubpixelMethod::HomographySymmetry, "Homography symmetry"},
    {SubpixelMethod::EllipseFit, "Ellipse fit"},
    {SubpixelMethod::None, "None"},
};

const std::map<ParameterState, std::string> ParameterStateNames = {
    {ParameterState::Free, "free"},
    {ParameterState::Fixed, "fixed"},
    {ParameterState::Disabled, "disabled"},
};

const std::map<Outcome, std::string> OutcomeNames = {
    {Outcome::Unset, "-"},
    {Outcome::Succeeded, "succeeded"},
    {Outcome::Failed, "failed"},
};

// Each class's display name, kModelName, keyed to its enumerator.
#define QUORVEL_CAMERA_MODEL_NAME_ROW(Class, Enumerator, value, offered, position) \
  {Class::kModelName, CameraModelType::Enumerator},
// Names must be unique across the list: of two equal keys the map keeps just one, without an
// error.
const std::map<std::string, CameraModelType> CameraModelNames = {
    QUORVEL_CAMERA_MODELS(QUORVEL_CAMERA_MODEL_NAME_ROW)};
#undef QUORVEL_CAMERA_MODEL_NAME_ROW

// A character's index is its 6-bit value, "A" being 0 and "/" 63, so the order must not change.
const std::string base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

CameraModelType cameraModelTypeOf(const std::string& text) {
  const auto it = CameraModelNames.find(text);
  if (it == CameraModelNames.end()) throw std::out_of_range("invalid map<K, T> key");
  return it->second;
}

// An unknown name is replaced silently; callers that must notice it need cameraModelTypeOf.
CameraModelType cameraModelTypeOrDefault(const std::string& text) {
  const auto it = CameraModelNames.find(text);
  return it == CameraModelNames.end() ? CameraModelType::OpenCV : it->second;
}

// The list is built on the first call, which C++ makes thread-safe for a local static, and the
// returned reference stays valid until the program ends.
const std::vector<std::string>& offeredCameraModelNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::pair<int, std::string>> rows;
// The test is ordinary code, not preprocessing, so kModelName must exist even in classes that are
// not offered. Pairs sort by position first; equal positions fall back to the name.
#define QUORVEL_CAMERA_MODEL_OFFERED_ROW(Class, Enumerator, value, offered, position) \
  if (offered) rows.emplace_back(position, Class::kModelName);
    QUORVEL_CAMERA_MODELS(QUORVEL_CAMERA_MODEL_OFFERED_ROW)
#undef QUORVEL_CAMERA_MODEL_OFFERED_ROW
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> result;
    for (auto& row : rows) result.push_back(std::move(row.second));
    return result;
  }();
  return names;
}

}  // namespace libQuorvel
