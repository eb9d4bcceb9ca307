/*
 * Gives plot widgets a context menu, image export through ImageSaving and a common way to answer
 * tooltip requests.
 */
#include "gui/plots/Plot.h"

#include <QHelpEvent>
#include <QMenu>
#include <QToolTip>

#include "gui/ImageSaving.h"
#include "gui/plots/PlotMetaTypes.h"

Plot::Plot(QWidget* parent) : QWidget(parent) {
  registerPlotMetaTypes();
  // Without this policy Qt does not emit customContextMenuRequested.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, &Plot::showContextMenu);
}

void Plot::saveAsImage() { ImageSaving::saveWidgetAsImage(this); }

void Plot::showContextMenu(QPoint pos) {
  const QPoint global = mapToGlobal(pos);
  QMenu menu;
  menu.addAction(tr("Save as image"), this, &Plot::saveAsImage);
  // exec blocks until the menu closes, so the menu can live on the stack.
  menu.exec(global);
}

QString Plot::renderSVG() { return ImageSaving::renderSvg(this); }

QImage Plot::renderImage() { return ImageSaving::renderWidget(this); }

// The event must be a QEvent::ToolTip, as it is cast to QHelpEvent.
void Plot::answerToolTip(QEvent* toolTipEvent, const QString& text) {
  if (text.isEmpty()) {
    QToolTip::hideText();
    toolTipEvent->ignore();
    return;
  }
  QToolTip::showText(static_cast<QHelpEvent*>(toolTipEvent)->globalPos(), text);
}
