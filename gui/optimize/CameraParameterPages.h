// The camera pages of the optimisation dialog: one intrinsics page per camera
// (model choice and one row per model parameter: enabled, start value,
// fixed) and one pose page per camera after the reference camera. The pages
// hand their state to the rest of the program only through the settings
// group "optimization", written by saveCameraPages.
#pragma once

#include <QString>

#include "model/Types.h"

class QLineEdit;
class QScrollArea;
class QSettings;
class QWidget;

// A scroll area whose widget is the page content "content" (property
// "cameraId"). Its model is the stored "optimization/cameraModel/<cameraId>"
// when that is offered, else "OpenCV"; the choice is written back at once.
// Its button "Import" asks for a file over `dialog` and shows the camera
// chosen there.
QScrollArea* createIntrinsicsPage(QWidget* dialog, int cameraId);
// The rows rx, ry, rz ("rotation") and x, y, z ("translation"); always
// enabled, never fixed.
QScrollArea* createExtrinsicsPage(int cameraId);

// One row "widgetParameter" with the properties "name", "groupName" and
// "cameraId". A required row cannot be unchecked; a row that is not enabled
// is greyed and shows neither its value nor its fixed box.
QWidget* createParameterRow(const QString& name, const QString& groupName, int cameraId,
                            bool fixedAllowed, bool required, bool enabledByDefault);

// Replaces the rows of a page by those of modelName, with their defaults, and
// stores the page's model choice.
void rebuildParameterRows(QWidget* pageContent, const QString& modelName);
// Shows a camera's model, parameter states and values in an intrinsics page.
// A model the page does not offer keeps the page's model, whose rows take the
// camera's states and values by name. A camera without a model changes
// nothing.
void loadCameraIntoPage(QWidget* pageContent, const libQuorvel::Camera& camera);
// Shows a camera's rotation and translation in a pose page.
void loadPoseIntoPage(QWidget* pageContent, const libQuorvel::RotoTranslation& pose);

// Clears every value, restores the default enabled states, unfixes all rows.
void resetParametersToDefault(QWidget* rowsContainer);
// Sets the fixed box of every row below rowsContainer, hidden ones included.
void setAllFixed(QWidget* rowsContainer, bool checked);

// Writes the model choices of the pages below intrinsics, then the state and
// value of every row below intrinsics, then below extrinsics.
void saveCameraPages(QSettings& settings, QWidget* intrinsics, QWidget* extrinsics);

// A value as a field shows it: the shortest text that reads back as the same
// double, in the field's locale (no group separators).
void setFieldValue(QLineEdit* field, double value);
// The number in a field, read in the locale its validator accepts; 0 for text
// that is no number.
double fieldValue(const QLineEdit* field);
