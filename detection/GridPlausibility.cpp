#include "detection/GridPlausibility.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

namespace libQuorvel {

namespace {

// Neighbouring spacings along a row or column of a board in perspective
// differ by far less than this factor, and the middle corner of three lies
// close to the line through the outer two (lens distortion bends the rows
// only gently over one square).
constexpr double kMaxSpacingRatio = 2.0;
constexpr double kMaxBendPerSpacing = 0.25;
// A square's grey level is sampled on a small lattice near the corner,
// at these fractions of the steps to the neighbouring corners: printed boards
// often cut their outer squares short, so the square's centre may lie off it.
constexpr double kSampleOffsets[] = {0.2, 0.3, 0.4};
// At a corner the two diagonal pairs of squares differ by at least this many
// grey levels and by at least this multiple of the difference within a pair.
constexpr double kMinContrast = 4.0;
constexpr double kContrastPerMismatch = 2.0;
// A square between four neighbouring corners is sampled at these fractions
// of its sides, away from its edges; its samples lie within this fraction of
// the board's contrast of each other.
constexpr double kCellFractions[] = {0.3, 0.5, 0.7};
constexpr double kMaxCellSpread = 0.5;
// Blur, glare or a square cut by the image border can spoil a few corners
// of a true board; a wrong grid spoils most.
constexpr double kMinSaddleShare = 0.8;
// A side of the grid beyond which at least this share of the corners
// continues the checker pattern means the board is larger than the grid.
constexpr double kMaxContinuedShare = 0.5;

struct Vec {
  double x = 0.0, y = 0.0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y}; }
double length(Vec a) { return std::hypot(a.x, a.y); }

enum class Saddle { Untested, None, Even, Odd };

class Grid {
 public:
  Grid(const GreyImage& image, const GridSize& size, const PointList& corners)
      : image_(image),
        rows_(static_cast<long>(size.rows)),
        columns_(static_cast<long>(size.columns)),
        corners_(corners) {}

  long rows() const { return rows_; }
  long columns() const { return columns_; }
  Vec at(long r, long c) const {
    const Point2& p = corners_[static_cast<std::size_t>(r * columns_ + c)];
    return {p.x, p.y};
  }
  // One step along the row (u) and along the column (v) at a corner.
  Vec alongRow(long r, long c) const {
    if (columns_ < 2) return {};
    if (c == 0) return at(r, 1) - at(r, 0);
    if (c == columns_ - 1) return at(r, c) - at(r, c - 1);
    return 0.5 * (at(r, c + 1) - at(r, c - 1));
  }
  Vec alongColumn(long r, long c) const {
    if (rows_ < 2) return {};
    if (r == 0) return at(1, c) - at(0, c);
    if (r == rows_ - 1) return at(r, c) - at(r - 1, c);
    return 0.5 * (at(r + 1, c) - at(r - 1, c));
  }

  // The checker parity of a would-be corner at p with the steps u and v:
  // Even when the squares towards +u+v and -u-v are the darker pair.
  Saddle saddleAt(Vec p, Vec u, Vec v) const {
    double quadrant[2][2];
    for (int s = 0; s < 2; ++s) {
      for (int t = 0; t < 2; ++t) {
        const double su = s == 0 ? 1.0 : -1.0, tv = t == 0 ? 1.0 : -1.0;
        double sum = 0.0;
        int count = 0;
        for (double a : kSampleOffsets) {
          for (double b : kSampleOffsets) {
            double value = 0.0;
            if (!sample(p + (su * a) * u + (tv * b) * v, value)) return Saddle::Untested;
            sum += value;
            ++count;
          }
        }
        quadrant[s][t] = sum / count;
      }
    }
    // [0][0] is +u+v, [1][1] is -u-v: one diagonal; [0][1], [1][0] the other.
    const double diagonal = 0.5 * (quadrant[0][0] + quadrant[1][1]);
    const double other = 0.5 * (quadrant[0][1] + quadrant[1][0]);
    const double mismatch = std::max(std::abs(quadrant[0][0] - quadrant[1][1]),
                                     std::abs(quadrant[0][1] - quadrant[1][0]));
    const double contrast = std::abs(diagonal - other);
    if (contrast < kMinContrast || contrast < kContrastPerMismatch * mismatch) return Saddle::None;
    return diagonal < other ? Saddle::Even : Saddle::Odd;
  }

  bool sample(Vec p, double& value) const {
    const int w = image_.size.width, h = image_.size.height;
    if (!(p.x >= 0.0 && p.y >= 0.0 && p.x <= w - 1 && p.y <= h - 1)) return false;
    const int x0 = std::min(static_cast<int>(p.x), std::max(w - 2, 0));
    const int y0 = std::min(static_cast<int>(p.y), std::max(h - 2, 0));
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = p.x - x0, fy = p.y - y0;
    const auto px = [&](int x, int y) {
      return static_cast<double>(image_.pixels[static_cast<std::size_t>(y) * w + x]);
    };
    value = (1 - fy) * ((1 - fx) * px(x0, y0) + fx * px(x1, y0)) +
            fy * ((1 - fx) * px(x0, y1) + fx * px(x1, y1));
    return true;
  }

 private:
  const GreyImage& image_;
  long rows_, columns_;
  const PointList& corners_;
};

// Whether three neighbouring corners along a line are spaced as a grid in
// perspective: similar steps, the middle one near the line of the others.
bool spacedLikeAGrid(Vec a, Vec b, Vec c) {
  const double d1 = length(b - a), d2 = length(c - b);
  if (!(d1 > 0.0 && d2 > 0.0)) return false;
  if (std::max(d1, d2) > kMaxSpacingRatio * std::min(d1, d2)) return false;
  const Vec line = c - a;
  const double span = length(line);
  const Vec ab = b - a;
  const double bend = std::abs(line.x * ab.y - line.y * ab.x) / span;
  return bend <= kMaxBendPerSpacing * 0.5 * (d1 + d2);
}

// Whether the squares between the corners are whole squares of one grey
// level each, dark and light alternating as on a checkerboard: a grid of the
// wrong size that a finder lays over the board spans several squares per
// cell.
bool cellsAreSquares(const Grid& grid) {
  const long R = grid.rows(), C = grid.columns();
  struct Cell {
    double mean, spread;
    bool even;
  };
  std::vector<Cell> cells;
  for (long r = 0; r + 1 < R; ++r) {
    for (long c = 0; c + 1 < C; ++c) {
      const Vec p00 = grid.at(r, c), p01 = grid.at(r, c + 1), p10 = grid.at(r + 1, c),
                p11 = grid.at(r + 1, c + 1);
      double low = 1e9, high = -1e9, sum = 0.0;
      int count = 0;
      for (double a : kCellFractions) {
        for (double b : kCellFractions) {
          const Vec p = (1 - a) * ((1 - b) * p00 + b * p10) + a * ((1 - b) * p01 + b * p11);
          double value = 0.0;
          if (!grid.sample(p, value)) continue;
          low = std::min(low, value), high = std::max(high, value), sum += value, ++count;
        }
      }
      if (count > 0) cells.push_back({sum / count, high - low, (r + c) % 2 == 0});
    }
  }
  if (cells.empty()) return true;
  double sums[2] = {0.0, 0.0};
  int counts[2] = {0, 0};
  for (const Cell& cell : cells) sums[cell.even] += cell.mean, counts[cell.even]++;
  if (counts[0] == 0 || counts[1] == 0) return true;  // one cell: nothing to compare
  const double means[2] = {sums[0] / counts[0], sums[1] / counts[1]};
  const double contrast = std::abs(means[1] - means[0]);
  if (contrast < kMinContrast) return false;
  std::size_t square = 0;
  for (const Cell& cell : cells) {
    square += cell.spread <= kMaxCellSpread * contrast &&
              std::abs(cell.mean - means[cell.even]) < 0.5 * contrast;
  }
  return static_cast<double>(square) >= kMinSaddleShare * static_cast<double>(cells.size());
}

Saddle expectedParity(Saddle atOrigin, long r, long c) {
  if ((r + c) % 2 == 0) return atOrigin;
  return atOrigin == Saddle::Even ? Saddle::Odd : Saddle::Even;
}

}  // namespace

std::string checkerboardGridRefusal(const GreyImage& image, const GridSize& size,
                                    const PointList& corners) {
  std::ostringstream s;
  const auto board = [&] {
    std::ostringstream b;
    b << size.rows << " x " << size.columns;
    return b.str();
  };
  const std::string hint = " Check the board size (rows x columns of inner corners).";
  if (size.rows == 0 || size.columns == 0 || corners.size() != size.rows * size.columns) {
    s << "The finder returned " << corners.size() << " corners for a board of " << board()
      << " inner corners." << hint;
    return s.str();
  }
  const Grid grid(image, size, corners);
  const long R = grid.rows(), C = grid.columns();

  for (long r = 0; r < R; ++r) {
    for (long c = 0; c < C; ++c) {
      const bool row =
          c + 2 < C && !spacedLikeAGrid(grid.at(r, c), grid.at(r, c + 1), grid.at(r, c + 2));
      const bool column =
          r + 2 < R && !spacedLikeAGrid(grid.at(r, c), grid.at(r + 1, c), grid.at(r + 2, c));
      if (row || column) {
        s << "The corners found are not spaced like a grid of " << board() << " inner corners."
          << hint;
        return s.str();
      }
    }
  }

  if (!cellsAreSquares(grid)) {
    s << "The corners found for a board of " << board()
      << " inner corners do not enclose the squares of a checkerboard." << hint;
    return s.str();
  }

  // Parity of every corner, told by the corner at the grid's origin.
  std::size_t tested = 0, even = 0, odd = 0;
  for (long r = 0; r < R; ++r) {
    for (long c = 0; c < C; ++c) {
      Saddle saddle = grid.saddleAt(grid.at(r, c), grid.alongRow(r, c), grid.alongColumn(r, c));
      if (saddle == Saddle::Untested) continue;
      ++tested;
      if (saddle == Saddle::None) continue;
      // Normalised to the origin's parity.
      if ((r + c) % 2 != 0) saddle = saddle == Saddle::Even ? Saddle::Odd : Saddle::Even;
      (saddle == Saddle::Even ? even : odd)++;
    }
  }
  if (tested == 0) return {};
  const std::size_t agreeing = std::max(even, odd);
  if (static_cast<double>(agreeing) < kMinSaddleShare * static_cast<double>(tested)) {
    s << "Of the " << corners.size() << " corners found for a board of " << board()
      << " inner corners, " << tested - agreeing << " are not corners of the checker pattern."
      << hint;
    return s.str();
  }
  const Saddle origin = even >= odd ? Saddle::Even : Saddle::Odd;

  // One step beyond each side, a board of exactly this size has its border,
  // not further corners of the same pattern.
  const auto continued = [&](long count, auto&& at) {
    std::size_t sideTested = 0, corner = 0;
    for (long i = 0; i < count; ++i) {
      long r = 0, c = 0;
      Vec outward;
      at(i, r, c, outward);
      const Vec u = grid.alongRow(r, c), v = grid.alongColumn(r, c);
      const Saddle saddle = grid.saddleAt(grid.at(r, c) + outward, u, v);
      if (saddle == Saddle::Untested) continue;
      ++sideTested;
      // The position one step out has the parity of its neighbour flipped.
      if (saddle != Saddle::None && saddle != expectedParity(origin, r, c)) ++corner;
    }
    return sideTested > 0 &&
           static_cast<double>(corner) >= kMaxContinuedShare * static_cast<double>(sideTested);
  };
  const bool beyond =
      continued(C, [&](long i, long& r, long& c,
                       Vec& o) { r = 0, c = i, o = -1.0 * grid.alongColumn(r, c); }) ||
      continued(C, [&](long i, long& r, long& c,
                       Vec& o) { r = R - 1, c = i, o = grid.alongColumn(r, c); }) ||
      continued(R, [&](long i, long& r, long& c,
                       Vec& o) { r = i, c = 0, o = -1.0 * grid.alongRow(r, c); }) ||
      continued(
          R, [&](long i, long& r, long& c, Vec& o) { r = i, c = C - 1, o = grid.alongRow(r, c); });
  if (beyond) {
    s << "The checker pattern continues beyond the " << board() << " inner corners found." << hint;
    return s.str();
  }
  return {};
}

}  // namespace libQuorvel
