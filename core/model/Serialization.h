// JSON encodings of the value records and the polymorphic camera-model
// envelope. Including this header also links the registration of the twelve
// model classes into the program, however the library is linked.
#pragma once

#include <cereal/types/common.hpp>
#include <cereal/types/memory.hpp>
#include <cereal/types/polymorphic.hpp>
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

// "model" is the polymorphic envelope ("polymorphic_id", "polymorphic_name" for
// the first model of its class in a file, "ptr_wrapper"); an empty model is
// written as "polymorphic_id" 0 alone. A failed read leaves the previous model.
template <class Archive>
void serialize(Archive& archive, Camera& camera) {
  archive(cereal::make_nvp("model", camera.model), cereal::make_nvp("transform", camera.transform));
}

template <class Archive>
void CameraModelBase::serialize(Archive& archive) {
  archive(cereal::make_nvp("imageSize", imageSize));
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

CEREAL_FORCE_DYNAMIC_INIT(quorvel_model)
