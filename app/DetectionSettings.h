// The target description that feature detection runs with, and how it is
// kept in a settings store: the current record in the group
// "detectFeatures" of the per-user settings (where the detection job reads
// it), the user's presets in the array "detectFeatures/presets", and the
// built-in presets in the array "presets" of the read-only "presets.ini"
// beside the executable. Enumerations are stored by their name-table texts.
#pragma once

#include <cstdint>
#include <vector>

#include <QList>
#include <QMetaType>
#include <QString>

class QSettings;

struct DetectionSettings {
  int type = 0;                 // TargetTypeNames id
  int columns = 0;              // features per target row
  int rows = 0;                 // features per target column
  double featureSpacing = 0.0;  // metres
  int dictionary = 1;           // DictionaryNames id
  std::vector<int> startId{0};  // first marker or tag id of each target
  int subpixelMethod = 5;       // SubpixelMethodNames id
  bool perspectiveBiasCorrection = false;
  QString optionalSettings;  // "key=value" lines for the detection job
  bool userPreset = true;    // false for a built-in preset; never stored

  bool operator==(const DetectionSettings& other) const;
  bool operator!=(const DetectionSettings& other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(DetectionSettings)

// Registers the record under the name "DetectionSettings" (once).
void registerDetectionSettingsMetaType();

// The ids as stored and shown: "3, 20, 37"; the empty list gives "".
QString formatStartIds(const std::vector<int>& ids);

// Reads the nine record keys at the settings object's current group or array
// element. Missing keys and names without a match give the documented
// fallbacks; `userPreset` stays true.
DetectionSettings readDetectionSettings(QSettings& settings);

// Writes the nine record keys at the settings object's current position.
// Throws std::out_of_range for an enumerated id without a name; the keys
// before it stay written.
void writeDetectionSettings(const DetectionSettings& record, QSettings& settings);

// The current record as the detection job reads it from the group
// "detectFeatures": the type and the enumerations as their stored texts (the
// detectors recognise a type by their own rule, and the job reports one they
// do not know), the grid over the full unsigned range the limits check, the
// start ids as the job parses them ("0" when absent).
struct DetectionJobSettings {
  QString type;
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  double featureSpacing = 0.0;
  QString dictionary;
  QString subpixelMethod;
  bool perspectiveBiasCorrection = false;
  std::vector<int> startIds;
  QString optionalSettings;
};

DetectionJobSettings readDetectionJobSettings(const QSettings& settings);

struct DetectionPreset {
  QString title;
  DetectionSettings settings;
};

// The elements of the settings array `array` ("title" and the record keys),
// each marked with `userPreset`.
QList<DetectionPreset> readDetectionPresets(QSettings& settings, const QString& array,
                                            bool userPreset);

// Replaces the array "detectFeatures/presets" with the user presets among
// `presets`, in their order; built-in ones are skipped.
void writeUserPresets(QSettings& settings, const QList<DetectionPreset>& presets);

// Stores the current record and the title of the preset it was shown from
// in the group "detectFeatures".
void writeCurrentDetectionSettings(QSettings& settings, const DetectionSettings& record,
                                   const QString& presetTitle);

// "presets.ini" in the folder of the executable.
QString builtInPresetsPath();
