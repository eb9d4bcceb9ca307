// Drives the optimisation dialog as a user does: finds its pages and rows
// by object name, clicks boxes and buttons, types into fields, and runs it
// modally with the user's actions on a timer.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "gui/optimize/OptimizeDialog.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace quorvel::test {

inline QWidget* intrinsicsGroup(QWidget* dialog) {
  return dialog->findChild<QGroupBox*>("groupBoxIntrinsics");
}

// The intrinsics page content of cameraId (pose pages when extrinsic).
inline QWidget* pageOf(QWidget* dialog, int cameraId, bool extrinsic = false) {
  QWidget* group =
      dialog->findChild<QGroupBox*>(extrinsic ? "groupBoxExtrinsics" : "groupBoxIntrinsics");
  for (QWidget* page : group->findChildren<QWidget*>("content")) {
    if (page->property("cameraId").toInt() == cameraId) return page;
  }
  return nullptr;
}

inline QWidget* rowOf(QWidget* page, const QString& name) {
  for (QWidget* row : page->findChildren<QWidget*>("widgetParameter")) {
    if (row->property("name").toString() == name) return row;
  }
  return nullptr;
}

inline QCheckBox* enabledBox(QWidget* row) { return row->findChild<QCheckBox*>("checkBoxEnabled"); }
inline QCheckBox* fixedBox(QWidget* row) { return row->findChild<QCheckBox*>("checkBoxFixed"); }
inline QLineEdit* valueField(QWidget* row) { return row->findChild<QLineEdit*>("valueLineEdit"); }

inline QStringList rowNames(QWidget* page) {
  QStringList names;
  for (QWidget* row : page->findChildren<QWidget*>("widgetParameter")) {
    names << row->property("name").toString();
  }
  return names;
}

// A click on a check box's indicator, where a user aims.
inline void clickBox(QCheckBox* box) {
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  QTest::mouseClick(box, Qt::LeftButton, {}, indicator.center());
}

inline void clickButton(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

// Replaces a field's text by typing, as a user who selects all first.
inline void typeInto(QLineEdit* field, const QString& text) {
  field->setFocus();
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Delete);
  QTest::keyClicks(field, text);
}

// Replaces a spin box's number by typing, as a user who selects all first.
inline void typeIntoSpinBox(QAbstractSpinBox* box, const QString& text) {
  box->setFocus();
  QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(box, text);
}

// Chooses an item of a closed combo box by typing its first letters.
inline void chooseByTyping(QComboBox* box, const QString& text) {
  box->setFocus();
  QTest::keyClicks(box, text);
  QCoreApplication::processEvents();  // new rows of a shown page show from the event loop
}

inline QPushButton* dialogButton(QWidget* dialog, const QString& text) {
  for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>("buttonBox")->buttons()) {
    if (button->text() == text) return qobject_cast<QPushButton*>(button);
  }
  return nullptr;
}

// Runs dialog modally; act runs once the dialog is the active modal widget.
// A dialog still open after ten seconds is rejected so a failing test ends.
inline int runModal(QDialog& dialog, const std::function<void(QDialog&)>& act) {
  QTimer::singleShot(0, &dialog, [&dialog, act] {
    EXPECT_EQ(QApplication::activeModalWidget(), &dialog);
    act(dialog);
  });
  QTimer::singleShot(10000, &dialog, [&dialog] {
    if (dialog.isVisible()) {
      ADD_FAILURE() << "dialog still open";
      dialog.done(-1);
    }
  });
  return dialog.exec();
}

// Every stored key with its value as text.
inline std::map<QString, QString> allSettings() {
  QSettings settings;
  std::map<QString, QString> all;
  for (const QString& key : settings.allKeys()) all[key] = settings.value(key).toString();
  return all;
}

}  // namespace quorvel::test
