// Small numeric routines on plain values, shared by the detectors, the
// calibration engine and the result views; no image library involved.
#pragma once

#include <vector>

#include "model/Types.h"

namespace libQuorvel {

// Median by selection; the mean of the two middle values for an even count,
// a quiet NaN for no values.
double median(const std::vector<double>& values);

// True when the points lie on one line; fewer than three points and identical
// points count as collinear. The test compares relative spreads, so it gives
// the same answer whatever the unit of length.
bool arePointsCollinear(const std::vector<Point3>& points);

}  // namespace libQuorvel
