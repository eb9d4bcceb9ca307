// The plain-text statistics report of the statistics job: pooled values, then
// per camera, target, pose and feature id in ascending order.
#pragma once

#include <QString>

#include "engine/ResidualStatistics.h"

// RPE values with 4 significant digits, test statistics and p-values with 2
// decimals. An id missing from another map of its group shows 0 there.
QString formatStatisticsReport(const libQuorvel::ResidualStatistics& statistics);
