// The argument types of the plot slots, registered under the names moc writes
// for them, so the slots can be invoked by name and across threads. Names
// holding a comma cannot go through Q_ARG: pass a QGenericArgument spelled as
// below, e.g. QGenericArgument("std::vector<std::pair<int,double>>", &values).
#pragma once

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <QString>

#include "model/Types.h"

using BarValues = std::vector<std::pair<int, double>>;
using CorrelationLabels = std::vector<std::tuple<int, std::string, int>>;
using ProjectionErrorPoints =
    std::vector<std::pair<libQuorvel::Point2, libQuorvel::PixelCovariance>>;
using LabelledPoints = std::vector<std::pair<libQuorvel::Point2, QString>>;

// Idempotent; every plot's constructor calls it.
void registerPlotMetaTypes();
