// The value a covariance label names in a calibration: a model parameter by
// its index, or a component of the camera's transform by its name.
#pragma once

#include <map>
#include <string>

#include "model/CameraModelBase.h"
#include "model/Types.h"

namespace quorvel::test {

inline double labelledValue(const libQuorvel::Calibration& calibration,
                            const libQuorvel::CovarianceLabel& label) {
  const auto& [c, name, k] = label;
  if (k >= 0) return calibration.cameras[c].model->parameter(k);
  const libQuorvel::RotoTranslation& t = calibration.cameras[c].transform;
  const std::map<std::string, double> values = {{"rx", t.rotation.rx},  {"ry", t.rotation.ry},
                                                {"rz", t.rotation.rz},  {"x", t.translation.x},
                                                {"y", t.translation.y}, {"z", t.translation.z}};
  return values.at(name);
}

}  // namespace quorvel::test
