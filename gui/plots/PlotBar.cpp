/*
 * Draws grouped bars over a base line and lets the mouse pick a bar or drag the threshold line.
 * addBarSeries widens the group range and the maximum, from which the group width, bar width and
 * vertical scale are worked out anew on each call, so they follow a resize. Painting, hit testing
 * and dragging share these measures and have to change together. A press either takes hold of the
 * line or reports a bar; a release ends the drag and reports the threshold.
 */
#include "gui/plots/PlotBar.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>

#include "gui/plots/PlotGeometry.h"

namespace {

constexpr double kLineGrab = 5.0;    // pixels either side of the threshold line
constexpr double kStubHeight = 5.0;  // bar drawn for a value that is not finite

}  // namespace

// Mouse tracking delivers moves without a pressed button, which the cursor change near the
// threshold line depends on.
PlotBar::PlotBar(QWidget* parent) : Plot(parent) { setMouseTracking(true); }

// The override cursor belongs to the whole application and would outlast a plot destroyed while
// the mouse is on its line.
PlotBar::~PlotBar() { setSplitCursor(false); }

// Each value's position in the vector becomes its group number.
void PlotBar::addBarSeries(std::vector<double> vals, QString name) {
  std::vector<std::pair<int, double>> pairs;
  pairs.reserve(vals.size());
  for (std::size_t i = 0; i < vals.size(); ++i) pairs.emplace_back(static_cast<int>(i), vals[i]);
  addBarSeries(std::move(pairs), std::move(name));
}

// The group range starts out as 0 to 0 and only widens, so group 0 keeps its slot even if the
// series added have only higher numbers.
void PlotBar::addBarSeries(std::vector<std::pair<int, double>> vals, QString name) {
  for (const auto& [group, value] : vals) {
    smallestGroup_ = std::min(smallestGroup_, group);
    largestGroup_ = std::max(largestGroup_, group);
    // An infinite value is drawn as a stub like NaN; it must not flatten the
    // scale of every finite bar.
    if (std::isfinite(value) && value > maximumValue_) maximumValue_ = value;
  }
  series_.push_back({std::move(vals), std::move(name)});
  // Dragging keeps the threshold at or below the maximum, so each added series puts the line back
  // on the highest finite bar.
  threshold_ = std::max(maximumValue_, threshold_);
  // The span is computed in long long because the difference of two ints can overflow. The gap
  // shrinks in whole pixels as groups are added: 5 up to a span of 20, 100 / 30 = 3 for 30, and 0
  // above 100.
  const long long span = static_cast<long long>(largestGroup_) - smallestGroup_ + 1;
  groupGap_ = static_cast<double>(std::min<long long>(5, 100 / span));
}

void PlotBar::setSelection(int groupIdx, int seriesIdx) {
  selectedGroup_ = groupIdx;
  selectedSeries_ = seriesIdx;
  repaint();
}

void PlotBar::clear() {
  series_.clear();
  maximumValue_ = 0.0;
  smallestGroup_ = 0;
  largestGroup_ = 0;
  threshold_ = 0.0;
  repaint();
}

// A width of 410 with margins of 5 and a span of 10 gives 400 / 10 = 40 pixels per group.
double PlotBar::groupWidth() const {
  const double span = static_cast<double>(largestGroup_) - smallestGroup_ + 1.0;
  return (width() - 2.0 * margin_) / span;
}

// Of a 40 pixel group with a gap of 5, two series get 17.5 pixels each. The result is negative
// when a group is narrower than its gap, so users of it test for > 0.
double PlotBar::barWidth() const {
  if (series_.empty()) return 0.0;
  return (groupWidth() - groupGap_) / static_cast<double>(series_.size());
}

double PlotBar::baseLine() const { return height() - margin_; }

// Zero while nothing positive was added: every bar then lies on the base line.
double PlotBar::verticalScale() const {
  if (!(maximumValue_ > 0.0)) return 0.0;
  return (height() - 2.0 * margin_) / maximumValue_;
}

double PlotBar::thresholdY() const { return baseLine() - verticalScale() * threshold_; }

double PlotBar::barLeft(int slot, int seriesIdx) const {
  return slot * groupWidth() + groupGap_ / 2.0 + margin_ + seriesIdx * barWidth();
}

// Looks at x only, so the whole height of the column responds. With 40 pixel groups and 17.5 pixel
// bars, x = 62 lies 57 pixels past the margin: slot 1, then 17 / 17.5 gives series 0. The slot is
// not limited to the existing groups.
bool PlotBar::hitTest(double x, int& slot, int& seriesIdx) const {
  const double gw = groupWidth();
  const double bw = barWidth();
  if (!(gw > 0.0) || !(bw > 0.0)) return false;
  if (!PlotGeometry::floorToInt((x - margin_) / gw, slot)) return false;
  int index = 0;
  if (!PlotGeometry::floorToInt((x - margin_ - slot * gw) / bw, index)) return false;
  // The rest of the group behind its last bar would give an index past the end; it counts as the
  // last series.
  seriesIdx = std::min(static_cast<int>(series_.size()) - 1, index);
  return true;
}

void PlotBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const double y0 = baseLine();
  painter.drawLine(QPointF(margin_, y0), QPointF(width() - margin_, y0));

  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  const double bw = barWidth();
  const double scale = verticalScale();
  const double gw = groupWidth();
  if (bw > 0.0) {
    const QColor red(255, 0, 0), blue(0, 0, 255);
    QColor redFaded = red, blueFaded = blue;
    redFaded.setAlpha(128);
    blueFaded.setAlpha(128);
    for (std::size_t i = 0; i < series_.size(); ++i) {
      const int seriesIdx = static_cast<int>(i);
      const bool seriesSelected = seriesIdx == selectedSeries_;
      for (const auto& [group, value] : series_[i].values) {
        // A selected index of -1 works as a wildcard: group 2 with series -1 highlights all bars
        // of group 2, group -1 with series 1 highlights that series in every group.
        const bool highlighted =
            (group == selectedGroup_ && (seriesSelected || selectedSeries_ == -1)) ||
            (selectedGroup_ == -1 && seriesSelected);
        // Subtracting as doubles avoids int overflow for group numbers far apart.
        const double slot = static_cast<double>(group) - smallestGroup_;
        const double x = slot * gw + groupGap_ / 2.0 + margin_ + seriesIdx * bw;
        if (std::isfinite(value)) {
          const bool above = value > threshold_;
          painter.setBrush(highlighted ? (above ? blueFaded : blue) : (above ? redFaded : red));
          // Pixel y grows downwards, so the negative height makes a positive bar rise from the
          // base line.
          painter.drawRect(QRectF(x, y0, bw, -value * scale));
        } else {
          painter.setBrush(highlighted ? QColor(Qt::blue) : QColor(Qt::gray));
          painter.drawRect(QRectF(x, y0, bw, -kStubHeight));
        }
      }
    }
  }

  painter.setPen(QPen(Qt::black, 1));
  const double ty = thresholdY();
  painter.drawLine(QPointF(margin_, ty), QPointF(width() - margin_, ty));
}

QString PlotBar::toolTipText(const QPointF& pos) const {
  if (series_.empty()) return {};
  int slot = 0, seriesIdx = -1;
  if (!hitTest(pos.x(), slot, seriesIdx) || seriesIdx < 0) return {};
  const long long group = static_cast<long long>(slot) + smallestGroup_;
  // Zero doubles as "no entry for this group", so a bar of exactly 0 shows no tooltip either. If a
  // group occurs twice in a series, the later value is shown.
  double value = 0.0;
  for (const auto& [g, v] : series_[seriesIdx].values)
    if (g == group) value = v;
  if (value == 0.0) return {};
  const QString shown =
      std::isfinite(value) ? QStringLiteral("%1px").arg(value, 0, 'g', 4) : QStringLiteral("N/A");
  return groupLabel_ + QStringLiteral(": %1\n").arg(group) + seriesLabel_ +
         QStringLiteral(": %1\n").arg(series_[seriesIdx].name) + valueLabel_ +
         QStringLiteral(": %1").arg(shown);
}

// cursorSet_ pairs each setOverrideCursor with one restore, however many moves arrive. No cursor
// is pushed while another override is active.
void PlotBar::setSplitCursor(bool near) {
  if (near && !cursorSet_ && !QApplication::overrideCursor()) {
    QApplication::setOverrideCursor(Qt::SplitVCursor);
    cursorSet_ = true;
  } else if (!near && cursorSet_) {
    // Only our own cursor comes off the stack; a busy cursor set elsewhere stays.
    QApplication::restoreOverrideCursor();
    cursorSet_ = false;
  }
}

bool PlotBar::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ToolTip: {
      answerToolTip(event, toolTipText(QPointF(static_cast<QHelpEvent*>(event)->pos())));
      break;
    }
    case QEvent::MouseButtonPress: {
      const QPointF pos = static_cast<QMouseEvent*>(event)->position();
      // The line is tested before the bars, so a press close to it starts a drag even where it
      // runs across a bar.
      if (std::abs(pos.y() - thresholdY()) < kLineGrab) {
        dragging_ = true;
      } else {
        int slot = 0, seriesIdx = -1;
        if (hitTest(pos.x(), slot, seriesIdx) && seriesIdx != -1 && slot != -1)
          emit selectionChange(slot, seriesIdx);
      }
      break;
    }
    case QEvent::MouseMove: {
      const QPointF pos = static_cast<QMouseEvent*>(event)->position();
      setSplitCursor(std::abs(pos.y() - thresholdY()) < kLineGrab);
      if (dragging_) {
        const double scale = verticalScale();
        // This inverts thresholdY. With the base line at 205 and a scale of 20 pixels per unit, y
        // = 105 gives 5. The result is then limited to the range from 0 to the maximum.
        const double value = scale > 0.0 ? (baseLine() - pos.y()) / scale : 0.0;
        threshold_ = std::max(0.0, std::min(value, maximumValue_));
        repaint();
      }
      break;
    }
    case QEvent::MouseButtonRelease:
      dragging_ = false;
      // The signal follows every button release, also one that ends a plain click; moves during a
      // drag only repaint.
      emit thresholdChange(threshold_);
      break;
    case QEvent::Leave:
      setSplitCursor(false);
      break;
    default:
      break;
  }
  // Handled events go on to the base class as well, so its own processing still takes place.
  return Plot::event(event);
}
