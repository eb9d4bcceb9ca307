// "Detect Features": edits the target description through type-dependent
// widgets and keeps the named presets, the user's own and the built-in ones.
// Accepting stores the user presets and the shown record in the settings,
// where the detection job reads it; the caller learns only the result.
#pragma once

#include <memory>

#include <QDialog>

#include "app/DetectionSettings.h"

namespace Ui {
class DetectFeaturesDialog;
}
class QButtonGroup;
class IntOrCommaValidator;

class DialogDetectFeatures : public QDialog {
  Q_OBJECT

 public:
  explicit DialogDetectFeatures(QWidget* parent = nullptr);
  ~DialogDetectFeatures() override;

 public slots:
  void storeToPreset();
  void on_buttonBox_accepted();
  void buttonGroupTargetTypeChanged(int id);
  void on_comboBoxMethod_currentTextChanged(const QString& text);
  void on_comboBoxPresets_currentIndexChanged(int index);
  void on_pushButtonNewPreset_clicked();
  void on_pushButtonDelete_clicked();
  void on_DetectFeaturesDialog_finished(int result);
  void on_spinBoxColumns_valueChanged(int value);
  void on_spinBoxRows_valueChanged(int value);
  void on_spinBoxCheckerColumns_valueChanged(int value);
  void on_spinBoxCheckerRows_valueChanged(int value);

 private:
  void updateTypeWidgets();
  DetectionSettings readWidgets() const;
  void showRecord(const DetectionSettings& record);
  // The type name of the checked radio button; empty when none is checked.
  QString checkedTypeName() const;
  void appendPresets(const QList<DetectionPreset>& presets);

  std::unique_ptr<Ui::DetectFeaturesDialog> ui;
  QButtonGroup* targetTypes;
  IntOrCommaValidator* startIdValidator;
};
