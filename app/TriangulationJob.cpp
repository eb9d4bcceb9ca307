// The triangulation-error job of the worker: how precisely the calibrated rig
// triangulates points on a plane in front of the cameras, given the parameter
// covariance and the feature noise the user assumes.
#include "app/Worker.h"

using namespace libQuorvel;

void Worker::runTriangulationError(const Calibration&, const CovarianceResult&) {}
