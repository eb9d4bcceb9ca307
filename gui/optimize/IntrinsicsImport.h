// Taking one camera's model, parameter states and start values from a
// calibration-parameters file, for an intrinsics page to show.
#pragma once

#include <optional>

#include "model/Types.h"

class QWidget;

// Asks for the file (starting at the setting "exportPath", which then holds
// the chosen file) and, when the file holds several cameras, which one; the
// camera chosen, with its model. A file that cannot be read gives nothing
// and says nothing, as does a declined question.
std::optional<libQuorvel::Camera> askCameraIntrinsics(QWidget* parent);
