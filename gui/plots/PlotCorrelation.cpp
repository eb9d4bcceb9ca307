/*
 * Shows a matrix as coloured cells, either divided by the deviations on its diagonal or as raw
 * entries scaled for display. setData works out the extremes and the correlations once. Painting
 * takes its colours from cellPicture, which is rebuilt only when pictureMode_ differs from the
 * current mode, so whatever changes the entries must set pictureMode_ to -1. The cell geometry is
 * computed from the widget size and the button box on each call and is shared by painting and
 * tooltips, which keeps the hovered cell and the drawn cell the same.
 */
#include "gui/plots/PlotCorrelation.h"

#include <algorithm>
#include <cmath>

#include <QGroupBox>
#include <QHelpEvent>
#include <QPainter>

#include "gui/plots/CoolWarm.h"
#include "gui/plots/ModeButtons.h"
#include "gui/plots/PlotGeometry.h"

namespace {

// Below this product of standard deviations a pair counts as uncorrelated.
constexpr double kSmallestDeviationProduct = 2.220446049250313e-16;

QRgb tableColour(int index) {
  const auto& entry = coolWarmTable()[static_cast<std::size_t>(index)];
  return qRgb(static_cast<int>(entry[0] * 255.0), static_cast<int>(entry[1] * 255.0),
              static_cast<int>(entry[2] * 255.0));
}

}  // namespace

PlotCorrelation::PlotCorrelation(QWidget* parent) : Plot(parent) {
  // The enum is registered with and without its class name, so that a lookup by either spelling
  // finds it.
  qRegisterMetaType<PlotCorrelation::DrawMode>("PlotCorrelation::DrawMode");
  qRegisterMetaType<PlotCorrelation::DrawMode>("DrawMode");
  setMouseTracking(true);

  modeButtons_ = addModeButtons(this, {tr("Correlations"), tr("Covariances")}, [this](int mode) {
    // The button index is cast straight to the mode, so the order of the texts must match the
    // values of DrawMode.
    drawMode_ = static_cast<DrawMode>(mode);
    repaint();
  });

  // White behind the cells, so the light grey of "no correlation" reads as a colour.
  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::white);
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  // A plain QWidget fills itself with the Window colour only when this is set.
  setAutoFillBackground(true);
}

void PlotCorrelation::setData(libQuorvel::Image<double> entries,
                              std::vector<std::tuple<int, std::string, int>> labels) {
  entries_ = std::move(entries);
  labels_ = std::move(labels);
  smallestEntry_ = std::numeric_limits<double>::max();
  largestEntry_ = std::numeric_limits<double>::lowest();
  // A NaN entry fails both comparisons and leaves the extremes as they are.
  for (double e : entries_.pixels) {
    smallestEntry_ = std::min(smallestEntry_, e);
    largestEntry_ = std::max(largestEntry_, e);
  }
  const int w = entries_.size.width, h = entries_.size.height;
  correlations_ = libQuorvel::Image<double>(w, h);
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      if (r == c) {
        // The diagonal is 1 by definition, even for a parameter without variance, where the
        // division below would be skipped.
        correlations_.at(c, r) = 1.0;
        continue;
      }
      // Diagonal entries outside the matrix (a wide or tall one) have no variance.
      const double vr = r < w ? entries_.at(r, r) : 0.0;
      const double vc = c < h ? entries_.at(c, c) : 0.0;
      // Variances 4 and 9 with a covariance of 3 give 3 / (2 * 3) = 0.5. Taking the roots first
      // keeps the product of two very large or very small variances from leaving the range of
      // double. A negative variance makes s NaN, which fails the test below and gives 0.
      const double s = std::sqrt(vr) * std::sqrt(vc);
      correlations_.at(c, r) = s > kSmallestDeviationProduct ? entries_.at(c, r) / s : 0.0;
    }
  }
  // Without this, new data in an unchanged mode would be painted with the old colours.
  pictureMode_ = -1;
  update();
}

void PlotCorrelation::setDrawMode(PlotCorrelation::DrawMode drawMode) {
  drawMode_ = drawMode;
  update();
}

// The old correlations stay in memory, but painting stops at the zero size and tooltips at the
// cell size of 0.
void PlotCorrelation::clear() {
  entries_.size = {0, 0};
  entries_.pixels.clear();
  labels_.clear();
  pictureMode_ = -1;
  update();
}

// The largest of the three counts is used, so a matrix that is not square, or that has more labels
// than rows, still fits into the square.
int PlotCorrelation::cellCount() const {
  return std::max({static_cast<int>(labels_.size()), entries_.size.width, entries_.size.height});
}

// The square is centred in the area right of the buttons. In a 500 x 300 widget with the buttons
// ending at 100, 400 pixels are free and the side is 300, so the cells start at (400 - 300) / 2 +
// 5 + 100 = 155.
double PlotCorrelation::cellsLeft() const {
  const double right = modeButtons_->x() + modeButtons_->width();
  const double free = width() - right;
  const double side = std::min<double>(free, height());
  return (free - side) / 2.0 + margin_ + right;
}

double PlotCorrelation::cellsTop() const {
  const double free = width() - (modeButtons_->x() + modeButtons_->width());
  const double side = std::min<double>(free, height());
  return (height() - side) / 2.0 + margin_;
}

// With a side of 300 and 10 cells this gives (300 - 10) / 10 = 29. It turns negative when the
// widget leaves too little room, which callers catch by testing for > 0.
double PlotCorrelation::cellSize() const {
  const int n = cellCount();
  if (n == 0) return 0.0;
  const double free = width() - (modeButtons_->x() + modeButtons_->width());
  const double side = std::min<double>(free, height());
  return (side - 2.0 * margin_) / n;
}

int PlotCorrelation::colourIndex(double scaled) {
  int t = 0;
  if (!PlotGeometry::truncateToInt(126.0 * scaled + 128.0, t)) return 0;
  // Negating and keeping the low eight bits mirrors the index, so larger values get lower entries:
  // 0.5 gives 63 + 128 = 191 and then 256 - 191 = 65.
  return static_cast<unsigned char>(-t);
}

const QImage& PlotCorrelation::cellPicture() {
  if (pictureMode_ == drawMode_) return cellPicture_;
  const int w = entries_.size.width, h = entries_.size.height;
  // At least one pixel per axis is kept, because a QImage of zero width or height is a null image.
  cellPicture_ = QImage(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
  // An all-zero matrix has no largest magnitude; its cells show "no covariance".
  const double m = std::max(std::abs(smallestEntry_), std::abs(largestEntry_));
  for (int r = 0; r < h; ++r) {
    auto* line = reinterpret_cast<QRgb*>(cellPicture_.scanLine(r));
    for (int c = 0; c < w; ++c) {
      double scaled = correlations_.at(c, r);
      // Dividing by the largest magnitude maps the entries into [-1, 1] and keeps zero in the
      // middle of the colour scale.
      if (drawMode_ == Covariances) scaled = m > 0.0 ? entries_.at(c, r) / m : 0.0;
      line[c] = tableColour(colourIndex(scaled));
    }
  }
  pictureMode_ = drawMode_;
  return cellPicture_;
}

void PlotCorrelation::paintEvent(QPaintEvent*) {
  // A cleared or unset plot draws nothing here; only the white background and the buttons remain.
  if (entries_.size.height == 0 || entries_.size.width == 0) return;
  const double cell = cellSize();
  if (!(cell > 0.0)) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const QRectF target(cellsLeft(), cellsTop(), cell * entries_.size.width,
                      cell * entries_.size.height);
  // One picture pixel per cell, enlarged without smoothing: every cell is a
  // square of its table colour, as a fill per cell would give, at a fraction
  // of the cost for large matrices.
  painter.drawImage(target, cellPicture());
}

QString PlotCorrelation::toolTipText(const QPointF& pos) const {
  const double cell = cellSize();
  if (!(cell > 0.0)) return {};
  int column = 0, row = 0;
  if (!PlotGeometry::truncateToInt((pos.x() - cellsLeft()) / cell, column) ||
      !PlotGeometry::truncateToInt((pos.y() - cellsTop()) / cell, row))
    return {};
  const int n = static_cast<int>(labels_.size());
  // Labels and matrix are checked separately, because setData does not require their sizes to
  // agree and either may be the shorter one.
  if (column < 0 || row < 0 || column >= n || row >= n) return {};
  if (column >= entries_.size.width || row >= entries_.size.height) return {};
  const double value =
      drawMode_ == Covariances ? entries_.at(column, row) : correlations_.at(column, row);
  const auto& [columnCamera, columnName, columnIndex] = labels_[column];
  const auto& [rowCamera, rowName, rowIndex] = labels_[row];
  (void)columnIndex;
  (void)rowIndex;
  return QStringLiteral("%1 (cam %2)\n%3 (cam %4)\n%5")
      .arg(QString::fromStdString(columnName), QString::number(columnCamera),
           QString::fromStdString(rowName), QString::number(rowCamera),
           QString::number(value, 'f', 3));
}

bool PlotCorrelation::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return Plot::event(event);
  answerToolTip(event, toolTipText(QPointF(static_cast<QHelpEvent*>(event)->pos())));
  // Returning true ends the handling here, so QWidget does not process the tooltip request a
  // second time.
  return true;
}
