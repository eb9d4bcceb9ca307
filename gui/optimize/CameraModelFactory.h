// Camera models made by type or by display name, and the list of models the
// optimisation dialog offers.
#pragma once

#include <memory>
#include <string>

#include <QStringList>

#include "model/CameraModelBase.h"
#include "model/NameTables.h"

class QComboBox;

// A new model of the class of type, constructed for imageSize; empty for a
// value outside 0..11. A throwing constructor's exception reaches the caller.
std::unique_ptr<libQuorvel::CameraModelBase> createCameraModel(
    libQuorvel::CameraModelType type, const libQuorvel::ImageSize& imageSize);
std::unique_ptr<libQuorvel::CameraModelBase> createCameraModel(
    int type, const libQuorvel::ImageSize& imageSize);
// By display name, matched exactly; throws std::out_of_range for a name that
// is no model's.
std::unique_ptr<libQuorvel::CameraModelBase> createCameraModel(
    const std::string& displayName, const libQuorvel::ImageSize& imageSize);

// The models offered in the dialog's model boxes, in their order: those the
// model list marks offered (offeredCameraModelNames). The two models still
// being tried out (CentralBSplineFast, OCamCalib) are left out, though
// createCameraModel makes them for cameras read from files.
const QStringList& cameraModelDisplayNames();

// Appends cameraModelDisplayNames to the end of box as plain items.
void addCameraModelItems(QComboBox* box);
