// The text summaries the window shows of a calibration: one camera's model
// parameters with their states and uncertainties, and the whole calibration
// under a dated title.
#pragma once

#include <QDateTime>
#include <QString>

#include "model/Types.h"

// One camera's block: the model name, a line per intrinsic parameter (value,
// "+/- " and its standard deviation when the covariance labels name it for
// this camera, state), an empty line and the six transform values, each
// followed by one "+/- " field per matching label.
QString formatCalibrationSummary(const libQuorvel::Camera& camera, int cameraIndex,
                                 const libQuorvel::CovarianceResult& covarianceResult);

// The parameters pane: "<title>, date: yyyy-MM-dd, HH:mm:ss" and an empty
// line, then "Camera %1:" with its block per camera, "Pose %1:" and
// "Target %1:" with their transforms; paragraphs joined by line feeds.
QString calibrationSummaryText(const libQuorvel::Calibration& calibration,
                               const std::vector<libQuorvel::Pose>& poses,
                               const std::vector<libQuorvel::Target>& targets, const QString& title,
                               const QDateTime& time,
                               const libQuorvel::CovarianceResult& covarianceResult);
