// Grouped bars, one group per pose and one bar per camera in each group, with
// the selection highlighted and a threshold line the user drags. Bars above
// the threshold are drawn half transparent; values are read in tooltips.
#pragma once

#include <utility>
#include <vector>

#include <QString>

#include "gui/plots/Plot.h"

struct BarSeries {
  std::vector<std::pair<int, double>> values;  // (group number, value)
  QString name;
};

class PlotBar : public Plot {
  Q_OBJECT

 public:
  explicit PlotBar(QWidget* parent = nullptr);
  ~PlotBar() override;

  double threshold() const { return threshold_; }
  double maximumValue() const { return maximumValue_; }
  double groupGap() const { return groupGap_; }
  int smallestGroup() const { return smallestGroup_; }
  int largestGroup() const { return largestGroup_; }
  const std::vector<BarSeries>& series() const { return series_; }

  // Where things are drawn at the current size, for callers that point at them.
  double groupWidth() const;
  double barWidth() const;
  double baseLine() const;
  double thresholdY() const;
  // Left edge of the bar of `seriesIdx` in slot k = group - smallest group.
  double barLeft(int slot, int seriesIdx) const;
  // The text shown when hovering at pos; empty for none.
  QString toolTipText(const QPointF& pos) const;

 signals:
  void selectionChange(int groupIdx, int seriesIdx);
  void thresholdChange(double threshold);

 public slots:
  void paintEvent(QPaintEvent* event) override;
  void addBarSeries(std::vector<double> vals, QString name);
  void addBarSeries(std::vector<std::pair<int, double>> vals, QString name);
  void setSelection(int groupIdx, int seriesIdx);
  void clear();

 protected:
  bool event(QEvent* event) override;

 private:
  double verticalScale() const;
  // Group slot and series index under horizontal position x; false when none.
  bool hitTest(double x, int& slot, int& seriesIdx) const;
  void setSplitCursor(bool near);

  QString groupLabel_ = QStringLiteral("pose");
  QString seriesLabel_ = QStringLiteral("camera");
  QString valueLabel_ = QStringLiteral("RPE");
  QString unit_ = QStringLiteral("px");
  std::vector<BarSeries> series_;
  double maximumValue_ = 0.0;
  int smallestGroup_ = 0;
  int largestGroup_ = 0;
  double margin_ = 5.0;
  double groupGap_ = 5.0;
  int selectedGroup_ = -1;
  int selectedSeries_ = -1;
  double threshold_ = 0.0;
  bool dragging_ = false;
  bool cursorSet_ = false;  // the override cursor on the stack is ours
};
