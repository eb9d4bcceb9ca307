/*
 * Builds one row of widgets per camera and turns the path pattern typed in each row into a sorted
 * list of image files. The widgets themselves are the state: rows and path fields are looked up
 * among the children of the scroll area, so adding or removing a row needs no separate
 * bookkeeping. Both the count label of a row and getFilePaths run findImageFiles, which splits the
 * pattern and lets walk descend one folder level per component.
 */
#include "gui/dialogs/DialogSetImages.h"

#include <algorithm>

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QToolButton>

#include "gui/FileDialogs.h"
#include "ui_DialogSetImages.h"

namespace {

// Shared by the path fields of all rows; getFilePaths and browse find the fields by this object
// name.
const char kPathFieldName[] = "lineEditFolderPath";

// The collator of the user's locale. The C locale's collator compares plain
// code points and ignores numeric mode, so there the root order stands in.
QCollator numericCollator() {
  const QLocale locale = QLocale().language() == QLocale::C ? QLocale(QLocale::English) : QLocale();
  QCollator collator(locale);
  collator.setNumericMode(true);
  return collator;
}

void walk(const QString& folder, int level, const QStringList& components,
          const QCollator& collator, QStringList& found) {
  const QDir dir(folder);
  QFileInfoList entries = dir.entryInfoList(
      {components[level]}, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks,
      QDir::NoSort);
  // QDir leaves the entries unsorted, because the order comes from the collator; the stable sort
  // keeps names that compare equal in listing order.
  std::stable_sort(entries.begin(), entries.end(), [&](const QFileInfo& a, const QFileInfo& b) {
    return collator.compare(a.fileName(), b.fileName()) < 0;
  });
  const bool last = level == components.size() - 1;
  for (const QFileInfo& entry : entries) {
    if (!last && entry.isDir() && entry.isReadable()) {
      walk(entry.filePath(), level + 1, components, collator, found);
    } else if (last && imageFileSuffixes().contains(entry.suffix().toLower())) {
      found.push_back(entry.filePath());
    }
  }
}

}  // namespace

const QStringList& imageFileSuffixes() {
  static const QStringList suffixes = {"jpg", "jpeg", "png", "bmp", "tif",  "tiff",
                                       "ppm", "pgm",  "pbm", "exr", "webp", "pam"};
  return suffixes;
}

QStringList findImageFiles(const QString& pattern) {
  QStringList found;
  if (pattern.isEmpty()) return found;
  const QStringList components = pattern.split(QDir::separator(), Qt::KeepEmptyParts);
  if (components.size() < 2) return found;
  walk(components.front() + QDir::separator(), 1, components, numericCollator(), found);
  return found;
}

DialogSetImages::DialogSetImages(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::SetImagesDialog>()) {
  // Queued or by-name calls of getFilePaths need its return type registered under this name; the
  // static makes that happen once.
  static const int metaTypeId =
      qRegisterMetaType<std::vector<QStringList>>("std::vector<QStringList>");
  (void)metaTypeId;
  ui->setupUi(this);
  // Rows have a fixed size; they stack from the top instead of spreading.
  ui->verticalLayout->setAlignment(Qt::AlignTop);
  // The dialog starts with one row, which gets no remove button, so at least one camera remains.
  on_pushButtonAddCamera_clicked();
}

DialogSetImages::~DialogSetImages() = default;

// A row that matches nothing still contributes an empty list, so the index in the result stays the
// camera number.
std::vector<QStringList> DialogSetImages::getFilePaths() const {
  std::vector<QStringList> paths;
  for (const QLineEdit* field :
       ui->scrollAreaWidgetContents->findChildren<QLineEdit*>(kPathFieldName)) {
    paths.push_back(findImageFiles(field->text()));
  }
  return paths;
}

QList<QGroupBox*> DialogSetImages::rows() const {
  return ui->scrollAreaWidgetContents->findChildren<QGroupBox*>();
}

void DialogSetImages::on_pushButtonAddCamera_clicked() {
  // Must be asked before the row is constructed, since its parent makes it part of rows() at once.
  // The title counts the existing rows too, so numbering starts at Camera 0.
  const bool first = rows().isEmpty();
  auto* row = new QGroupBox(tr("Camera %1").arg(rows().size()), ui->scrollAreaWidgetContents);
  row->setFixedSize(500, 100);

  auto* label = new QLabel(tr("Folder path"), row);
  label->setGeometry(15, 40, 140, 30);

  auto* field = new QLineEdit(row);
  field->setObjectName(kPathFieldName);
  field->setGeometry(110, 40, 340, 25);

  auto* browseButton = new QToolButton(row);
  browseButton->setText(tr("..."));
  browseButton->setToolTip(tr("Browse for a folder containing images for this camera."));
  browseButton->setGeometry(460, 40, 25, 25);

  auto* count = new QLabel(tr("0 images found"), row);
  count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  count->setGeometry(300, 75, 150, 20);

  if (!first) {
    auto* removeButton = new QToolButton(row);
    removeButton->setText(tr("-"));
    removeButton->setToolTip(tr("Remove this camera from the setup."));
    removeButton->setGeometry(480, 0, 20, 20);
    connect(removeButton, &QToolButton::clicked, this, [this, row] { removeRow(row); });
  }

  connect(browseButton, &QToolButton::clicked, this, [this, row] { browse(row); });
  connect(field, &QLineEdit::editingFinished, count, [field, count] {
    count->setText(tr("%1 images found").arg(findImageFiles(field->text()).size()));
  });

  ui->verticalLayout->addWidget(row);
}

void DialogSetImages::browse(QGroupBox* row) {
  QSettings settings;
  FileDialogs::Request request;
  request.kind = FileDialogs::Request::Kind::Directory;
  request.parent = this;
  request.caption = tr("Open Directory");
  request.directory = settings.value("imageFilePath", QString()).toString();
  const QString folder = FileDialogs::ask(request).fileName;
  if (folder.isEmpty()) return;

  QLineEdit* field = row->findChild<QLineEdit*>(kPathFieldName);
  field->setText(QDir::toNativeSeparators(folder) + QDir::separator() + "*");
  // setText does not emit this signal, so it is sent by hand to refresh the count label.
  emit field->editingFinished();

  QDir parentFolder(folder);
  // Remembers the parent, so that after "/data/cam0" the next question opens in "/data", beside
  // the other cameras. Where there is no parent to go up to, the folder itself is kept.
  settings.setValue("imageFilePath", parentFolder.cdUp() ? parentFolder.path() : folder);
}

void DialogSetImages::removeRow(QGroupBox* row) {
  ui->verticalLayout->removeWidget(row);
  // Detaching takes the row out of rows() immediately, so the renumbering below skips it. Deletion
  // has to wait, because this runs inside the clicked signal of a button the row owns. Removing
  // Camera 1 of 0, 1, 2 turns Camera 2 into Camera 1.
  row->setParent(nullptr);
  row->deleteLater();
  int number = 0;
  for (QGroupBox* remaining : rows()) remaining->setTitle(tr("Camera %1").arg(number++));
}

void DialogSetImages::keyPressEvent(QKeyEvent* event) {
  // QDialog would answer these keys by pressing the default button, so they stop here.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
