// "Set Images": one row per camera of the rig, each with a path pattern whose
// components are name filters ("/data/day*/cam0/*"). The main window keeps
// one instance, so the rows stay as the user left them between runs.
#pragma once

#include <memory>
#include <vector>

#include <QDialog>
#include <QStringList>

namespace Ui {
class SetImagesDialog;
}
class QGroupBox;
class QKeyEvent;

// The image files a path pattern matches: the pattern is split at the native
// separator, the first component (drive or first folder) is the start, and
// every further component filters the entries of one level ("*", "?" and
// bracket sets, in any letter case; symbolic links skipped). Within a folder
// entries are visited in numeric-aware name order (img2 before img10),
// depth first. Only the last level collects, and only files with an image
// suffix.
QStringList findImageFiles(const QString& pattern);

// The suffixes findImageFiles accepts, lower case.
const QStringList& imageFileSuffixes();

class DialogSetImages : public QDialog {
  Q_OBJECT

 public:
  explicit DialogSetImages(QWidget* parent = nullptr);
  ~DialogSetImages() override;

  // The image files of each camera row, in row order, searched afresh.
  Q_INVOKABLE std::vector<QStringList> getFilePaths() const;

 public slots:
  void on_pushButtonAddCamera_clicked();

 protected:
  // Return and Enter finish editing a path but never close the dialog.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void browse(QGroupBox* row);
  void removeRow(QGroupBox* row);
  QList<QGroupBox*> rows() const;

  std::unique_ptr<Ui::SetImagesDialog> ui;
};
