// Tests that a point set determines a geometry. Both compare relative
// quantities, so they give the same answer whatever the unit of length.
#pragma once

#include <vector>

#include "model/Numerics.h"  // arePointsCollinear, with the other tests
#include "model/Types.h"

namespace libQuorvel {

// True when the first source.size() destination points and the source points
// determine a plane-to-plane homography uniquely (up to scale): at least four
// pairs, the destination list at least as long as the source list, and the
// design matrix of rank eight.
bool hasUniqueHomography(const std::vector<Point2>& source, const std::vector<Point2>& destination);

}  // namespace libQuorvel
