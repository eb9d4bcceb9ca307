// Taking one camera's model, parameter states and start values from a
// calibration-parameters file into an intrinsics page.
#pragma once

class OptimizeDialog;
class QWidget;

// Asks for the file (starting at the setting "exportPath", which then holds
// the chosen file) and, when the file holds several cameras, which one. A
// file that cannot be read imports nothing and says nothing.
void importCameraIntrinsics(OptimizeDialog* dialog, QWidget* pageContent);
