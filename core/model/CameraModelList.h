// The one list of the camera-model classes. Everything that names all of them
// (the enumeration CameraModelType, the display-name table, the class headers,
// the JSON registration, the typed tests) expands this list, so adding a model
// means its header and source under model/models/ and one line here.
//
// QUORVEL_CAMERA_MODELS(X) calls X(Class, Enumerator, value, offered, position)
// once per class, in class-name order: Class is the class in namespace
// libQuorvel, declared in model/models/<Class>.h; Enumerator and value its
// CameraModelType constant; offered is true when the Optimize Camera(s)
// dialog offers the model for new calibrations, and position its place in
// the dialog's model boxes (1 for the first; 0 for a model not offered). A
// model not offered is still made, read, shown and written like the others.
// The display name is the class's own kModelName.
#pragma once

#include <vector>

#define QUORVEL_CAMERA_MODELS(X)                                    \
  X(CameraModelBrownConrady, BrownConrady, 11, true, 10)            \
  X(CameraModelCentralBSpline, CentralBSpline, 6, true, 5)          \
  X(CameraModelCentralBSplineFast, CentralBSplineFast, 7, false, 0) \
  X(CameraModelDoubleSphere, DoubleSphere, 8, true, 3)              \
  X(CameraModelEnhancedUnified, EnhancedUnified, 9, true, 4)        \
  X(CameraModelFOV, FOV, 0, true, 8)                                \
  X(CameraModelHalconDivision, HalconDivision, 1, true, 9)          \
  X(CameraModelMatlab, Matlab, 5, true, 7)                          \
  X(CameraModelOCamCalib, OCamCalib, 10, false, 0)                  \
  X(CameraModelOpenCV, OpenCV, 2, true, 1)                          \
  X(CameraModelOpenCVFisheye, OpenCVFisheye, 3, true, 2)            \
  X(CameraModelThinPrism, ThinPrism, 4, true, 6)

// The classes as a Boost.Preprocessor sequence, (Class1)(Class2)...
#define QUORVEL_CAMERA_MODEL_CLASS_ELEMENT(Class, Enumerator, value, offered, position) (Class)
#define QUORVEL_CAMERA_MODEL_CLASSES QUORVEL_CAMERA_MODELS(QUORVEL_CAMERA_MODEL_CLASS_ELEMENT)

namespace libQuorvel {

class CameraModelBase;

// Whether the model's projection may run on several threads at once on one
// object: the kProjectionMayRunConcurrently of its class in the list (true
// for a class outside it).
bool projectionMayRunConcurrently(const CameraModelBase& model);

// The magnitude no parameter value of the model may exceed: the
// kParameterLimit of its class in the list (0, no limit, for a class outside
// it).
double parameterLimit(const CameraModelBase& model);

// The values a new model of the same class and image size starts from (empty
// for a class outside the list).
std::vector<double> defaultParameters(const CameraModelBase& model);

}  // namespace libQuorvel
