#include "engine/Triangulation.h"

namespace libQuorvel {

Point3 triangulateLinear(const std::vector<Point2>&, const std::vector<ProjectionMatrix>&) {
  return {};
}
Point3 triangulatePoint(const std::vector<Point2>&, const std::vector<ProjectionMatrix>&) {
  return {};
}

}  // namespace libQuorvel
