/*
 * Edits a DetectionSettings record through widgets and keeps one such record as item data in each
 * preset entry of a combo box. Choosing an entry runs showRecord, which fills the widgets; a
 * user's edit runs storeToPreset, which reads them all back into the current entry. The target
 * type decides which widgets apply and which methods are listed, so it is set before the method in
 * both directions. Nothing reaches QSettings until the dialog finishes accepted, when the entries
 * and the current record are written together.
 */
#include "gui/dialogs/DialogDetectFeatures.h"

#include <QButtonGroup>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>

#include "gui/dialogs/IntOrCommaValidator.h"
#include "model/NameTables.h"
#include "ui_DialogDetectFeatures.h"

using namespace libQuorvel;

namespace {

// The separator and an index of -1 both give an invalid QVariant, whose meta type never matches,
// so this one test covers both.
bool holdsRecord(const QVariant& data) {
  return data.metaType() == QMetaType::fromType<DetectionSettings>();
}

}  // namespace

DialogDetectFeatures::DialogDetectFeatures(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::DetectFeaturesDialog>()) {
  registerDetectionSettingsMetaType();
  // setupUi also connects the slots named on_object_signal by their names, so renaming a widget or
  // such a slot loses the connection without a compile error.
  ui->setupUi(this);
  ui->buttonBox->addButton(tr("Detect Features"), QDialogButtonBox::AcceptRole);

  targetTypes = new QButtonGroup(this);
  targetTypes->setExclusive(true);
  connect(targetTypes, &QButtonGroup::idClicked, this,
          &DialogDetectFeatures::buttonGroupTargetTypeChanged);
  // Slots run in the order they were connected: the method list is rebuilt for the new type first,
  // and only then read into the preset. Swapped, the preset would keep a method of the previous
  // type.
  connect(targetTypes, &QButtonGroup::idClicked, this, &DialogDetectFeatures::storeToPreset);
  // editingFinished, activated, textEdited and clicked come from the user, not from setValue,
  // setCurrentIndex, setText or setChecked, so showRecord can fill these widgets one by one
  // without storing a half-filled record.
  for (QSpinBox* box :
       {ui->spinBoxRows, ui->spinBoxColumns, ui->spinBoxCheckerRows, ui->spinBoxCheckerColumns}) {
    connect(box, &QSpinBox::editingFinished, this, &DialogDetectFeatures::storeToPreset);
  }
  connect(ui->doubleSpinBoxSpacing, &QDoubleSpinBox::editingFinished, this,
          &DialogDetectFeatures::storeToPreset);
  connect(ui->comboBoxDictionary, &QComboBox::activated, this,
          &DialogDetectFeatures::storeToPreset);
  connect(ui->comboBoxMethod, &QComboBox::activated, this, &DialogDetectFeatures::storeToPreset);
  connect(ui->lineEditStartid, &QLineEdit::textEdited, this, &DialogDetectFeatures::storeToPreset);
  connect(ui->checkBoxPerspectiveBiasCorrection, &QCheckBox::clicked, this,
          &DialogDetectFeatures::storeToPreset);
  connect(ui->plainTextEditOptionalSettings, &QPlainTextEdit::textChanged, this,
          &DialogDetectFeatures::storeToPreset);

  for (const auto& [type, name] : TargetTypeNames) {
    const QString text = QString::fromStdString(name);
    auto* button = new QRadioButton(text, ui->groupBoxTargetType);
    // showRecord finds the button again by this object name, so both places must build it alike.
    button->setObjectName("radioButton" + text);
    // The group's own ids are assigned automatically and say nothing about the type; readWidgets
    // takes the type from this property.
    button->setProperty("targetType", static_cast<int>(type));
    targetTypes->addButton(button);
    ui->verticalLayout->addWidget(button);
  }
  for (const auto& [dictionary, name] : DictionaryNames) {
    ui->comboBoxDictionary->addItem(QString::fromStdString(name), static_cast<int>(dictionary));
  }
  startIdValidator = new IntOrCommaValidator(this);
  ui->lineEditStartid->setValidator(startIdValidator);

  // The first entry inserted is shown at once, so the widgets above must
  // exist before any preset arrives.
  QSettings settings;
  appendPresets(readDetectionPresets(settings, "detectFeatures/presets", true));
  ui->comboBoxPresets->insertSeparator(ui->comboBoxPresets->count());
  QSettings builtIn(builtInPresetsPath(), QSettings::IniFormat);
  appendPresets(readDetectionPresets(builtIn, "presets", false));

  if (settings.contains("detectFeatures/preset")) {
    // findText returns the first match. User presets are inserted before the built-in ones, so a
    // user preset wins over a built-in one of the same title.
    const int remembered =
        ui->comboBoxPresets->findText(settings.value("detectFeatures/preset").toString());
    if (remembered >= 0) ui->comboBoxPresets->setCurrentIndex(remembered);
  }
  // With no preset current (the separator, when the remembered title names
  // no entry) the dialog shows the description the last run used, not a
  // new record's values the user never chose.
  if (!holdsRecord(ui->comboBoxPresets->currentData()) &&
      settings.contains("detectFeatures/type")) {
    settings.beginGroup("detectFeatures");
    // The textChanged this fires ends in storeToPreset, which returns early because the current
    // entry holds no record; no preset is overwritten.
    showRecord(readDetectionSettings(settings));
    settings.endGroup();
  }
}

// Defined here, where the included ui header makes the form class complete, as the unique_ptr
// needs to delete it.
DialogDetectFeatures::~DialogDetectFeatures() = default;

void DialogDetectFeatures::appendPresets(const QList<DetectionPreset>& presets) {
  for (const DetectionPreset& preset : presets) {
    ui->comboBoxPresets->addItem(preset.title, QVariant::fromValue(preset.settings));
  }
}

// Only entries that already hold a record take edits: the separator between
// user and built-in presets must never turn into a preset of its own.
void DialogDetectFeatures::storeToPreset() {
  const int index = ui->comboBoxPresets->currentIndex();
  if (index < 0 || !holdsRecord(ui->comboBoxPresets->itemData(index))) return;
  // Replaces the whole record, for built-in entries too; readWidgets carries the entry's
  // userPreset flag over, so an edited built-in preset does not become a user preset.
  ui->comboBoxPresets->setItemData(index, QVariant::fromValue(readWidgets()));
}

// The record and the presets are stored when the dialog finishes accepted
// (on_DetectFeaturesDialog_finished); the slot stays part of the dialog's
// interface with nothing of its own to do.
void DialogDetectFeatures::on_buttonBox_accepted() {}

void DialogDetectFeatures::buttonGroupTargetTypeChanged(int) { updateTypeWidgets(); }

void DialogDetectFeatures::on_comboBoxMethod_currentTextChanged(const QString& text) {
  // Bias correction applies to circle targets only; for other types updateTypeWidgets has disabled
  // it and a method change must not enable it again.
  if (!checkedTypeName().contains("Circles")) return;
  // Compares displayed text, so this string and the list entry must go through the same
  // translation.
  const bool enabled = text != tr("None");
  ui->labelPerspectiveBiasCorrection->setEnabled(enabled);
  ui->checkBoxPerspectiveBiasCorrection->setEnabled(enabled);
}

void DialogDetectFeatures::on_comboBoxPresets_currentIndexChanged(int index) {
  const QVariant item = ui->comboBoxPresets->itemData(index);
  const bool isPreset = holdsRecord(item);
  // A copy, because showRecord makes storeToPreset overwrite the item data while the record is
  // still in use.
  const DetectionSettings record = isPreset ? item.value<DetectionSettings>() : DetectionSettings{};
  showRecord(record);
  ui->pushButtonDelete->setEnabled(isPreset && record.userPreset);
}

void DialogDetectFeatures::on_pushButtonNewPreset_clicked() {
  bool ok = false;
  const QString title = QInputDialog::getText(this, tr("New preset"), tr("Preset name"),
                                              QLineEdit::Normal, QString(), &ok);
  if (!ok) return;
  // Read before inserting: a new row 0 shifts the current entry, whose index change shows that
  // entry's record again and would replace what the user had entered.
  DetectionSettings record = readWidgets();
  // readWidgets copies the flag of the current entry, which is false for a built-in preset; the
  // new one must be deletable.
  record.userPreset = true;
  ui->comboBoxPresets->insertItem(0, title, QVariant::fromValue(record));
  ui->comboBoxPresets->setCurrentIndex(0);
}

void DialogDetectFeatures::on_pushButtonDelete_clicked() {
  const int index = ui->comboBoxPresets->currentIndex();
  if (index < 0 || !holdsRecord(ui->comboBoxPresets->itemData(index))) return;
  const auto answer = QMessageBox::warning(
      this, tr("Delete preset"), tr("Are you sure you want to delete the current preset?"),
      QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
  // Removes the entry from the list only. If the dialog is then rejected, the stored preset
  // remains.
  if (answer == QMessageBox::Ok) ui->comboBoxPresets->removeItem(index);
}

void DialogDetectFeatures::on_DetectFeaturesDialog_finished(int result) {
  // Also runs on rejection, where edits held in the item data are simply dropped.
  if (result != QDialog::Accepted) return;
  QList<DetectionPreset> presets;
  for (int i = 0; i < ui->comboBoxPresets->count(); ++i) {
    const QVariant item = ui->comboBoxPresets->itemData(i);
    if (holdsRecord(item)) {
      presets.push_back({ui->comboBoxPresets->itemText(i), item.value<DetectionSettings>()});
    }
  }
  QSettings settings;
  writeUserPresets(settings, presets);
  writeCurrentDetectionSettings(settings, readWidgets(), ui->comboBoxPresets->currentText());
}

void DialogDetectFeatures::on_spinBoxColumns_valueChanged(int value) {
  // The feature and checker counts follow each other: 8 columns set 9 checker columns, whose
  // handler sets 8 again. That is no change, so no further signal is sent and the loop ends.
  ui->spinBoxCheckerColumns->setValue(value + 1);
}

void DialogDetectFeatures::on_spinBoxRows_valueChanged(int value) {
  ui->spinBoxCheckerRows->setValue(value + 1);
}

void DialogDetectFeatures::on_spinBoxCheckerColumns_valueChanged(int value) {
  ui->spinBoxColumns->setValue(value - 1);
}

void DialogDetectFeatures::on_spinBoxCheckerRows_valueChanged(int value) {
  ui->spinBoxRows->setValue(value - 1);
}

QString DialogDetectFeatures::checkedTypeName() const {
  const QAbstractButton* checked = targetTypes->checkedButton();
  return checked ? checked->text() : QString();
}

// Enables and shows everything first, then takes away what the type lacks, so the result does not
// depend on the type shown before. Types are told apart by their names in TargetTypeNames;
// changing a name there changes the choices here.
void DialogDetectFeatures::updateTypeWidgets() {
  ui->widgetFeatureCount->setVisible(true);
  ui->widgetCheckerCount->setVisible(true);
  for (QWidget* widget :
       {static_cast<QWidget*>(ui->labelFeatureCount), static_cast<QWidget*>(ui->labelSpacing),
        static_cast<QWidget*>(ui->doubleSpinBoxSpacing), static_cast<QWidget*>(ui->labelDictionary),
        static_cast<QWidget*>(ui->comboBoxDictionary), static_cast<QWidget*>(ui->labelStartid),
        static_cast<QWidget*>(ui->lineEditStartid), static_cast<QWidget*>(ui->labelMethod),
        static_cast<QWidget*>(ui->comboBoxMethod),
        static_cast<QWidget*>(ui->labelPerspectiveBiasCorrection),
        static_cast<QWidget*>(ui->checkBoxPerspectiveBiasCorrection)}) {
    widget->setEnabled(true);
  }
  if (!targetTypes->checkedButton()) return;

  const QString type = checkedTypeName();
  const bool checkerboard = type.contains("Checkerboard");
  const bool circles = type.contains("Circles");
  const bool charuco = type.contains("ChAruCo");
  if (type == "AruCo Targets" || type == "AruCo Markers") ui->widgetFeatureCount->setVisible(false);
  if (checkerboard || circles || type == "Kalibr") {
    ui->labelDictionary->setEnabled(false);
    ui->comboBoxDictionary->setEnabled(false);
  }
  if (!checkerboard && !charuco) ui->widgetCheckerCount->setVisible(false);
  if (!charuco && !type.contains("Kalibr")) {
    ui->labelStartid->setEnabled(false);
    ui->lineEditStartid->setEnabled(false);
  }

  // Refilling drops the chosen method and ends on the first entry. For circles the text changes
  // also run on_comboBoxMethod_currentTextChanged, which enables bias correction.
  ui->comboBoxMethod->clear();
  if (circles) {
    ui->comboBoxMethod->addItem(tr("Ellipse fit"), static_cast<int>(SubpixelMethod::EllipseFit));
    ui->comboBoxMethod->addItem(tr("None"), static_cast<int>(SubpixelMethod::None));
  } else {
    ui->comboBoxMethod->addItem(tr("Polynomial fit"), static_cast<int>(SubpixelMethod::Polynomial));
    ui->comboBoxMethod->addItem(tr("Homography symmetry"),
                                static_cast<int>(SubpixelMethod::HomographySymmetry));
    ui->comboBoxMethod->addItem(tr("Förstner operator"),
                                static_cast<int>(SubpixelMethod::ForstnerOperator));
    ui->comboBoxMethod->addItem(tr("Edge crossing"),
                                static_cast<int>(SubpixelMethod::EdgeCrossing));
    ui->comboBoxMethod->addItem(tr("None"), static_cast<int>(SubpixelMethod::None));
    ui->labelPerspectiveBiasCorrection->setEnabled(false);
    ui->checkBoxPerspectiveBiasCorrection->setEnabled(false);
  }
  ui->comboBoxMethod->setCurrentIndex(0);
}

DetectionSettings DialogDetectFeatures::readWidgets() const {
  DetectionSettings record;
  const QAbstractButton* checked = targetTypes->checkedButton();
  record.type = checked ? checked->property("targetType").toInt() : 0;
  record.columns = ui->spinBoxColumns->value();
  record.rows = ui->spinBoxRows->value();
  // The box shows a thousand times the record's value: 25 is stored as 0.025, and showRecord
  // multiplies it back.
  record.featureSpacing = ui->doubleSpinBoxSpacing->value() / 1000.0;
  record.dictionary = ui->comboBoxDictionary->currentData().toInt();
  record.subpixelMethod = ui->comboBoxMethod->currentData().toInt();
  record.startId.clear();
  // Empty parts and parts that are no int are skipped: "0,,12," gives 0 and 12.
  for (const QString& part : ui->lineEditStartid->text().split(',', Qt::SkipEmptyParts)) {
    bool ok = false;
    const int id = part.toInt(&ok, 10);
    if (ok) record.startId.push_back(id);
  }
  record.perspectiveBiasCorrection = ui->checkBoxPerspectiveBiasCorrection->isChecked();
  record.optionalSettings = ui->plainTextEditOptionalSettings->toPlainText();
  const QVariant current = ui->comboBoxPresets->currentData();
  // With no preset current the record counts as a user preset.
  record.userPreset = holdsRecord(current) ? current.value<DetectionSettings>().userPreset : true;
  return record;
}

// The order matters: updateTypeWidgets rebuilds the method list, so the type precedes the method,
// and the optional text comes last because its signal stores all widgets.
void DialogDetectFeatures::showRecord(const DetectionSettings& record) {
  const auto name = TargetTypeNames.find(static_cast<TargetType>(record.type));
  if (name != TargetTypeNames.end()) {
    auto* button = findChild<QRadioButton*>("radioButton" + QString::fromStdString(name->second));
    if (button) {
      button->setChecked(true);
      // setChecked does not emit idClicked, so the update must be called here.
      updateTypeWidgets();
    }
  }
  ui->spinBoxColumns->setValue(record.columns);
  ui->spinBoxRows->setValue(record.rows);
  ui->doubleSpinBoxSpacing->setValue(record.featureSpacing * 1000.0);
  ui->checkBoxPerspectiveBiasCorrection->setChecked(record.perspectiveBiasCorrection);
  // findData gives -1 for a value not listed, which leaves nothing selected; readWidgets then
  // reads 0.
  ui->comboBoxDictionary->setCurrentIndex(ui->comboBoxDictionary->findData(record.dictionary));
  ui->lineEditStartid->setText(formatStartIds(record.startId));
  ui->comboBoxMethod->setCurrentIndex(ui->comboBoxMethod->findData(record.subpixelMethod));
  ui->checkBoxPerspectiveBiasCorrection->setChecked(record.perspectiveBiasCorrection);
  // Fires textChanged, which stores the shown record back into its entry.
  ui->plainTextEditOptionalSettings->setPlainText(record.optionalSettings);
}
