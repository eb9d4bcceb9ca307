// The starting solution of a calibration: intrinsics of every camera from one
// of four linear methods, then the transforms of targets, poses and cameras
// from the per-image target poses those methods yield.
#pragma once

#include <string>
#include <vector>

#include "model/Types.h"

namespace libQuorvel {

// Index of the linear method initializeIntrinsics runs on every camera.
enum InitializationMethod : int {
  kInitializationHomography = 0,       // planar homographies, Zhang's closed form ("Zhang")
  kInitializationVanishingPoints = 1,  // orthogonal vanishing points ("Vanishing Points")
  kInitializationFisheye = 2,          // circle fits of curved target rows ("Fisheye")
  kInitializationTsai = 3,             // Tsai's two-stage method, one pose only
};

struct InitializationResult {
  bool success = false;
  std::string status;
};

// The pose of one target in one image: target coordinates into the camera's.
struct TargetView {
  Rotation rotation;
  Translation translation;
  int cameraId = 0;
  int targetId = 0;
  int poseId = 0;
};

// Intrinsics, then extrinsics, of the calibration in place. isInitialized is
// true only after both succeeded; a failure keeps what was written so far.
InitializationResult initializeCalibration(Calibration& calibration,
                                           const std::vector<Detection>& detections, int method);

// Sets every camera model from the method's pinhole estimate and appends one
// TargetView per detection, camera by camera in stored detection order.
// Clears isInitialized. Stops at the first camera that cannot be initialised.
InitializationResult initializeIntrinsics(Calibration& calibration,
                                          const std::vector<Detection>& detections, int method,
                                          std::vector<TargetView>& views);

// Places every target relative to target 0, every observed pose relative to
// camera 0 and every other camera relative to the poses, through median-merged
// links walked along spanning trees. Target 0's and camera 0's transforms are
// the references and are never written. Sets isInitialized on success.
InitializationResult initializeExtrinsics(Calibration& calibration,
                                          const std::vector<TargetView>& views);

}  // namespace libQuorvel
