// One step of the iteration in model/CameraModels.h: the header of the class
// at the current position of the model list. No include guard: it is
// included once per class.
#include BOOST_PP_STRINGIZE(model/models/BOOST_PP_SEQ_ELEM(BOOST_PP_ITERATION(), QUORVEL_CAMERA_MODEL_CLASSES).h)
