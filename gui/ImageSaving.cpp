/*
 * Saves the picture of a widget as PNG or SVG, the format decided by the suffix of the file name
 * alone. saveWidgetAsImage() runs the whole path: askFileName() gets the name, writeWidget()
 * renders and encodes in memory, and writeWholeFile() receives the finished bytes. Failures come
 * back as false with a message in the optional error string, which reportFailure() logs and shows.
 */
#include "gui/ImageSaving.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QSettings>
#include <QSvgGenerator>
#include <QWidget>
#include <QtDebug>

#include "app/WholeFile.h"
#include "gui/FileDialogs.h"

namespace ImageSaving {
namespace {

// Shared by the PNG and SVG paths so that both draw the same content; without DrawChildren the
// child widgets would be missing.
const QWidget::RenderFlags kRenderFlags = QWidget::DrawWindowBackground | QWidget::DrawChildren;

// Call before painting starts, since QSvgGenerator does not accept a new size or view box while it
// is being painted on. The view box equals the widget's rectangle, so one widget pixel is one SVG
// user unit.
void configureSvg(QSvgGenerator& generator, QWidget* widget) {
  generator.setSize(widget->size());
  generator.setViewBox(widget->rect());
  generator.setTitle(QCoreApplication::translate("Plot", "Dentrave Pravonel"));
  generator.setDescription(QCoreApplication::translate("Plot", "Exported from Pravonel."));
}

}  // namespace

Format formatOf(const QString& fileName) {
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  if (suffix == QLatin1String("png")) return Format::Png;
  if (suffix == QLatin1String("svg")) return Format::Svg;
  return Format::Unsupported;
}

QString askFileName(QWidget* parent, const QString& filters) {
  QSettings settings;
  FileDialogs::Request request;
  request.kind = FileDialogs::Request::Kind::Save;
  request.parent = parent;
  request.caption = QCoreApplication::translate("Plot", "Save image");
  request.directory = settings.value(QStringLiteral("exportPath"), QString()).toString();
  request.filters = filters;
  const FileDialogs::Answer answer = FileDialogs::ask(request);
  if (answer.fileName.isEmpty()) return {};
  QString fileName = answer.fileName;
  // A name can still come without a suffix, for instance from an installed handler: "plot" with
  // the filter "*.svg" becomes "plot.svg". If the filter names no single suffix, the name stays
  // bare and writeWidget() rejects it.
  if (QFileInfo(fileName).suffix().isEmpty()) {
    const QString suffix = FileDialogs::suffixOfFilter(answer.selectedFilter);
    if (!suffix.isEmpty()) fileName += QLatin1Char('.') + suffix;
  }
  // Stored only once a name is chosen, so cancelling keeps the earlier folder.
  settings.setValue(QStringLiteral("exportPath"), QFileInfo(fileName).absolutePath());
  return fileName;
}

QImage renderWidget(QWidget* widget) {
  QImage image(widget->size(), QImage::Format_ARGB32);
  // A new QImage has uninitialised pixels, which would show wherever the widget paints nothing.
  image.fill(Qt::transparent);
  widget->render(&image, QPoint(0, 0), QRegion(), kRenderFlags);
  return image;
}

QString renderSvg(QWidget* widget) {
  QBuffer buffer;
  buffer.open(QIODevice::ReadWrite);
  {
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    configureSvg(generator, widget);
    widget->render(&generator, QPoint(0, 0), QRegion(), kRenderFlags);
  }
  // Writing left the position at the end, where readAll() would return nothing.
  buffer.seek(0);
  return QString::fromUtf8(buffer.readAll());
}

bool writeImage(const QImage& image, const QString& fileName, QString* error) {
  if (formatOf(fileName) != Format::Png) {
    if (error) *error = QStringLiteral("Only PNG is supported for this picture: %1").arg(fileName);
    return false;
  }
  if (image.isNull()) {
    if (error) *error = QStringLiteral("There is no picture to write to %1").arg(fileName);
    return false;
  }
  // Encoded first, then written beside the name and moved over it only when
  // complete, so a failed write leaves an earlier picture of that name whole.
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // An empty reason means success. If encoding fails, writeWholeFile() is not called and the
  // target stays untouched.
  const QString reason =
      image.save(&buffer, "PNG") ? writeWholeFile(fileName, bytes) : buffer.errorString();
  if (!reason.isEmpty()) {
    if (error)
      *error =
          QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(fileName), reason);
    return false;
  }
  return true;
}

bool writeWidget(QWidget* widget, const QString& fileName, QString* error) {
  switch (formatOf(fileName)) {
    case Format::Png:
      // A widget of zero width or height renders to a null image, which writeImage() reports as an
      // error.
      return writeImage(renderWidget(widget), fileName, error);
    case Format::Svg: {
      QByteArray bytes;
      {
        // The generator is destroyed before the buffer it writes to, and both are gone before
        // bytes is passed on.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QSvgGenerator generator;
        generator.setOutputDevice(&buffer);
        configureSvg(generator, widget);
        widget->render(&generator, QPoint(0, 0), QRegion(), kRenderFlags);
      }
      const QString reason = writeWholeFile(fileName, bytes);
      if (!reason.isEmpty()) {
        if (error)
          *error = QStringLiteral("Could not write %1: %2")
                       .arg(QDir::toNativeSeparators(fileName), reason);
        return false;
      }
      return true;
    }
    case Format::Unsupported:
      break;
  }
  if (error)
    *error = QStringLiteral("Images can be saved as .png or .svg only, not as %1")
                 .arg(QDir::toNativeSeparators(fileName));
  return false;
}

void reportFailure(QWidget* parent, const QString& error) {
  qWarning().noquote() << error;
  QMessageBox::warning(parent, QCoreApplication::translate("Plot", "Save image"), error);
}

void saveWidgetAsImage(QWidget* widget) {
  const QString fileName = askFileName(widget);
  // An empty name means the user cancelled, which is not reported as a failure.
  if (fileName.isEmpty()) return;
  QString error;
  if (!writeWidget(widget, fileName, &error)) reportFailure(widget, error);
}

}  // namespace ImageSaving
