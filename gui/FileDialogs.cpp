/*
 * Answers a request for a file name through an installed callback or, without one, through a
 * QFileDialog built for that single call. ask() checks the shared handler each time, so a
 * replacement takes effect from the next request. For saves, suffixOfFilter() supplies the default
 * suffix from the filter text.
 */
#include "gui/FileDialogs.h"

#include <QFileDialog>
#include <QRegularExpression>

namespace FileDialogs {
namespace {

// Created on first use, so setHandler() works whatever the order of static initialisation.
Handler& handler() {
  static Handler instance;
  return instance;
}

Answer runDialog(const Request& request) {
  QFileDialog dialog(request.parent, request.caption, request.directory, request.filters);
  switch (request.kind) {
    case Request::Kind::Save:
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setFileMode(QFileDialog::AnyFile);
      break;
    case Request::Kind::Open:
      dialog.setAcceptMode(QFileDialog::AcceptOpen);
      dialog.setFileMode(QFileDialog::ExistingFile);
      break;
    case Request::Kind::Directory:
      dialog.setAcceptMode(QFileDialog::AcceptOpen);
      dialog.setFileMode(QFileDialog::Directory);
      dialog.setOption(QFileDialog::ShowDirsOnly, true);
      break;
  }
  if (request.kind == Request::Kind::Save) {
    // The dialog appends the default suffix before its overwrite question.
    const QStringList filters = request.filters.split(";;", Qt::SkipEmptyParts);
    // filterSelected reports later changes only, so the suffix of the first filter has to be set
    // here.
    if (!filters.isEmpty()) dialog.setDefaultSuffix(suffixOfFilter(filters.front()));
    QObject::connect(
        &dialog, &QFileDialog::filterSelected, &dialog,
        [&dialog](const QString& filter) { dialog.setDefaultSuffix(suffixOfFilter(filter)); });
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return {dialog.selectedFiles().front(), dialog.selectedNameFilter()};
}

}  // namespace

void setHandler(Handler h) { handler() = std::move(h); }

Answer ask(const Request& request) {
  if (handler()) return handler()(request);
  return runDialog(request);
}

QString suffixOfFilter(const QString& filter) {
  static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9_]+)"));
  QRegularExpressionMatchIterator it = pattern.globalMatch(filter);
  if (!it.hasNext()) return {};
  const QString suffix = it.next().captured(1);
  // A second match makes the choice ambiguous: "Images (*.png *.jpg)" gives an empty string,
  // "*.svg" gives "svg".
  return it.hasNext() ? QString() : suffix;
}

}  // namespace FileDialogs
