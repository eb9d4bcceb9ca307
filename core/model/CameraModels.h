// All camera-model classes: the header of every class in the list of
// model/CameraModelList.h, model/models/<Class>.h, included by iterating over
// the list.
#pragma once

#include <boost/preprocessor/arithmetic/dec.hpp>
#include <boost/preprocessor/iteration/iterate.hpp>
#include <boost/preprocessor/seq/elem.hpp>
#include <boost/preprocessor/seq/size.hpp>
#include <boost/preprocessor/stringize.hpp>

#include "model/CameraModelList.h"

#define BOOST_PP_ITERATION_PARAMS_1                                      \
  (3, (0, BOOST_PP_DEC(BOOST_PP_SEQ_SIZE(QUORVEL_CAMERA_MODEL_CLASSES)), \
       "model/CameraModelHeader.h"))
#include BOOST_PP_ITERATE()
