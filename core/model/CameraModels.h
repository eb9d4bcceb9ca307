// All twelve camera-model classes.
#pragma once

#include "model/models/CameraModelBrownConrady.h"
#include "model/models/CameraModelCentralBSpline.h"
#include "model/models/CameraModelCentralBSplineFast.h"
#include "model/models/CameraModelDoubleSphere.h"
#include "model/models/CameraModelEnhancedUnified.h"
#include "model/models/CameraModelFOV.h"
#include "model/models/CameraModelHalconDivision.h"
#include "model/models/CameraModelMatlab.h"
#include "model/models/CameraModelOCamCalib.h"
#include "model/models/CameraModelOpenCV.h"
#include "model/models/CameraModelOpenCVFisheye.h"
#include "model/models/CameraModelThinPrism.h"
