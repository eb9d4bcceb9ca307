/*
 * Moves the optimisation options between the widgets and the settings, and builds cameras from
 * what is stored. setCameras records the image sizes, which decide how many pages are shown and
 * how many cameras getCameras returns. getCameras reads no widget, so edits reach it only once
 * saveOptimizationSettings has run, which both buttons of the box trigger. The slots named
 * on_<object>_<signal> are connected by name in setupUi.
 */
#include "gui/optimize/OptimizeDialog.h"

#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QTabWidget>

#include "gui/optimize/CameraModelFactory.h"
#include "gui/optimize/CameraParameterPages.h"
#include "model/CameraModelBase.h"
#include "ui_OptimizeDialog.h"

using namespace libQuorvel;

namespace {

// The tolerance box shows per cent; the setting holds the fraction.
constexpr double kPercent = 100.0;

// Must name the model of CameraModelType::OpenCV, because storedModelName compares the two to
// detect an unknown name.
const char* const kDefaultModel = "OpenCV";

// The stored model of a camera's page. A name no model has (the settings
// file was edited by hand) falls back to the default model with a warning
// rather than ending the program.
QString storedModelName(const QSettings& settings, int pageId) {
  const QString name =
      settings.value(QString("optimization/cameraModel/%1").arg(pageId), kDefaultModel).toString();
  // An unknown name and the default both yield the OpenCV type, so only the name tells them apart:
  // "OpenCV" passes, while a misspelt "OpenCv" is reported and replaced.
  if (cameraModelTypeOrDefault(name.toStdString()) == CameraModelType::OpenCV &&
      name != kDefaultModel) {
    qWarning().noquote() << QString(
                                "Unknown camera model \"%1\" in the settings of camera %2; "
                                "using \"%3\" instead.")
                                .arg(name)
                                .arg(pageId)
                                .arg(kDefaultModel);
    return kDefaultModel;
  }
  return name;
}

// The stored states and start values of one page, applied to model.
void applyStoredParameters(QSettings& settings, const QString& group, CameraModelBase& model) {
  // Keys inside the loop are relative to this group. The matching endGroup is needed because
  // getCameras goes on using the same settings object with full paths.
  settings.beginGroup(group);
  for (const QString& parameter : settings.childGroups()) {
    const std::string name = parameter.toStdString();
    const ParameterState state = enumeratorOf(
        ParameterStateNames, settings.value(parameter + "/state").toString().toStdString());
    model.setParameterState(name, state);
    const QString valueKey = parameter + "/value";
    // A disabled parameter takes its state but not its stored value, and a parameter with no
    // stored value keeps the one the new model came with.
    if (state != ParameterState::Disabled && settings.contains(valueKey)) {
      model.setParameter(name, settings.value(valueKey).toDouble());
    }
  }
  settings.endGroup();
}

// The keys are full paths, so this must run with no settings group open. A component that is not
// stored reads as 0, which gives a camera without any stored pose zero rotation and translation.
RotoTranslation storedPose(const QSettings& settings, int cameraId) {
  const QString rotation = QString("optimization/rotation/%1/").arg(cameraId);
  const QString translation = QString("optimization/translation/%1/").arg(cameraId);
  auto value = [&settings](const QString& key) { return settings.value(key, 0.0).toDouble(); };
  RotoTranslation pose;
  pose.rotation = {value(rotation + "rx/value"), value(rotation + "ry/value"),
                   value(rotation + "rz/value")};
  pose.translation = {value(translation + "x/value"), value(translation + "y/value"),
                      value(translation + "z/value")};
  return pose;
}

}  // namespace

OptimizeDialog::OptimizeDialog(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::OptimizeDialog>()) {
  ui->setupUi(this);
  // The accept role makes the box emit accepted for this button, which leads to
  // on_buttonBox_accepted.
  ui->buttonBox->addButton(tr("Optimize"), QDialogButtonBox::AcceptRole);
  loadOptions();
  // Comes after loadOptions so that the threshold starts out matching the stored state of the
  // robust norm.
  ui->doubleSpinBoxRobustNormThreshold->setEnabled(ui->checkBoxRobustNorm->isChecked());
  // Also needs the options loaded, as the check box for individual models chooses between one page
  // and tabs. No image sizes are known yet; setCameras builds the pages again.
  rebuildIntrinsicsPages();
}

// Defined here because the header only declares Ui::OptimizeDialog, and unique_ptr needs the
// complete type to delete it.
OptimizeDialog::~OptimizeDialog() = default;

void OptimizeDialog::loadOptions() {
  const QSettings settings;
  // Reads the last method other than "None", so a run that started from existing values does not
  // make "None" the choice of the next dialog.
  ui->comboBoxInitializationMethod->setCurrentText(
      settings.value("optimization/initializationMethodDefault", "Vanishing Points").toString());
  ui->comboBoxTargetGeometry->setCurrentText(
      settings.value("optimization/targetGeometry", "Static").toString());
  ui->checkBoxIndividualCameraModels->setChecked(
      settings.value("optimization/individualCameraModels", false).toBool());
  ui->spinBoxMaxIterations->setValue(settings.value("optimization/maxIterations", 50).toInt());
  ui->spinBoxMaxTime->setValue(settings.value("optimization/maxTime", 3600).toInt());
  // The default fraction 1e-4 appears as 0.01 per cent; saving divides by the same factor.
  ui->doubleSpinBoxFunTolerance->setValue(
      settings.value("optimization/funTolerance", 1e-4).toDouble() * kPercent);
  ui->checkBoxRobustNorm->setChecked(
      settings.value("optimization/robustNormEnabled", true).toBool());
  ui->doubleSpinBoxRobustNormThreshold->setValue(
      settings.value("optimization/robustNormThreshold", 1.0).toDouble());
  ui->checkBoxOnlyDecreasingSteps->setChecked(
      settings.value("optimization/onlyDecreasingSteps", true).toBool());
  ui->checkBoxEstimateCovariance->setChecked(
      settings.value("optimization/estimateCovariance", true).toBool());
  // Called directly because setChecked emits toggled only when the state changes, so the slot may
  // not have run.
  updateEstimateOptions();
  ui->checkBoxEstimateProjectionError->setChecked(
      settings.value("optimization/estimateProjectionError", false).toBool());
  ui->checkBoxEstimateTriangulationError->setChecked(
      settings.value("optimization/estimateTriangulationError", false).toBool());
}

std::vector<Camera> OptimizeDialog::getCameras() {
  QSettings settings;
  const bool individual = settings.value("optimization/individualCameraModels", false).toBool();
  std::vector<Camera> cameras;
  cameras.reserve(imageSizes.size());
  for (int i = 0; i < static_cast<int>(imageSizes.size()); ++i) {
    // With a shared model every camera reads page 0, but keeps its own image size and pose: camera
    // 2 takes its parameters from "optimization/OpenCV/0" and its rotation from
    // "optimization/rotation/2/".
    const int pageId = individual ? i : 0;
    const QString name = storedModelName(settings, pageId);
    Camera camera;
    camera.model = createCameraModel(name.toStdString(), imageSizes[i]);
    // The model name is part of the group, so each model has its own stored parameters for a page.
    applyStoredParameters(settings, QString("optimization/%1/%2").arg(name).arg(pageId),
                          *camera.model);
    camera.transform = storedPose(settings, i);
    cameras.push_back(std::move(camera));
  }
  return cameras;
}

void OptimizeDialog::setCameras(std::vector<Camera> cameras, bool isInitialized) {
  // The sizes must be replaced first, since updateEstimateOptions and rebuildIntrinsicsPages below
  // work from them.
  imageSizes.clear();
  for (const Camera& camera : cameras) {
    // A camera without a model still gets an entry, which keeps the indices of imageSizes equal to
    // the camera numbers.
    imageSizes.push_back(camera.model ? camera.model->imageSize : ImageSize{});
  }
  const int n = static_cast<int>(imageSizes.size());
  ui->checkBoxIndividualCameraModels->setEnabled(n >= 2);
  updateEstimateOptions();
  // Initialised cameras can differ in model and values, so each needs a page of its own. This must
  // precede the rebuild, which reads the check box.
  if (n >= 2 && isInitialized) ui->checkBoxIndividualCameraModels->setChecked(true);
  rebuildIntrinsicsPages();
  ui->groupBoxExtrinsics->setVisible(n != 1);

  QTabWidget* poses = ui->tabWidgetExtrinsics;
  while (poses->count() > 0) {
    // removeTab only takes the page out of the widget without deleting it, so the page is deleted
    // by hand.
    QWidget* page = poses->widget(0);
    poses->removeTab(0);
    delete page;
  }
  for (int i = 1; i < n; ++i) poses->addTab(createExtrinsicsPage(i), tr("Camera %1").arg(i));

  if (!isInitialized) {
    avoidNoInitialization();
    return;
  }
  ui->comboBoxInitializationMethod->setCurrentText("None");
  // The search by object name finds the pages both inside and outside tabs. It relies on the
  // rebuild above having already destroyed the old pages.
  for (QWidget* page : ui->groupBoxIntrinsics->findChildren<QWidget*>("content")) {
    const int cameraId = page->property("cameraId").toInt();
    if (cameraId >= 0 && cameraId < n) loadCameraIntoPage(page, cameras[cameraId]);
  }
  // Camera 0 is the reference and has no pose page, so tab t belongs to camera t + 1.
  for (int t = 0; t < poses->count() && t + 1 < n; ++t) {
    auto* area = static_cast<QScrollArea*>(poses->widget(t));
    loadPoseIntoPage(area->widget(), cameras[t + 1].transform);
  }
}

void OptimizeDialog::avoidNoInitialization() {
  // "None" optimises from the values at hand, which a calibration that is
  // not initialised does not have: the run would only fail.
  if (ui->comboBoxInitializationMethod->currentText() != "None") return;
  ui->comboBoxInitializationMethod->setCurrentText(
      QSettings().value("optimization/initializationMethodDefault", "Vanishing Points").toString());
  // The box can still show "None" if the stored method is not among its entries or is "None"
  // itself; the first entry is then taken.
  if (ui->comboBoxInitializationMethod->currentText() == "None")
    ui->comboBoxInitializationMethod->setCurrentIndex(0);
}

void OptimizeDialog::on_buttonBox_accepted() { saveOptimizationSettings(); }

void OptimizeDialog::on_buttonBox_rejected() { saveOptimizationSettings(); }

// Listens to clicked rather than toggled, so setChecked in loadOptions and setCameras does not
// rebuild the pages; those callers do it themselves.
void OptimizeDialog::on_checkBoxIndividualCameraModels_clicked() { rebuildIntrinsicsPages(); }

void OptimizeDialog::on_checkBoxEstimateCovariance_toggled(bool) { updateEstimateOptions(); }

void OptimizeDialog::saveOptimizationSettings() {
  QSettings settings;
  const QString method = ui->comboBoxInitializationMethod->currentText();
  settings.setValue("optimization/initializationMethod", method);
  // The run gets "None" through the key above, while this key keeps the last real method for
  // loadOptions and avoidNoInitialization.
  if (method != "None") settings.setValue("optimization/initializationMethodDefault", method);
  settings.setValue("optimization/individualCameraModels",
                    ui->checkBoxIndividualCameraModels->isChecked());
  settings.setValue("optimization/targetGeometry", ui->comboBoxTargetGeometry->currentText());
  settings.setValue("optimization/estimateProjectionError",
                    ui->checkBoxEstimateProjectionError->isChecked());
  settings.setValue("optimization/estimateTriangulationError",
                    ui->checkBoxEstimateTriangulationError->isChecked());
  settings.setValue("optimization/maxIterations", ui->spinBoxMaxIterations->value());
  settings.setValue("optimization/maxTime", ui->spinBoxMaxTime->value());
  settings.setValue("optimization/funTolerance", ui->doubleSpinBoxFunTolerance->value() / kPercent);
  settings.setValue("optimization/robustNormEnabled", ui->checkBoxRobustNorm->isChecked());
  settings.setValue("optimization/robustNormThreshold",
                    ui->doubleSpinBoxRobustNormThreshold->value());
  settings.setValue("optimization/onlyDecreasingSteps",
                    ui->checkBoxOnlyDecreasingSteps->isChecked());
  settings.setValue("optimization/estimateCovariance", ui->checkBoxEstimateCovariance->isChecked());
  saveCameraPages(settings, ui->groupBoxIntrinsics, ui->groupBoxExtrinsics);
}

void OptimizeDialog::rebuildIntrinsicsPages() {
  QLayout* layout = ui->groupBoxIntrinsics->layout();
  // takeAt hands over the layout item, and deleting an item does not delete its widget, so both
  // are deleted. Deleting at once, not through deleteLater, keeps old pages out of later searches
  // by name.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const int count =
      ui->checkBoxIndividualCameraModels->isChecked() ? static_cast<int>(imageSizes.size()) : 1;
  // A single camera gets a plain page even when individual models are checked; its id 0 is also
  // the page that a shared model uses.
  if (count == 1) {
    layout->addWidget(createIntrinsicsPage(this, 0));
    return;
  }
  auto* tabs = new QTabWidget;
  for (int i = 0; i < count; ++i)
    tabs->addTab(createIntrinsicsPage(this, i), tr("Camera %1").arg(i));
  layout->addWidget(tabs);
}

// Changes only whether the boxes can be used: a disabled box keeps its check mark, and that mark
// is still saved. The triangulation error also needs at least two cameras, so this is called again
// whenever imageSizes changes.
void OptimizeDialog::updateEstimateOptions() {
  const bool covariance = ui->checkBoxEstimateCovariance->isChecked();
  ui->checkBoxEstimateProjectionError->setEnabled(covariance);
  ui->checkBoxEstimateTriangulationError->setEnabled(covariance && imageSizes.size() >= 2);
}
