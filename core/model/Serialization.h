// JSON encodings of the value records and the polymorphic camera-model
// envelope. Including this header also links the registration of the twelve
// model classes into the program, however the library is linked.
#pragma once

#include <cereal/types/common.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/polymorphic.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/tuple.hpp>
#include <cereal/types/vector.hpp>

#include "model/CameraModelBase.h"
#include "model/Json.h"
#include "model/ParameterStore.h"
#include "model/Types.h"

namespace libQuorvel {

// "width" then "height", both signed 32-bit integers.
template <class Archive>
void serializeImageSize(Archive& archive, ImageSize& size) {
  archive(cereal::make_nvp("width", size.width), cereal::make_nvp("height", size.height));
}

template <class Archive>
void serialize(Archive& archive, ImageSize& size) {
  serializeImageSize(archive, size);
}

template <class Archive>
void serialize(Archive& archive, Point2& point) {
  archive(cereal::make_nvp("x", point.x), cereal::make_nvp("y", point.y));
}

template <class Archive>
void serialize(Archive& archive, Point3& point) {
  archive(cereal::make_nvp("x", point.x), cereal::make_nvp("y", point.y),
          cereal::make_nvp("z", point.z));
}

template <class Archive>
void serialize(Archive& archive, Rotation& rotation) {
  archive(cereal::make_nvp("rx", rotation.rx), cereal::make_nvp("ry", rotation.ry),
          cereal::make_nvp("rz", rotation.rz));
}

template <class Archive>
void serialize(Archive& archive, Translation& translation) {
  archive(cereal::make_nvp("x", translation.x), cereal::make_nvp("y", translation.y),
          cereal::make_nvp("z", translation.z));
}

template <class Archive>
void serialize(Archive& archive, RotoTranslation& transform) {
  archive(cereal::make_nvp("rotation", transform.rotation),
          cereal::make_nvp("translation", transform.translation));
}

template <class Archive>
void serialize(Archive& archive, FeaturePoint& feature) {
  archive(cereal::make_nvp("point", feature.point), cereal::make_nvp("id", feature.id));
}

template <class Archive>
void serialize(Archive& archive, Detection& detection) {
  archive(cereal::make_nvp("featurePoints", detection.featurePoints),
          cereal::make_nvp("cameraId", detection.cameraId),
          cereal::make_nvp("poseId", detection.poseId),
          cereal::make_nvp("targetId", detection.targetId));
}

// objectPoint is held in memory only and never written.
template <class Archive>
void serialize(Archive& archive, FeatureResidual& residual) {
  archive(cereal::make_nvp("id", residual.id), cereal::make_nvp("point", residual.point),
          cereal::make_nvp("error", residual.error));
}

template <class Archive>
void serialize(Archive& archive, DetectionResiduals& residuals) {
  archive(cereal::make_nvp("cameraId", residuals.cameraId),
          cereal::make_nvp("poseId", residuals.poseId),
          cereal::make_nvp("targetId", residuals.targetId),
          cereal::make_nvp("residuals", residuals.residuals));
}

template <class Archive>
void serialize(Archive& archive, DistanceConstraint& constraint) {
  archive(cereal::make_nvp("targetId0", constraint.targetId0),
          cereal::make_nvp("featureId0", constraint.featureId0),
          cereal::make_nvp("targetId1", constraint.targetId1),
          cereal::make_nvp("featureId1", constraint.featureId1),
          cereal::make_nvp("distance", constraint.distance));
}

// Written in this order, not in the order of the fields.
template <class Archive>
void serialize(Archive& archive, Target& target) {
  archive(cereal::make_nvp("objectPoints", target.objectPoints),
          cereal::make_nvp("refIdx", target.refIdx),
          cereal::make_nvp("transform", target.transform));
}

template <class Archive>
void serialize(Archive& archive, Pose& pose) {
  archive(cereal::make_nvp("transform", pose.transform));
}

// "model" is the polymorphic envelope ("polymorphic_id", "polymorphic_name" for
// the first model of its class in a file, "ptr_wrapper"); an empty model is
// written as "polymorphic_id" 0 alone. A failed read leaves the previous model.
template <class Archive>
void serialize(Archive& archive, Camera& camera) {
  archive(cereal::make_nvp("model", camera.model), cereal::make_nvp("transform", camera.transform));
}

template <class Archive>
void serialize(Archive& archive, Calibration& calibration) {
  archive(cereal::make_nvp("cameras", calibration.cameras),
          cereal::make_nvp("poses", calibration.poses),
          cereal::make_nvp("targets", calibration.targets),
          cereal::make_nvp("distanceConstraints", calibration.distanceConstraints),
          cereal::make_nvp("isInitialized", calibration.isInitialized),
          cereal::make_nvp("isOptimized", calibration.isOptimized));
}

// "size", then "pixels" row-major.
template <class Archive, typename T>
void serialize(Archive& archive, Image<T>& image) {
  archive(cereal::make_nvp("size", image.size), cereal::make_nvp("pixels", image.pixels));
}

// The labels are tuples, written "tuple_element0" to "tuple_element2".
template <class Archive>
void serialize(Archive& archive, CovarianceResult& result) {
  archive(cereal::make_nvp("succeeded", result.succeeded),
          cereal::make_nvp("statusString", result.statusString),
          cereal::make_nvp("covarianceMatrix", result.covarianceMatrix),
          cereal::make_nvp("labels", result.labels));
}

// A stored size outside 1..kMaxImageSide per side fails the read: lens maps
// and image checks allocate and loop by it.
template <class Archive>
void CameraModelBase::serialize(Archive& archive) {
  archive(cereal::make_nvp("imageSize", imageSize));
  if (Archive::is_loading::value && !isValidImageSize(imageSize)) {
    throw cereal::Exception("Image size " + std::to_string(imageSize.width) + " x " +
                            std::to_string(imageSize.height) + " outside 1 to " +
                            std::to_string(kMaxImageSide) + " pixels per side");
  }
}

namespace serialization_detail {

// One member of "parameters": the value and the state of one parameter.
struct ParameterRecord {
  double& val;
  ParameterState& state;

  template <class Archive>
  void serialize(Archive& archive) {
    archive(cereal::make_nvp("val", val), cereal::make_nvp("state", state));
  }
};

}  // namespace serialization_detail

template <int N>
template <class Archive>
void ParameterStore<N>::serialize(Archive& archive) {
  for (int i = 0; i < N; ++i) {
    serialization_detail::ParameterRecord record{values[i], states[i]};
    archive(cereal::make_nvp(info[i].name.c_str(), record));
  }
}

}  // namespace libQuorvel

template <class Archive>
void serialize(Archive& archive, FileInfo& file) {
  archive(cereal::make_nvp("filePath", file.filePath), cereal::make_nvp("status", file.status),
          cereal::make_nvp("included", file.included));
}

CEREAL_FORCE_DYNAMIC_INIT(quorvel_model)
