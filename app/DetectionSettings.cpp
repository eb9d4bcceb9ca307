/*
 * Maps detection settings to and from QSettings keys. The pair readDetectionSettings and
 * writeDetectionSettings works on bare key names, so whoever calls them must first place the
 * settings object in the right group or array element; the preset functions and
 * writeCurrentDetectionSettings do that and leave the group or array afterwards.
 * readDetectionJobSettings instead spells out the whole path and reads what
 * writeCurrentDetectionSettings stored.
 */
#include "app/DetectionSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStringList>

#include "app/Worker.h"
#include "model/NameTables.h"

using namespace libQuorvel;

namespace {

// A value written by hand into an INI file without quotes and holding a
// comma comes back as a string list, whose toString() is empty; join it
// again the way the settings store writes lists.
QString textOf(const QVariant& value) {
  // The spacing is normalised on the way: an unquoted 3,20 arrives as two strings and leaves as
  // "3, 20".
  if (value.metaType().id() == QMetaType::QStringList) return value.toStringList().join(", ");
  return value.toString();
}

template <typename Enum>
int idOfName(const std::map<Enum, std::string>& table, const QVariant& value) {
  // An absent key is an invalid QVariant, so the lookup is then made with the empty text.
  return static_cast<int>(enumeratorOf(table, textOf(value).toStdString()));
}

template <typename Enum>
QString nameOfId(const std::map<Enum, std::string>& table, int id) {
  return QString::fromStdString(nameOf(table, static_cast<Enum>(id)));
}

}  // namespace

// The comparison includes userPreset, so a built-in preset and a user preset with otherwise equal
// fields are unequal.
bool DetectionSettings::operator==(const DetectionSettings& other) const {
  return type == other.type && columns == other.columns && rows == other.rows &&
         featureSpacing == other.featureSpacing && dictionary == other.dictionary &&
         startId == other.startId && subpixelMethod == other.subpixelMethod &&
         perspectiveBiasCorrection == other.perspectiveBiasCorrection &&
         optionalSettings == other.optionalSettings && userPreset == other.userPreset;
}

void registerDetectionSettingsMetaType() {
  static const int id = qRegisterMetaType<DetectionSettings>("DetectionSettings");
  (void)id;
}

QString formatStartIds(const std::vector<int>& ids) {
  QStringList parts;
  for (int id : ids) parts << QString::number(id);
  return parts.join(", ");
}

DetectionJobSettings readDetectionJobSettings(const QSettings& settings) {
  const auto value = [&settings](const char* key, const QVariant& fallback = {}) {
    // beginGroup is not const, hence the prefix in each key; a group already open on the object
    // would be put in front of it.
    return settings.value(QStringLiteral("detectFeatures/") + key, fallback);
  };
  DetectionJobSettings record;
  record.type = value("type").toString();
  // Absent or non-numeric text becomes 0 here.
  record.columns = value("columns").toULongLong();
  record.rows = value("rows").toULongLong();
  record.featureSpacing = value("featureSpacing").toDouble();
  record.dictionary = value("dictionary").toString();
  record.subpixelMethod = value("subpixelMethod").toString();
  record.perspectiveBiasCorrection = value("perspectiveBiasCorrection", false).toBool();
  record.startIds = parseStartIds(value("startId", "0").toString());
  record.optionalSettings = value("optionalSettings").toString();
  return record;
}

DetectionSettings readDetectionSettings(QSettings& settings) {
  DetectionSettings record;
  record.type = idOfName(TargetTypeNames, settings.value("type"));
  record.columns = settings.value("columns").toInt();
  record.rows = settings.value("rows").toInt();
  record.featureSpacing = settings.value("featureSpacing").toDouble();
  // The lookup result replaces the struct's initial 1 even when the key is absent.
  record.dictionary = idOfName(DictionaryNames, settings.value("dictionary"));
  // An absent key keeps the initial {0}, while a stored empty text still goes to the parser.
  if (settings.contains("startId")) {
    record.startId = parseStartIds(textOf(settings.value("startId")));
  }
  record.subpixelMethod = idOfName(SubpixelMethodNames, settings.value("subpixelMethod"));
  record.perspectiveBiasCorrection = settings.value("perspectiveBiasCorrection", false).toBool();
  record.optionalSettings = textOf(settings.value("optionalSettings"));
  return record;
}

void writeDetectionSettings(const DetectionSettings& record, QSettings& settings) {
  settings.setValue("type", nameOfId(TargetTypeNames, record.type));
  settings.setValue("columns", record.columns);
  settings.setValue("rows", record.rows);
  settings.setValue("featureSpacing", record.featureSpacing);
  settings.setValue("dictionary", nameOfId(DictionaryNames, record.dictionary));
  // Stored as one string: an INI file quotes it because of the commas, so it is read back whole
  // and not as a list.
  settings.setValue("startId", formatStartIds(record.startId));
  settings.setValue("subpixelMethod", nameOfId(SubpixelMethodNames, record.subpixelMethod));
  settings.setValue("perspectiveBiasCorrection", record.perspectiveBiasCorrection);
  settings.setValue("optionalSettings", record.optionalSettings);
}

QList<DetectionPreset> readDetectionPresets(QSettings& settings, const QString& array,
                                            bool userPreset) {
  QList<DetectionPreset> presets;
  const int size = settings.beginReadArray(array);
  for (int i = 0; i < size; ++i) {
    // Indices count from 0 but stored elements from 1, so i = 0 reads "title" from element 1 of
    // the array.
    settings.setArrayIndex(i);
    DetectionPreset preset{textOf(settings.value("title")), readDetectionSettings(settings)};
    // The flag is not among the stored keys, so the array a preset came from decides it.
    preset.settings.userPreset = userPreset;
    presets.push_back(preset);
  }
  settings.endArray();
  return presets;
}

void writeUserPresets(QSettings& settings, const QList<DetectionPreset>& presets) {
  settings.beginWriteArray("detectFeatures/presets");
  // Before the first setArrayIndex the empty key means the whole array. Without this, going from
  // three presets to one would leave the keys of elements 2 and 3 behind.
  settings.remove("");
  int index = 0;
  for (const DetectionPreset& preset : presets) {
    if (!preset.settings.userPreset) continue;
    // The index advances only for stored presets, so the elements stay contiguous: built-in, user,
    // user gives indices 0 and 1. endArray derives the array size from the highest index used.
    settings.setArrayIndex(index++);
    settings.setValue("title", preset.title);
    writeDetectionSettings(preset.settings, settings);
  }
  settings.endArray();
}

void writeCurrentDetectionSettings(QSettings& settings, const DetectionSettings& record,
                                   const QString& presetTitle) {
  settings.beginGroup("detectFeatures");
  // Only the record's own keys are overwritten, so the array "presets" in the same group survives.
  writeDetectionSettings(record, settings);
  settings.setValue("preset", presetTitle);
  settings.endGroup();
}

QString builtInPresetsPath() {
  // Needs a living QCoreApplication, which supplies the folder.
  return QDir(QCoreApplication::applicationDirPath()).filePath("presets.ini");
}
