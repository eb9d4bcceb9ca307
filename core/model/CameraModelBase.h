// The abstract camera model every camera holds: the intrinsic half of a camera,
// mapping points in camera coordinates to pixels and back, and holding the
// named intrinsic parameters the calibration estimates. Each concrete model
// derives from CameraModelCRT of itself, which derives from this class.
//
// The virtual operations keep this declaration order (it is the order of the
// virtual table). A name is compared exactly, case-sensitively; a name that a
// model does not have never throws.
#pragma once

#include <ceres/cost_function.h>

#include <Eigen/Core>
#include <memory>
#include <string>
#include <vector>

#include "model/NameTables.h"
#include "model/ParameterStore.h"
#include "model/Types.h"

namespace libQuorvel {

// The 3x3 matrix of an ideal pinhole camera: (f, 0, cx; 0, ar * f, cy; 0, 0, 1).
using PinholeMatrix = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

class CameraModelBase {
 public:
  CameraModelBase() = default;
  explicit CameraModelBase(const ImageSize& size) : imageSize(size) {}

  // Address of the first of the N contiguous parameter values; the optimiser
  // writes the solution through it.
  virtual double* parameters() = 0;
  // Value of parameter index; NaN for an index outside 0..N-1.
  virtual double parameter(int index) const = 0;
  // Value of the named parameter; 0.0 for a name the model does not have.
  virtual double parameter(const std::string& name) const = 0;
  virtual std::vector<double> getParameters() const = 0;
  // Overwrites all N values (states untouched). A vector whose length is not
  // N changes nothing.
  virtual void setParameters(const std::vector<double>& values) = 0;
  // True when index lies in 0..N-1 and the value was stored; false and no
  // change otherwise.
  virtual bool setParameter(int index, double value) = 0;
  // False, and no change, for a name the model does not have.
  virtual bool setParameter(const std::string& name, double value) = 0;
  // Stores any state value, whatever the parameter's flags; false, and no
  // change, for a name the model does not have.
  virtual bool setParameterState(const std::string& name, ParameterState state) = 0;
  // Ascending indices of the parameters whose state is not Free.
  virtual std::vector<int> constantParameterIndices() const = 0;
  virtual int parameterCount() const = 0;
  // The display name, e.g. "OpenCV".
  virtual std::string modelName() const = 0;
  // The class's parameter table, N records in parameter order.
  virtual std::vector<ParameterInfo> parameterNames() const = 0;
  // Point in camera coordinates to pixel; false where the model cannot map it.
  virtual bool project(double x, double y, double z, double& u, double& v) const = 0;
  // Pixel to a viewing ray, not normalised; false where the model cannot map it.
  virtual bool unproject(const double& u, const double& v, double& x, double& y,
                         double& z) const = 0;
  // Lookup maps from an ideal pinhole camera into the real image, and that
  // pinhole's matrix.
  virtual void computeUndistortMaps(Image<float>& mapU, Image<float>& mapV,
                                    PinholeMatrix& K) const = 0;
  // x/z and y/z of the viewing ray of every pixel.
  virtual void computeUnprojectionMaps(Image<float>& mapX, Image<float>& mapY) const = 0;
  // Model name, then one line per parameter with value and state.
  virtual std::string describe() const = 0;
  // Reprojection term of one observation; it borrows this model, which must
  // outlive it at the same address. Empty when no term can be made.
  virtual std::unique_ptr<ceres::CostFunction> makeCostFunction(const Point2& observed) const = 0;
  // An independent copy of the same class.
  virtual std::unique_ptr<CameraModelBase> clone() const = 0;
  // Starting values from a pinhole estimate, honouring the parameter states.
  virtual void initializeParameters(double f, double ar, double cx, double cy, double k1) = 0;
  // Penalty term on the parameters for a camera contributing count residuals;
  // empty for models without one.
  virtual std::unique_ptr<ceres::CostFunction> makeRegularizer(int count) const = 0;
  // State of the named parameter; Disabled for a name the model does not have.
  virtual ParameterState parameterState(const std::string& name) const = 0;
  virtual ~CameraModelBase() = default;

  // The name the dialogs use for parameterNames.
  std::vector<ParameterInfo> parameterDescriptors() const { return parameterNames(); }

  // Writes or reads the member "imageSize"; defined with the JSON encodings.
  template <class Archive>
  void serialize(Archive& archive);

  ImageSize imageSize;  // fixed from construction or loading on

 protected:
  CameraModelBase(const CameraModelBase&) = default;
  CameraModelBase& operator=(const CameraModelBase&) = default;
};

// The image centre (width * 0.5 - 0.5, height * 0.5 - 0.5): pixel centres sit
// at integer coordinates.
inline Point2 imageCentre(const ImageSize& size) {
  return {size.width * 0.5 - 0.5, size.height * 0.5 - 0.5};
}

}  // namespace libQuorvel
