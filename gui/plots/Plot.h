// Base of every plot widget: the "Save as image" context menu and the raster
// and SVG renderings the report export takes. The kinds paint themselves.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QEvent;

class Plot : public QWidget {
  Q_OBJECT

 public:
  explicit Plot(QWidget* parent = nullptr);

 public slots:
  // Asks for a file name and writes the plot as PNG or SVG by its suffix; a
  // name that cannot be written is reported, never dropped silently.
  void saveAsImage();
  // Runs the context menu at pos (widget coordinates).
  void showContextMenu(QPoint pos);
  QString renderSVG();
  // The plot as drawn on screen, child widgets included, 32-bit ARGB.
  QImage renderImage();

 protected:
  // The tooltip protocol of the kinds: a text is shown at the request's
  // global position; an empty one hides any tooltip and ignores the request.
  static void answerToolTip(QEvent* toolTipEvent, const QString& text);
};
