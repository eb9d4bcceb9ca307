// Checks of the input of initialisation and optimisation that the solvers
// themselves would not report: values that are not finite, and the views of a
// camera that cannot constrain its intrinsics (a target seen edge-on, a camera
// that never moved between images). Each check names what it refuses.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/Types.h"

namespace libQuorvel {

// Image points whose RMS distance from their best line is at most this are
// on one line: a planar target seen edge-on, which gives no homography.
inline constexpr double kCollinearImageTolerance = 1.0;  // pixels
// Two detections of one target are the same view when the features they
// share moved by at most this much (root mean square), as detector noise
// moves them between images of a camera that did not move.
inline constexpr double kSameViewTolerance = 1.0;  // pixels

// True when the points lie on one line within kCollinearImageTolerance;
// fewer than three points count as collinear.
bool areImagePointsCollinear(const std::vector<Point2>& points);

// True when a and b are of the same target, share at least four features and
// those moved by at most kSameViewTolerance (RMS).
bool areSameView(const Detection& a, const Detection& b);

// Empty when every observation and every target point is finite, else the
// first one that is not, named by detection (camera, pose, target) and feature
// or by target and point.
std::string nonFiniteInputText(const Calibration& calibration,
                               const std::vector<Detection>& detections);

// Empty when every start value the optimisation solves for (camera
// parameters, camera, pose and target transforms) is finite, else the first
// that is not.
std::string nonFiniteStartText(const Calibration& calibration);

// Start values farther than this many times the larger of 1 and the default
// start value's magnitude from that default are no start for a solve: the
// model's default for its image size gives each parameter its scale.
inline constexpr double kStartValueSpread = 1e6;
// The largest magnitude of a coordinate of a target point, a translation or
// a rotation (metres and radians) that a solve starts from.
inline constexpr double kMaxStartCoordinate = 1e6;

// Empty when every camera model has a valid image size and every start value
// that is finite lies in its sane range (kStartValueSpread,
// kMaxStartCoordinate), else the first that does not, named.
std::string unreasonableStartText(const Calibration& calibration);

// Empty when the detections of camera u (already known to refer to existing
// targets and points) can constrain its intrinsics, else why not: the first
// view whose image points are collinear, or fewer than viewsNeeded (1 or 2)
// views that differ. One view suffices when spatialViewSuffices and its
// target points do not lie in one plane. verb is what could not be done
// ("initialize", "optimize").
std::string intrinsicViewsText(const Calibration& calibration,
                               const std::vector<Detection>& detections, std::size_t u,
                               std::size_t viewsNeeded, bool spatialViewSuffices, const char* verb);

}  // namespace libQuorvel
