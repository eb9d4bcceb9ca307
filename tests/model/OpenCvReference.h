// Random OpenCV-model parameters and the conversion to OpenCV's own camera
// matrix and distortion vector, for comparisons with calib3d.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <random>
#include <vector>

#include "model/models/CameraModelOpenCV.h"

namespace quorvel_test {

using OpenCvIndex = libQuorvel::CameraModelOpenCV::Index;

// Our index of each entry of OpenCV's 14-vector (k1, k2, p1, p2, k3, k4, k5, k6,
// s1, s2, s3, s4, tauX, tauY).
constexpr std::array<int, 14> kOpenCvDistortionOrder = {
    OpenCvIndex::k1, OpenCvIndex::k2, OpenCvIndex::p1,   OpenCvIndex::p2,  OpenCvIndex::k3,
    OpenCvIndex::k4, OpenCvIndex::k5, OpenCvIndex::k6,   OpenCvIndex::s1,  OpenCvIndex::s2,
    OpenCvIndex::s3, OpenCvIndex::s4, OpenCvIndex::tauX, OpenCvIndex::tauY};

inline cv::Matx33d cameraMatrix(const double* p) {
  return {p[OpenCvIndex::f],
          0.0,
          p[OpenCvIndex::cx],
          0.0,
          p[OpenCvIndex::f] * p[OpenCvIndex::ar],
          p[OpenCvIndex::cy],
          0.0,
          0.0,
          1.0};
}

inline std::vector<double> distortionVector(const double* p) {
  std::vector<double> d;
  for (const int index : kOpenCvDistortionOrder) d.push_back(p[index]);
  return d;
}

// Half-width of the uniform range each coefficient is drawn from.
inline double coefficientRange(int index) {
  switch (index) {
    case OpenCvIndex::k1:
      return 0.3;
    case OpenCvIndex::k2:
    case OpenCvIndex::k4:
      return 0.1;
    case OpenCvIndex::k3:
    case OpenCvIndex::k5:
    case OpenCvIndex::k6:
      return 0.05;
    case OpenCvIndex::tauX:
    case OpenCvIndex::tauY:
      return 0.1;
    default:
      return 0.01;  // tangential and thin prism
  }
}

// A plausible camera of size 1280 x 1024 whose listed coefficients are drawn
// at random (never exactly 0) and all other coefficients are 0.
inline std::array<double, 18> randomOpenCvParameters(std::mt19937& random,
                                                     const std::vector<int>& active) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::array<double, 18> p{};
  p[OpenCvIndex::f] = 900.0 + 300.0 * unit(random);
  p[OpenCvIndex::ar] = 1.0 + 0.05 * unit(random);
  p[OpenCvIndex::cx] = 639.5 + 20.0 * unit(random);
  p[OpenCvIndex::cy] = 511.5 + 20.0 * unit(random);
  for (const int index : active) {
    const double draw = unit(random);
    p[index] = coefficientRange(index) * (draw == 0.0 ? 0.5 : draw);
  }
  return p;
}

}  // namespace quorvel_test
