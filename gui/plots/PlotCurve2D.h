// Named curves in the first quadrant with tick marks on both axes, dots at
// the data points and dashed vertical marker lines; the convergence plot.
#pragma once

#include <map>
#include <vector>

#include <QString>

#include "gui/plots/Plot.h"
#include "model/Types.h"

class PlotCurve2D : public Plot {
  Q_OBJECT

 public:
  explicit PlotCurve2D(QWidget* parent = nullptr);

  const std::map<QString, std::vector<libQuorvel::Point2>>& curves() const { return curves_; }
  const std::vector<double>& markers() const { return markers_; }
  double largestAbsX() const { return largestAbsX_; }
  double largestAbsY() const { return largestAbsY_; }
  double xTickStep() const { return xTickStep_; }
  double yTickStep() const { return yTickStep_; }
  // Widget pixel of a data point at the current size.
  QPointF toPixel(const libQuorvel::Point2& p) const;
  QString toolTipText(const QPointF& pos) const;

 public slots:
  void addCurve(std::vector<libQuorvel::Point2> points, QString name);
  void addDataPoint(libQuorvel::Point2 point, QString name);
  void addPolynomium(std::vector<double> coeffs, QString name);
  void addHorizontalLine(double x);
  void clear();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  double xScale() const;
  double yScale() const;
  void grow(const std::vector<libQuorvel::Point2>& points);

  double xTickStep_ = 1.0;
  double margin_ = 5.0;
  std::map<QString, std::vector<libQuorvel::Point2>> curves_;
  std::vector<double> markers_;
  double largestAbsX_ = 0.01;
  double largestAbsY_ = 0.01;
  double yTickStep_ = 1.0;
  QString xLabel_ = QStringLiteral("iteration");
  QString yLabel_ = QStringLiteral("cost");
  QString unit_ = QStringLiteral("px");
};
