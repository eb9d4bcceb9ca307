// The picture of a residual density and its iso-density lines, shared by the
// density plot and the density mode of the scatter plot: grey levels dark
// where the density is high, red lines at 10 % ... 90 % of the largest value.
#pragma once

#include <vector>

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

#include <opencv2/core.hpp>

#include "gui/plots/Isoline.h"

class QPainter;

struct DensityOverlay {
  QImage picture;              // one RGB pixel per sample, row 0 on top
  std::vector<double> levels;  // the nine line levels, ascending
  // Lines in data units: the grid covers [-size, size] in x and y, y upwards.
  std::vector<IsolineLevel> contours;
};

// Builds the overlay of a one-channel grid of any numeric depth covering
// [-size, size]^2. Samples that are not finite count as empty (white, below
// every line). False with a reason for an empty or multi-channel grid.
bool makeDensityOverlay(const cv::Mat& density, double size, DensityOverlay& overlay,
                        QString* error);

// The square the picture fills: side min(w, h) - 2 margin, centred.
QRectF densitySquare(const QSize& widgetSize, double margin);

// The lines as closed red outlines, each point mapped to pixels by
// centre + scale * (x, -y); points that are not finite are left out.
void drawDensityContours(QPainter& painter, const std::vector<IsolineLevel>& contours,
                         const QPointF& centre, double scale);
