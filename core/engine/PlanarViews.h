// Steps shared by the homography-based initialisers.
#pragma once

#include <Eigen/Core>
#include <vector>

#include "model/PlaneHomography.h"  // HomographyFit
#include "model/Types.h"

namespace libQuorvel {

// Target plane (object x, y; z divides when not zero) into the image, H(2,2)
// = 1. False when the estimator throws or finds no model.
bool estimatePlaneHomography(const std::vector<Point3>& objectPoints,
                             const std::vector<Point2>& imagePoints, HomographyFit fit,
                             Eigen::Matrix3d& H);

// The target-into-camera pose of a plane homography under the camera matrix
// K: the nearest rotation to the normalised columns of K^-1 H, the translation
// scaled by the mean of the two column norms.
void poseFromHomography(const Eigen::Matrix3d& Kinverse, const Eigen::Matrix3d& H,
                        Rotation& rotation, Translation& translation);

// poseFromHomography of every view under the camera matrix K.
void posesFromHomographies(const Eigen::Matrix3d& K,
                           const std::vector<Eigen::Matrix3d>& homographies,
                           std::vector<Rotation>& rotations,
                           std::vector<Translation>& translations);

}  // namespace libQuorvel
