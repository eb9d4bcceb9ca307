// The scatter plots' dots (3 px round, antialiased) as small pictures
// rendered once per colour at sixteen sub-pixel offsets, so that a hundred
// thousand dots are a hundred thousand small copies rather than as many
// antialiased strokes.
#pragma once

#include <array>

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QSize>

class QPainter;

class DotStamps {
 public:
  explicit DotStamps(const QColor& colour);
  // Draws the dot centred at p (device pixels) when it falls on the device
  // of size `bounds`; dots off it, or not finite, are skipped.
  void draw(QPainter& painter, const QPointF& p, const QSize& bounds) const;

  // The plots' two dot colours.
  static const DotStamps& red();
  static const DotStamps& blue();

  static constexpr int kSteps = 4;  // sub-pixel positions per axis
  static constexpr int kSide = 6;   // stamp size in pixels

 private:
  std::array<QImage, kSteps * kSteps> stamps_;
};
