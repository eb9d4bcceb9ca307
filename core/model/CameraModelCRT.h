// The template layer between CameraModelBase and each concrete model: every
// operation of the interface written once, in terms of what the model class
// supplies:
//
//   static constexpr int kParameterCount;           N
//   static constexpr const char* kModelName;        the display name
//   static const std::array<ParameterInfo, N>& parameterTable();
//   ParameterStore<N> store;                        the one parameter store
//   template <typename T>
//   bool projectPoint(const T& x, const T& y, const T& z, T& u, T& v,
//                     const T* parameters) const;   doubles and Ceres jets
//   bool unprojectPoint(const double& u, const double& v, double& x, double& y,
//                       double& z, const double* parameters) const;
//
// projectPoint may also be static (both are called as members). The shared
// lens maps call the projection and unprojection from several threads at once;
// a model whose projection keeps state overrides computeUndistortMaps. A model
// with a penalty on its parameters overrides makeRegularizer.
//
// A model overrides only the operations whose behaviour is its own. Each model
// header declares `extern template class CameraModelCRT<Model>;` and its
// source instantiates it after including model/CameraModelCostFunction.h, so
// the projection on automatic-differentiation numbers is compiled once, in
// the model's own translation unit. The source defines the parameter table
// accessor and the constructor pair with QUORVEL_CAMERA_MODEL_DEFINITIONS.
//
// A model that does not guarantee its projection may run on several threads
// at once on one object sets kProjectionMayRunConcurrently to false.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model/CameraModelBase.h"
#include "model/LensMaps.h"

namespace libQuorvel {

template <class Model>
class CameraModelCRT : public CameraModelBase {
 public:
  double* parameters() override { return self().store.values.data(); }

  double parameter(int index) const override {
    if (!validIndex(index)) return std::numeric_limits<double>::quiet_NaN();
    return store().values[index];
  }

  double parameter(const std::string& name) const override {
    const int index = store().indexOf(name);
    return index < 0 ? 0.0 : store().values[index];
  }

  std::vector<double> getParameters() const override {
    return std::vector<double>(store().values.begin(), store().values.end());
  }

  void setParameters(const std::vector<double>& values) override {
    if (values.size() != store().values.size()) return;
    std::copy(values.begin(), values.end(), self().store.values.begin());
  }

  bool setParameter(int index, double value) override {
    if (!validIndex(index)) return false;
    self().store.values[index] = value;
    return true;
  }

  bool setParameter(const std::string& name, double value) override {
    const int index = store().indexOf(name);
    if (index < 0) return false;
    self().store.values[index] = value;
    return true;
  }

  bool setParameterState(const std::string& name, ParameterState state) override {
    const int index = store().indexOf(name);
    if (index < 0) return false;
    self().store.states[index] = state;
    return true;
  }

  std::vector<int> constantParameterIndices() const override {
    return notFreeIndices(store().states.data(), Model::kParameterCount);
  }

  int parameterCount() const override { return Model::kParameterCount; }

  std::string modelName() const override { return Model::kModelName; }

  std::vector<ParameterInfo> parameterNames() const override {
    const auto& table = Model::parameterTable();
    return std::vector<ParameterInfo>(table.begin(), table.end());
  }

  // A pixel that is not finite counts as not projected.
  bool project(double x, double y, double z, double& u, double& v) const override {
    return projectFinite(x, y, z, u, v);
  }

  bool unproject(const double& u, const double& v, double& x, double& y, double& z) const override {
    return self().unprojectPoint(u, v, x, y, z, store().values.data());
  }

  // The pinhole of the model's own "f", "ar", "cx", "cy" and where its rays land
  // in the real image; see sweepUndistortMaps (which also refuses pixels that
  // are not finite).
  void computeUndistortMaps(Image<float>& mapU, Image<float>& mapV,
                            PinholeMatrix& K) const override {
    sweepUndistortMaps(
        *this,
        [this](double x, double y, double z, double& u, double& v) {
          return self().projectPoint(x, y, z, u, v, store().values.data());
        },
        mapU, mapV, K);
  }
  void computeUnprojectionMaps(Image<float>& mapX, Image<float>& mapY) const override {
    sweepUnprojectionMaps(
        *this,
        [this](double u, double v, double& x, double& y, double& z) {
          return self().unprojectPoint(u, v, x, y, z, store().values.data());
        },
        mapX, mapY);
  }

  std::string describe() const override {
    return describeParameters(modelName(), store().info.data(), store().values.data(),
                              store().states.data(), Model::kParameterCount);
  }

  // Defined in model/CameraModelCostFunction.h.
  std::unique_ptr<ceres::CostFunction> makeCostFunction(const Point2& observed) const override;

  std::unique_ptr<CameraModelBase> clone() const override {
    return std::make_unique<Model>(self());
  }

  // Free parameters take the estimate, disabled ones their neutral value, fixed
  // ones keep theirs; only "f", "ar", "cx", "cy" and "k1" are touched.
  void initializeParameters(double f, double ar, double cx, double cy, double k1) override {
    const Point2 centre = imageCentre(imageSize);
    initializeParameter("f", f, 1.0);
    initializeParameter("ar", ar, 1.0);
    initializeParameter("cx", cx, centre.x);
    initializeParameter("cy", cy, centre.y);
    initializeParameter("k1", k1, 0.0);
  }

  // The state rule for one name: Free takes estimate, Disabled (also a name the
  // model does not have, which then changes nothing) takes fallback, any other
  // state keeps the value.
  void initializeParameter(const std::string& name, double estimate, double fallback) {
    switch (CameraModelCRT::parameterState(name)) {
      case ParameterState::Free:
        CameraModelCRT::setParameter(name, estimate);
        break;
      case ParameterState::Disabled:
        CameraModelCRT::setParameter(name, fallback);
        break;
      default:
        break;
    }
  }

  // Defined in model/CameraModelCostFunction.h: no term. A model with a penalty
  // on its parameters overrides this, building the term with
  // makeIntrinsicsPenalty.
  std::unique_ptr<ceres::CostFunction> makeRegularizer(int count) const override;

  ParameterState parameterState(const std::string& name) const override {
    const int index = store().indexOf(name);
    return index < 0 ? ParameterState::Disabled : store().states[index];
  }

  // A model of image size 0 x 0 with the class's initial values and states:
  // the object a stored record is read into.
  static std::unique_ptr<Model> makeDefaultModel() { return std::make_unique<Model>(); }

  // Writes or reads the member "CameraModelBase"; defined with the JSON
  // encodings.
  template <class Archive>
  void serialize(Archive& archive);

  // Whether the record names this base "CameraModelCRT"; a model whose stored
  // records carry it unnamed sets its own constant to false.
  static constexpr bool kRecordNamesBase = true;

  // Whether the projection may be called from several threads on one object
  // at once; a model that does not guarantee it sets its own constant to
  // false, and the solver then evaluates its terms one at a time.
  static constexpr bool kProjectionMayRunConcurrently = true;

  // The magnitude that no parameter value may exceed for the model to stay
  // meaningful, 0 for none; a model with such a limit sets its own constant,
  // and the solver keeps every free value within it.
  static constexpr double kParameterLimit = 0.0;

 protected:
  CameraModelCRT() = default;
  explicit CameraModelCRT(const ImageSize& size) : CameraModelBase(size) {}
  CameraModelCRT(const CameraModelCRT&) = default;
  CameraModelCRT& operator=(const CameraModelCRT&) = default;

 private:
  // The model class is still incomplete where this base is instantiated, so
  // its constants are only named inside function bodies.
  static bool validIndex(int index) { return index >= 0 && index < Model::kParameterCount; }
  Model& self() { return static_cast<Model&>(*this); }
  const Model& self() const { return static_cast<const Model&>(*this); }
  const auto& store() const { return self().store; }

  // The model's projection on doubles, called directly; a pixel that is not
  // finite counts as not projected.
  bool projectFinite(double x, double y, double z, double& u, double& v) const {
    return self().projectPoint(x, y, z, u, v, store().values.data()) && std::isfinite(u) &&
           std::isfinite(v);
  }
};

// Start values shared by most models: f = 1, ar = 1, the principal point at the
// image centre, every further value 0.
template <int N>
std::array<double, N> pinholeStartValues(const ImageSize& size) {
  static_assert(N >= 4, "f, ar, cx, cy come first");
  std::array<double, N> values{};
  const Point2 centre = imageCentre(size);
  values[0] = 1.0;
  values[1] = 1.0;
  values[2] = centre.x;
  values[3] = centre.y;
  return values;
}

}  // namespace libQuorvel

// The definitions every model source repeats otherwise: parameterTable()
// returning the table function's entries, and, with
// QUORVEL_CAMERA_MODEL_DEFINITIONS, the constructor pair (an empty 0 x 0
// model, and one for an image size holding the class's start values and
// default states). A model with further members to construct writes its own
// constructors and uses QUORVEL_CAMERA_MODEL_PARAMETER_TABLE alone.
#define QUORVEL_CAMERA_MODEL_PARAMETER_TABLE(Model, table)                           \
  const std::array<ParameterInfo, Model::kParameterCount>& Model::parameterTable() { \
    return table();                                                                  \
  }

#define QUORVEL_CAMERA_MODEL_DEFINITIONS(Model, table) \
  QUORVEL_CAMERA_MODEL_PARAMETER_TABLE(Model, table)   \
  Model::Model() : Model(ImageSize{0, 0}) {}           \
  Model::Model(const ImageSize& size)                  \
      : CameraModelCRT(size), store(parameterTable(), initialValues(size)) {}
