// Wide-angle and fisheye cameras with known truth for the synthetic rigs, and
// the projection error of an estimated camera against the true one.
//
// Each lens is scaled so that the ray of an image corner lies at half its
// diagonal field of view from the optical axis.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "model/Types.h"

namespace quorvel::test {

// "OpenCV Fisheye": image radius f * theta_d, theta_d the odd polynomial in
// the incidence angle with k1..k4.
libQuorvel::Camera makeOpenCvFisheyeCamera(libQuorvel::ImageSize size, double fieldOfViewDegrees,
                                           const std::array<double, 4>& k);

// "Double Sphere" with xi and alpha.
libQuorvel::Camera makeDoubleSphereCamera(libQuorvel::ImageSize size, double fieldOfViewDegrees,
                                          double xi, double alpha);

// "OpenCV" with the rational radial term (k1, k2, k3 over k4, k5, k6).
libQuorvel::Camera makeRationalOpenCvCamera(libQuorvel::ImageSize size, double fieldOfViewDegrees,
                                            const std::array<double, 6>& k);

// "CentralBSpline" whose control rays are those of a pinhole (f, image
// centre) with the radial coefficient k1 (the model's own initialisation),
// then turned by a smooth ripple of `ripple` radians.
libQuorvel::Camera makeCentralBSplineCamera(libQuorvel::ImageSize size, double f, double k1,
                                            double ripple);

// "CentralBSplineFast" with focal length f and a smooth offset field of up to
// `ripple` pixels.
libQuorvel::Camera makeCentralBSplineFastCamera(libQuorvel::ImageSize size, double f,
                                                double ripple);

// One lens of the wide-angle table: its true camera and the largest angle
// from the optical axis at which targets are placed (0: no limit besides
// the image).
struct WideLens {
  std::string name;
  libQuorvel::Camera camera;
  double maxIncidence = 0.0;
};

// Equidistant polynomials of 90, 120 and 180 degrees, a 190-degree Double
// Sphere lens and a 125-degree rational OpenCV lens, on images of this size.
std::vector<WideLens> wideLenses(libQuorvel::ImageSize size);

// Pixel distances between the true pixels and the rays of the true model
// projected through the estimate, after the rotation between the two camera
// frames that minimises them.
struct ProjectionError {
  double rms = 0.0;
  double max = 0.0;
  std::size_t count = 0;   // pixels the estimate could project
  std::size_t failed = 0;  // pixels it could not
};

ProjectionError projectionError(const libQuorvel::CameraModelBase& truth,
                                const libQuorvel::CameraModelBase& estimate,
                                const std::vector<libQuorvel::Point2>& pixels);

// The exact feature positions of the detections of one camera: the observed
// area of a synthetic rig.
std::vector<libQuorvel::Point2> observedPixels(const std::vector<libQuorvel::Detection>& exact,
                                               libQuorvel::Id camera = 0);

// The observed area more densely: those pixels and the true pixels of the
// centres of the cells of a rows x columns grid target (planarTarget) whose
// four corners a detection of camera 0 holds, between the features.
std::vector<libQuorvel::Point2> observedArea(const libQuorvel::Calibration& truth,
                                             const std::vector<libQuorvel::Detection>& exact,
                                             int rows, int columns);

}  // namespace quorvel::test
