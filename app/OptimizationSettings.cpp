/*
 * Carries the solver options between QSettings, a plain record and the engine. The dialog's
 * choices go in through writeOptimizationSettings; a job gets them back with
 * readOptimizationSettings and passes the record to initializationMethodOf and
 * optimizationOptions. Methods and geometries stay texts in the record and in storage, and
 * choiceOf turns them into engine numbers only at that last step.
 */
#include "app/OptimizationSettings.h"

#include <QSettings>
#include <QVariant>

#include "engine/Initialization.h"

using namespace libQuorvel;

// Row order carries meaning twice: it is the display order, and the first row is the fallback of
// choiceOf. Putting another row first would change what an unknown stored text selects.
const std::vector<std::pair<std::string, int>> InitializationMethodNames = {
    {"Vanishing Points", kInitializationVanishingPoints},
    {"Zhang", kInitializationHomography},
    {"Fisheye", kInitializationFisheye},
    {kNoInitializationText, kNoInitialization},
};

const std::vector<std::pair<std::string, int>> TargetGeometryNames = {
    {"Static", kTargetGeometryStatic},
    {"Datum Points", kTargetGeometryDatum},
    {"Best Fit", kTargetGeometryBestFit},
};

// A linear search that needs at least one row, since front() on an empty table is undefined. With
// InitializationMethodNames, "Fisheye" gives kInitializationFisheye, while "fisheye" matches
// nothing and gives kInitializationVanishingPoints.
int choiceOf(const std::vector<std::pair<std::string, int>>& table, const QString& text) {
  const std::string name = text.toStdString();
  for (const auto& [row, value] : table) {
    if (row == name) return value;
  }
  return table.front().second;
}

// Item i of the result is row i of the table, so a combo-box index can serve as a row index.
QStringList choiceTexts(const std::vector<std::pair<std::string, int>>& table) {
  QStringList texts;
  for (const auto& row : table) texts << QString::fromStdString(row.first);
  return texts;
}

OptimizationSettings readOptimizationSettings(const QSettings& settings,
                                              OptimizationDefaults defaults) {
  const bool dialog = defaults == OptimizationDefaults::Dialog;
  // The value of "optimization/<key>", or the default of the side reading it.
  // A side that never reads the key gives the other side's default.
  auto value = [&](const char* key, const QVariant& dialogDefault, const QVariant& jobDefault) {
    // The default applies only when the key is absent. A stored value that does not convert
    // becomes 0 or false instead: maxIterations stored as "abc" reads as 0, not 50.
    return settings.value(QString("optimization/") + key, dialog ? dialogDefault : jobDefault);
  };
  const OptimizationOptions solver;  // the job's defaults are the solver's own where it has one
  OptimizationSettings record;
  // clang-format off
  //                                        key                           dialog              job
  record.initializationMethod =       value("initializationMethod",       "Vanishing Points", "Vanishing Points").toString();
  record.initializationMethodDefault = value("initializationMethodDefault", "Vanishing Points", "Vanishing Points").toString();
  record.targetGeometry =             value("targetGeometry",             "Static",           "Static").toString();
  record.individualCameraModels =     value("individualCameraModels",     false,              false).toBool();
  record.maxIterations =              value("maxIterations",              50,                 solver.maxIterations).toInt();
  record.maxTime =                    value("maxTime",                    3600,               solver.maxTime).toInt();
  record.funTolerance =               value("funTolerance",               1e-4,               solver.functionTolerance).toDouble();
  record.robustNormEnabled =          value("robustNormEnabled",          true,               false).toBool();
  // The job's 0.0 does no harm while its robust norm default is off. If storage holds
  // robustNormEnabled as true but no threshold, the job reads 0.0 and runOptimization refuses to
  // start.
  record.robustNormThreshold =        value("robustNormThreshold",        1.0,                0.0).toDouble();
  record.onlyDecreasingSteps =        value("onlyDecreasingSteps",        true,               solver.onlyDecreasingSteps).toBool();
  record.estimateCovariance =         value("estimateCovariance",         true,               true).toBool();
  record.estimateProjectionError =    value("estimateProjectionError",    false,              false).toBool();
  record.estimateTriangulationError = value("estimateTriangulationError", false,              false).toBool();
  // clang-format on
  return record;
}

// Nothing is synced here; QSettings objects of one process on the same storage see each other's
// values at once.
void writeOptimizationSettings(const OptimizationSettings& record, QSettings& settings) {
  auto set = [&settings](const char* key, const QVariant& value) {
    settings.setValue(QString("optimization/") + key, value);
  };
  set("initializationMethod", record.initializationMethod);
  // Choosing "Zhang" and later "None" leaves "None" as the method and "Zhang" as the default. The
  // record's own initializationMethodDefault is ignored on writing, so editing that field has no
  // effect on storage.
  if (record.initializationMethod != kNoInitializationText) {
    set("initializationMethodDefault", record.initializationMethod);
  }
  set("individualCameraModels", record.individualCameraModels);
  set("targetGeometry", record.targetGeometry);
  set("estimateProjectionError", record.estimateProjectionError);
  set("estimateTriangulationError", record.estimateTriangulationError);
  set("maxIterations", record.maxIterations);
  set("maxTime", record.maxTime);
  set("funTolerance", record.funTolerance);
  set("robustNormEnabled", record.robustNormEnabled);
  set("robustNormThreshold", record.robustNormThreshold);
  set("onlyDecreasingSteps", record.onlyDecreasingSteps);
  set("estimateCovariance", record.estimateCovariance);
}

// The threshold is copied unchecked; runOptimization tests it before calling this. The camera
// model and estimate flags have no counterpart here and are not passed on.
OptimizationOptions optimizationOptions(const OptimizationSettings& record) {
  OptimizationOptions options;
  options.targetGeometry = choiceOf(TargetGeometryNames, record.targetGeometry);
  options.maxIterations = record.maxIterations;
  options.maxTime = record.maxTime;
  options.functionTolerance = record.funTolerance;
  options.onlyDecreasingSteps = record.onlyDecreasingSteps;
  // With the robust norm off, a stored threshold such as 1.0 is ignored and both loss fields keep
  // the engine's defaults.
  if (record.robustNormEnabled) {
    options.lossFunction = kLossHuber;
    options.lossParameter = record.robustNormThreshold;
  }
  return options;
}

// "None" has a row of its own and gives -1. An unknown text does not: it falls back to the first
// row, so initialization runs rather than being skipped.
int initializationMethodOf(const OptimizationSettings& record) {
  return choiceOf(InitializationMethodNames, record.initializationMethod);
}
