// The value types that travel between the window and the worker thread in
// queued signals and by-name slot invocations.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include <QMetaType>
#include <QString>

#include <opencv2/core.hpp>

#include "model/Types.h"

Q_DECLARE_METATYPE(libQuorvel::Calibration)
Q_DECLARE_METATYPE(libQuorvel::CovarianceResult)
Q_DECLARE_METATYPE(std::vector<libQuorvel::Point2>)
Q_DECLARE_METATYPE(std::vector<libQuorvel::Detection>)
Q_DECLARE_METATYPE(std::vector<libQuorvel::DetectionResiduals>)
Q_DECLARE_METATYPE(std::vector<libQuorvel::Target>)
Q_DECLARE_METATYPE(std::vector<libQuorvel::ImageSize>)
Q_DECLARE_METATYPE(std::vector<libQuorvel::Camera>)
Q_DECLARE_METATYPE(std::vector<libQuorvel::RotoTranslation>)
Q_DECLARE_METATYPE(std::vector<std::vector<FileInfo>>)
Q_DECLARE_METATYPE(std::vector<QString>)
Q_DECLARE_METATYPE(std::vector<cv::Mat>)
Q_DECLARE_METATYPE(std::string)

// Registers every such type under the names the invocations use. Call once,
// on the GUI thread, before the worker is created.
void registerMetaTypes();
