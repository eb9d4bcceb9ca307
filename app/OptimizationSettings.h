// The solver options of the Optimize Camera(s) dialog and how they are kept:
// the keys of the settings group "optimization" that the dialog writes and
// the optimisation and statistics jobs read, the defaults each side falls
// back to for an absent key, and the conversion to the engine's
// OptimizationOptions. The per-camera keys (model, parameter states and
// values, start poses) belong to the dialog's camera pages.
//
// The dialog and the jobs fall back to different defaults: the dialog offers
// what a first calibration should use, while a job run without the dialog
// (nothing stored yet) solves as the engine would by itself. Both tables
// stand side by side in readOptimizationSettings.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

#include "engine/Optimization.h"

class QSettings;

// The initialisation choices, as the settings hold them, in the order of the
// dialog's combo box, each with the engine's method index (Initialization.h);
// "None" runs no initialisation (kNoInitialization). A text without a row
// reads as the first row, "Vanishing Points".
inline constexpr int kNoInitialization = -1;
inline constexpr const char* kNoInitializationText = "None";
extern const std::vector<std::pair<std::string, int>> InitializationMethodNames;

// The target geometries, in the order of the dialog's combo box, each with
// its OptimizationOptions::targetGeometry value. A text without a row reads
// as the first row, "Static".
extern const std::vector<std::pair<std::string, int>> TargetGeometryNames;

// The value of text in table: exact, case-sensitive comparison; the first
// row's value for a text that matches no row.
int choiceOf(const std::vector<std::pair<std::string, int>>& table, const QString& text);
// The texts of table in its order, as combo-box items.
QStringList choiceTexts(const std::vector<std::pair<std::string, int>>& table);

// Which default table an absent key falls back to.
enum class OptimizationDefaults {
  Dialog,  // the Optimize Camera(s) dialog and its getCameras
  Job,     // the optimisation and statistics jobs of the worker
};

// One field per key "optimization/<field name>". The defaults are given as
// dialog / job; a record made without reading holds zeros and empty texts.
struct OptimizationSettings {
  // The chosen method's text (InitializationMethodNames). Not read by the
  // dialog; "Vanishing Points" for the job.
  QString initializationMethod;
  // The last method chosen other than "None", which the dialog opens with.
  // "Vanishing Points" / not read. Written only together with a method other
  // than "None", and then as that method.
  QString initializationMethodDefault;
  // Text of TargetGeometryNames. "Static" / "Static".
  QString targetGeometry;
  // One model per camera instead of one for all. false / not read.
  bool individualCameraModels = false;
  // Solver iteration limit; the job's progress percentage is taken of it.
  // 50 / 50, the solver's own.
  int maxIterations = 0;
  // Solver time limit, whole seconds. 3600 / 3600, the solver's own.
  int maxTime = 0;
  // Relative function tolerance, a fraction (the dialog shows per cent).
  // 1e-4 / 0.0, the solver's own.
  double funTolerance = 0.0;
  // Huber loss on the reprojection terms. true / false.
  bool robustNormEnabled = false;
  // Huber threshold, pixels; the job refuses a run with the loss on and a
  // threshold of zero or less. 1.0 / 0.0.
  double robustNormThreshold = 0.0;
  // Accept only cost-decreasing steps. true / false, the solver's own.
  bool onlyDecreasingSteps = false;
  // Statistics stages after a solve: the parameter covariance, and from it
  // the projection and the triangulation error. true / true, false / false
  // and false / false.
  bool estimateCovariance = false;
  bool estimateProjectionError = false;
  bool estimateTriangulationError = false;
};

// Reads every key of the record; absent keys take the defaults of `defaults`.
OptimizationSettings readOptimizationSettings(const QSettings& settings,
                                              OptimizationDefaults defaults);

// Writes every key of the record, initializationMethodDefault only as
// described at the field.
void writeOptimizationSettings(const OptimizationSettings& record, QSettings& settings);

// The engine's options for a run with these settings: the solver's own values
// for what the record does not hold, the Huber loss with the record's
// threshold when the robust norm is enabled.
libQuorvel::OptimizationOptions optimizationOptions(const OptimizationSettings& record);

// The engine's method index of the record's initialisation text, or
// kNoInitialization for "None".
int initializationMethodOf(const OptimizationSettings& record);
