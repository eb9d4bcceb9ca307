/*
 * Builds the intrinsics and extrinsics pages of a camera and moves parameter values between their
 * rows, camera models, poses and the settings. A row is a plain widget that carries its name,
 * group and camera number as dynamic properties, and its parts are found again by object name, so
 * the widgets hold the whole state. Choosing a model replaces the intrinsics rows with those the
 * model describes; loading a camera first selects its model and then fills the resulting rows.
 * Saving walks the rows of both page groups and derives the settings keys from their properties.
 */
#include "gui/optimize/CameraParameterPages.h"

#include <algorithm>
#include <optional>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

#include "gui/optimize/CameraModelFactory.h"
#include "gui/optimize/DoubleOrNothingValidator.h"
#include "gui/optimize/IntrinsicsImport.h"
#include "model/CameraModelBase.h"

using namespace libQuorvel;

namespace {

constexpr int kNameWidth = 90;
constexpr int kRowHeight = 25;
constexpr int kValueWidth = 160;
constexpr int kModelBoxWidth = 200;
constexpr int kButtonWidth = 60;
constexpr int kSectionSpacing = 30;

// Every parameter row has this object name, and rowsBelow relies on it to find them.
const char* const kRowName = "widgetParameter";
const char* const kRequired = "required";

// Free functions have no class context for translation, so the texts are looked up under
// "OptimizeDialog".
QString tr(const char* text) { return QCoreApplication::translate("OptimizeDialog", text); }

QString yesNo(bool flag) { return flag ? QStringLiteral("yes") : QStringLiteral("no"); }

// The three widgets of a parameter row.
struct RowParts {
  QCheckBox* enabled = nullptr;
  QLineEdit* value = nullptr;
  QCheckBox* fixed = nullptr;
};

// Finds the parts by the object names given in createParameterRow; renaming one there without
// changing it here would yield a null pointer.
RowParts partsOf(const QWidget* row) {
  return {row->findChild<QCheckBox*>("checkBoxEnabled", Qt::FindDirectChildrenOnly),
          row->findChild<QLineEdit*>("valueLineEdit", Qt::FindDirectChildrenOnly),
          row->findChild<QCheckBox*>("checkBoxFixed", Qt::FindDirectChildrenOnly)};
}

// Rows come back in the order they were added to their parent, which loadPoseIntoPage depends on.
QList<QWidget*> rowsBelow(const QWidget* parent) {
  return parent->findChildren<QWidget*>(kRowName);
}

// Shows the value and fixed widgets of an optional row while it is enabled. A required row cannot
// be switched off: unchecking it checks it again, which re-enters this function once with checked
// true and returns at the first test.
void reactToEnabled(QWidget* row, const RowParts& parts, bool checked) {
  if (row->property(kRequired).toBool()) {
    if (!checked) parts.enabled->setChecked(true);
    return;
  }
  parts.enabled->setStyleSheet(checked ? "color: black;" : "color: gray;");
  parts.value->setVisible(checked);
  parts.fixed->setVisible(checked);
}

// The placeholder shows while the field is empty and tells whether a missing value belongs to a
// fixed or a free parameter.
void reactToFixed(const RowParts& parts, bool checked) {
  parts.value->setPlaceholderText(checked ? tr("fixed") : tr("initial"));
}

// Sets a box without its signal, then runs its reaction once, so a state
// that does not change still takes effect.
void setEnabledState(QWidget* row, const RowParts& parts, bool checked) {
  {
    const QSignalBlocker blocker(parts.enabled);
    parts.enabled->setChecked(checked);
  }
  // For a required row set to false, this call checks the box again, so loading a disabled state
  // cannot switch it off.
  reactToEnabled(row, parts, parts.enabled->isChecked());
}

void setFixedState(const RowParts& parts, bool checked) {
  {
    const QSignalBlocker blocker(parts.fixed);
    parts.fixed->setChecked(checked);
  }
  reactToFixed(parts, checked);
}

QWidget* rowsContainerOf(const QWidget* pageContent) {
  return pageContent->findChild<QWidget*>("widgetParameters");
}

// The content must already have its layout when it is handed over, so the pages call this last.
// The area takes ownership of the content; the area itself has no parent yet and belongs to the
// caller.
QScrollArea* wrapInScrollArea(QWidget* content) {
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setWidget(content);
  return area;
}

// Writing and reading a field share this locale, so a value shown as "0,5" under a decimal-comma
// locale is read back as 0.5. Group separators are left out of written numbers: 1234.5 does not
// become "1,234.5".
QLocale displayLocale(const QLineEdit* field) {
  QLocale locale = field->validator() ? field->validator()->locale() : QLocale();
  locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
  return locale;
}

// Pose rows are required and enabled, and their fixed box is greyed out, as the three flags say.
void addPoseRows(QVBoxLayout* layout, const char* groupName,
                 std::initializer_list<const char*> names, int cameraId) {
  for (const char* name : names) {
    layout->addWidget(createParameterRow(name, groupName, cameraId, false, true, true));
  }
}

}  // namespace

// Writes the fewest digits that still read back as the same double, so 0.1 appears as "0.1" and
// not with a tail of rounding digits.
void setFieldValue(QLineEdit* field, double value) {
  field->setText(displayLocale(field).toString(value, 'g', QLocale::FloatingPointShortest));
}

// Empty or unreadable text counts as 0.0. A caller that must tell "no value" from zero has to look
// at the text itself, as saveCameraPages does.
double fieldValue(const QLineEdit* field) {
  bool ok = false;
  const double value = displayLocale(field).toDouble(field->text(), &ok);
  return ok ? value : 0.0;
}

// Returns a row without a parent; adding it to a layout gives it one. The properties set here are
// the row's identity: saveCameraPages builds the settings key from the name, group and camera
// number, and reactToEnabled reads the required flag.
QWidget* createParameterRow(const QString& name, const QString& groupName, int cameraId,
                            bool fixedAllowed, bool required, bool enabledByDefault) {
  auto* row = new QWidget;
  row->setObjectName(kRowName);
  row->setProperty("name", name);
  row->setProperty("groupName", groupName);
  row->setProperty("cameraId", cameraId);
  row->setProperty(kRequired, required);

  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  RowParts parts;
  parts.enabled = new QCheckBox(name, row);
  parts.enabled->setObjectName("checkBoxEnabled");
  parts.enabled->setMinimumSize(kNameWidth, kRowHeight);
  parts.enabled->setToolTip(
      tr("Required: %1\nDefault: %2").arg(yesNo(required), yesNo(enabledByDefault)));
  parts.value = new QLineEdit(row);
  parts.value->setObjectName("valueLineEdit");
  parts.value->setMaximumWidth(kValueWidth);
  parts.value->setValidator(new DoubleOrNothingValidator(parts.value));
  parts.fixed = new QCheckBox(row);
  parts.fixed->setObjectName("checkBoxFixed");
  parts.fixed->setToolTip(
      tr("If checked, the parameter value will not be adjusted during optimization."));
  parts.fixed->setEnabled(fixedAllowed);
  layout->addWidget(parts.enabled);
  layout->addWidget(parts.value);
  layout->addWidget(parts.fixed);
  layout->addStretch();

  if (required) parts.enabled->setChecked(true);
  // The lambdas copy the raw part pointers. These are children of the row, and the row is the
  // context of the connection, so the pointers live as long as the connection does.
  QObject::connect(parts.enabled, &QCheckBox::toggled, row,
                   [row, parts](bool checked) { reactToEnabled(row, parts, checked); });
  QObject::connect(parts.fixed, &QCheckBox::toggled, row,
                   [parts](bool checked) { reactToFixed(parts, checked); });
  setEnabledState(row, parts, required || enabledByDefault);
  // The box is unchecked already, but the call is needed for its reaction, which gives the empty
  // field its "initial" placeholder.
  setFixedState(parts, false);
  return row;
}

QScrollArea* createIntrinsicsPage(QWidget* dialog, int cameraId) {
  auto* content = new QWidget;
  content->setObjectName("content");
  content->setProperty("cameraId", cameraId);
  auto* layout = new QVBoxLayout(content);
  layout->addWidget(new QLabel(tr("Camera model"), content));

  auto* modelRow = new QHBoxLayout;
  auto* modelBox = new QComboBox(content);
  modelBox->setObjectName("comboBoxCameraModel");
  modelBox->setProperty("cameraId", cameraId);
  modelBox->setMinimumWidth(kModelBoxWidth);
  addCameraModelItems(modelBox);
  auto* defaultButton = new QPushButton(tr("Default"), content);
  defaultButton->setMaximumWidth(kButtonWidth);
  auto* importButton = new QPushButton(tr("Import"), content);
  importButton->setMaximumWidth(kButtonWidth);
  modelRow->addWidget(modelBox);
  modelRow->addStretch();
  modelRow->addWidget(defaultButton);
  modelRow->addWidget(importButton);
  layout->addLayout(modelRow);
  layout->addSpacing(kSectionSpacing);

  auto* header = new QHBoxLayout;
  auto* parameterLabel = new QLabel(tr("Parameter"), content);
  parameterLabel->setMinimumWidth(kNameWidth);
  parameterLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  auto* valueLabel = new QLabel(tr("Value"), content);
  valueLabel->setFixedWidth(kValueWidth);
  valueLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  auto* fixedAll = new QCheckBox(tr("Fixed"), content);
  header->addWidget(parameterLabel);
  header->addWidget(valueLabel);
  header->addWidget(fixedAll);
  header->addStretch();
  layout->addLayout(header);

  auto* rows = new QWidget(content);
  rows->setObjectName("widgetParameters");
  auto* rowsLayout = new QVBoxLayout(rows);
  rowsLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(rows);
  layout->addStretch();

  const QString stored =
      QSettings().value(QString("optimization/cameraModel/%1").arg(cameraId)).toString();
  // findText returns -1 for a name that is not in the box, and the maximum turns that into the
  // first model. The index is set before the signal is connected, so the rows are built once, by
  // the explicit call at the end, even if the index did not change.
  modelBox->setCurrentIndex(std::max(0, modelBox->findText(stored)));
  QObject::connect(modelBox, &QComboBox::currentTextChanged, content,
                   [content](const QString& name) { rebuildParameterRows(content, name); });
  QObject::connect(importButton, &QPushButton::clicked, content, [dialog, content] {
    if (std::optional<libQuorvel::Camera> camera = askCameraIntrinsics(dialog))
      loadCameraIntoPage(content, *camera);
  });
  QObject::connect(defaultButton, &QPushButton::clicked, rows,
                   [rows] { resetParametersToDefault(rows); });
  // Listens to clicked, not toggled, so the rows follow a click by the user and not a change made
  // in code.
  QObject::connect(fixedAll, &QCheckBox::clicked, rows,
                   [rows](bool checked) { setAllFixed(rows, checked); });
  rebuildParameterRows(content, modelBox->currentText());
  return wrapInScrollArea(content);
}

QScrollArea* createExtrinsicsPage(int cameraId) {
  auto* content = new QWidget;
  content->setObjectName("content");
  content->setProperty("cameraId", cameraId);
  auto* layout = new QVBoxLayout(content);
  layout->addWidget(new QLabel(tr("Rotation (axis-angle)"), content));
  // loadPoseIntoPage assigns values by position, so the rotation rows must come first and both
  // groups must keep this order.
  addPoseRows(layout, "rotation", {"rx", "ry", "rz"}, cameraId);
  layout->addSpacing(kSectionSpacing);
  layout->addWidget(new QLabel(tr("Translation"), content));
  addPoseRows(layout, "translation", {"x", "y", "z"}, cameraId);
  layout->addStretch();
  return wrapInScrollArea(content);
}

// Replaces the rows with those of the named model; values typed into the old rows are dropped. The
// name must be a known display name, as createCameraModel throws for others.
void rebuildParameterRows(QWidget* pageContent, const QString& modelName) {
  QWidget* rows = rowsContainerOf(pageContent);
  // Deletes at once instead of later: loadCameraIntoPage looks the rows up right after the model
  // change and must not meet the old ones.
  qDeleteAll(rowsBelow(rows));
  const int cameraId = pageContent->property("cameraId").toInt();
  // This model is asked for its parameter descriptors and then discarded at the end of the
  // function; no value is taken from it.
  const std::unique_ptr<CameraModelBase> model =
      createCameraModel(modelName.toStdString(), ImageSize{-1, -1});
  // The cast holds because createIntrinsicsPage gives this container a QVBoxLayout.
  auto* layout = static_cast<QVBoxLayout*>(rows->layout());
  // Rows added to a shown container would each be shown and laid out on
  // their own; a hidden one shows them all in one pass.
  const bool shown = !rows->isHidden();
  rows->hide();
  for (const ParameterInfo& info : model->parameterDescriptors()) {
    layout->addWidget(createParameterRow(QString::fromStdString(info.name), modelName, cameraId,
                                         true, info.required, info.enabledByDefault));
  }
  rows->setVisible(shown);
  // Stored on each rebuild, so a page created later for this camera starts with the model chosen
  // last.
  QSettings().setValue(QString("optimization/cameraModel/%1").arg(cameraId), modelName);
}

void loadCameraIntoPage(QWidget* pageContent, const Camera& camera) {
  // Without a model there is nothing to show, and the page stays as it is.
  if (!camera.model) return;
  const CameraModelBase& model = *camera.model;
  auto* modelBox = pageContent->findChild<QComboBox*>("comboBoxCameraModel");
  // Must come before the loop: a changed text runs rebuildParameterRows synchronously, so the loop
  // sees the rows of the new model. If the text is the same, the existing rows are reused and
  // overwritten.
  modelBox->setCurrentText(QString::fromStdString(model.modelName()));
  for (QWidget* row : rowsBelow(rowsContainerOf(pageContent))) {
    const RowParts parts = partsOf(row);
    const std::string name = row->property("name").toString().toStdString();
    const ParameterState state = model.parameterState(name);
    setEnabledState(row, parts, state != ParameterState::Disabled);
    // The value is written for a disabled parameter too; its field is hidden, and the number
    // appears once the user enables the row.
    setFieldValue(parts.value, model.parameter(name));
    setFixedState(parts, state == ParameterState::Fixed);
  }
}

void loadPoseIntoPage(QWidget* pageContent, const RotoTranslation& pose) {
  // Same order as the rows in createExtrinsicsPage: index 0 is rx, index 3 is x. The loop stops at
  // six values or at the last row, whichever comes first.
  const double values[] = {pose.rotation.rx,   pose.rotation.ry,   pose.rotation.rz,
                           pose.translation.x, pose.translation.y, pose.translation.z};
  const QList<QWidget*> rows = rowsBelow(pageContent);
  for (int i = 0; i < rows.size() && i < 6; ++i) setFieldValue(partsOf(rows[i]).value, values[i]);
}

void resetParametersToDefault(QWidget* rowsContainer) {
  for (QWidget* row : rowsBelow(rowsContainer)) {
    const RowParts parts = partsOf(row);
    // An empty field means no value was given, and the placeholder becomes visible again.
    parts.value->clear();
    // The row's tooltip is where its default state is written down for the
    // user, and the one place it is kept, so the reset reads it back.
    parts.enabled->setChecked(parts.enabled->toolTip().contains("Default: yes"));
    parts.fixed->setChecked(false);
  }
}

void setAllFixed(QWidget* rowsContainer, bool checked) {
  // Reaches the hidden boxes of disabled rows as well, so such a row has the chosen state when it
  // is enabled later.
  for (QCheckBox* box : rowsContainer->findChildren<QCheckBox*>("checkBoxFixed")) {
    box->setChecked(checked);
  }
}

// Both widgets may hold the pages of several cameras; the search goes through all levels below
// them, and the cameraId property keeps the entries apart.
void saveCameraPages(QSettings& settings, QWidget* intrinsics, QWidget* extrinsics) {
  for (const QComboBox* box : intrinsics->findChildren<QComboBox*>("comboBoxCameraModel")) {
    settings.setValue(QString("optimization/cameraModel/%1").arg(box->property("cameraId").toInt()),
                      box->currentText());
  }
  for (QWidget* group : {intrinsics, extrinsics}) {
    for (const QWidget* row : rowsBelow(group)) {
      const RowParts parts = partsOf(row);
      // Disabled outranks fixed: a row that is switched off is saved as disabled even if its
      // hidden fixed box is checked.
      const ParameterState state = !parts.enabled->isChecked() ? ParameterState::Disabled
                                   : parts.fixed->isChecked()  ? ParameterState::Fixed
                                                               : ParameterState::Free;
      // Gives keys such as "optimization/rotation/0/rx". Intrinsics rows use the model name as
      // their group, so the values of one model do not overwrite those of another for the same
      // camera.
      settings.beginGroup(QString("optimization/%1/%2/%3")
                              .arg(row->property("groupName").toString())
                              .arg(row->property("cameraId").toInt())
                              .arg(row->property("name").toString()));
      settings.setValue("state", QString::fromStdString(nameOf(ParameterStateNames, state)));
      if (parts.value->text().isEmpty()) {
        // Removing the key clears a number saved earlier, so an emptied field is not mistaken for
        // that number or for a typed 0.
        settings.remove("value");
      } else {
        settings.setValue("value", fieldValue(parts.value));
      }
      // Closes the group before the next row; otherwise its keys would nest inside this one.
      settings.endGroup();
    }
  }
}
