// The radio buttons in the top-left corner of the plots that draw one data
// set in two ways (correlations or covariances, scatter or density).
#pragma once

#include <functional>

#include <QStringList>

class QGroupBox;
class QWidget;

// A group box without title at (0, 0) of `plot`, at its preferred size, with
// one radio button per text stacked over a stretch, the first one checked.
// A click on button i calls choose(i).
QGroupBox* addModeButtons(QWidget* plot, const QStringList& texts, std::function<void(int)> choose);
