// "Save as image" for plots, image views and 3D views: the file dialog with
// its remembered folder, the raster and SVG renderings, and writes that say
// when they fail.
#pragma once

#include <QImage>
#include <QString>

class QWidget;

namespace ImageSaving {

enum class Format { Png, Svg, Unsupported };

// The format a file name asks for, by its suffix in any letter case.
Format formatOf(const QString& fileName);

// Asks for the name of an image file: caption "Save image", starting in the
// folder of the setting "exportPath", one filter per entry of `filters`
// ("*.png;;*.svg"). A name without suffix gets the selected filter's suffix.
// Stores the chosen folder back into "exportPath"; empty when cancelled.
QString askFileName(QWidget* parent, const QString& filters = QStringLiteral("*.png;;*.svg"));

// The widget as it is on screen, background and child widgets included,
// in 32-bit ARGB at the widget's size.
QImage renderWidget(QWidget* widget);

// The widget as an SVG document titled "Dentrave Pravonel", described as
// "Exported from Pravonel.".
QString renderSvg(QWidget* widget);

// Writes the widget as PNG or SVG by the name's suffix. False with a reason
// in `error` when the suffix is neither or the file cannot be written.
bool writeWidget(QWidget* widget, const QString& fileName, QString* error);

// Writes a rendered picture (PNG only); false with a reason in `error`.
bool writeImage(const QImage& image, const QString& fileName, QString* error);

// Tells the user that an image could not be written: a warning in the log
// and a message box over `parent`.
void reportFailure(QWidget* parent, const QString& error);

// The whole "Save as image" command for a widget: ask, write, report.
void saveWidgetAsImage(QWidget* widget);

}  // namespace ImageSaving
