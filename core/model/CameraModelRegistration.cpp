// The camera-model records and the registration of the twelve model classes
// for polymorphic persistence with the JSON archives. The record of a model:
//   "CameraModelCRT": {"CameraModelBase": {"imageSize": {...}}},
//   "parameters": {name: {"val": ..., "state": ...}, ...}
// Serialising each base through cereal::base_class registers the two cast
// relations (model to its CameraModelCRT, that to CameraModelBase) the
// envelope needs.
#include <cereal/types/base_class.hpp>
#include <typeinfo>

#include "model/CameraModels.h"
#include "model/Serialization.h"

namespace libQuorvel {

template <class Model>
template <class Archive>
void CameraModelCRT<Model>::serialize(Archive& archive) {
  archive(cereal::make_nvp("CameraModelBase", cereal::base_class<CameraModelBase>(this)));
}

namespace {

template <class Model, class Archive>
void serializeModelRecord(Archive& archive, Model& model) {
  auto base = cereal::base_class<CameraModelCRT<Model>>(&model);
  if constexpr (Model::kRecordNamesBase) {
    archive(cereal::make_nvp("CameraModelCRT", base));
  } else {
    // Unnamed: written as value0, read from the record's first member.
    archive(base);
  }
  archive(cereal::make_nvp("parameters", model.store));
}

}  // namespace

}  // namespace libQuorvel

// The record body of one model class, its instantiation for both JSON
// archives and its registration under the namespace-qualified class name.
#define QUORVEL_CAMERA_MODEL_RECORD(Model)                                               \
  namespace libQuorvel {                                                                 \
  template <class Archive>                                                               \
  void Model::serialize(Archive& archive) {                                              \
    serializeModelRecord(archive, *this);                                                \
  }                                                                                      \
  template void Model::serialize<cereal::JSONOutputArchive>(cereal::JSONOutputArchive&); \
  template void Model::serialize<cereal::JSONInputArchive>(cereal::JSONInputArchive&);   \
  }                                                                                      \
  CEREAL_REGISTER_TYPE_WITH_NAME(libQuorvel::Model, "libQuorvel::" #Model)

#define QUORVEL_CAMERA_MODEL_LIST_RECORD(Class, Enumerator, value, offered, position) \
  QUORVEL_CAMERA_MODEL_RECORD(Class);
QUORVEL_CAMERA_MODELS(QUORVEL_CAMERA_MODEL_LIST_RECORD)

namespace libQuorvel {

bool projectionMayRunConcurrently(const CameraModelBase& model) {
#define QUORVEL_CAMERA_MODEL_CONCURRENCY(Class, Enumerator, value, offered, position) \
  if (typeid(model) == typeid(Class)) return Class::kProjectionMayRunConcurrently;
  QUORVEL_CAMERA_MODELS(QUORVEL_CAMERA_MODEL_CONCURRENCY)
#undef QUORVEL_CAMERA_MODEL_CONCURRENCY
  return true;
}

double parameterLimit(const CameraModelBase& model) {
#define QUORVEL_CAMERA_MODEL_LIMIT(Class, Enumerator, value, offered, position) \
  if (typeid(model) == typeid(Class)) return Class::kParameterLimit;
  QUORVEL_CAMERA_MODELS(QUORVEL_CAMERA_MODEL_LIMIT)
#undef QUORVEL_CAMERA_MODEL_LIMIT
  return 0.0;
}

std::vector<double> defaultParameters(const CameraModelBase& model) {
#define QUORVEL_CAMERA_MODEL_DEFAULTS(Class, Enumerator, value, offered, position) \
  if (typeid(model) == typeid(Class)) {                                            \
    const auto values = Class::initialValues(model.imageSize);                     \
    return std::vector<double>(values.begin(), values.end());                      \
  }
  QUORVEL_CAMERA_MODELS(QUORVEL_CAMERA_MODEL_DEFAULTS)
#undef QUORVEL_CAMERA_MODEL_DEFAULTS
  return {};
}

}  // namespace libQuorvel

// Serialization.h refers to this symbol, so any program that writes or reads
// cameras links this translation unit and its registrations.
CEREAL_REGISTER_DYNAMIC_INIT(quorvel_model)
