/*
 * Sorts the cells of a padded sample grid by their corners, one level at a time, and walks the
 * crossings from cell to cell into closed polylines. traceIsoline pads the samples and reuses one
 * CellGrid for all levels; classifyIsolineCells has to refill it before each level, because
 * tracing overwrites the codes. followIsoline asks secondSideCCW for the way out of a cell, steps
 * to the neighbour behind that side and marks the cell it came through. These marks in the shared
 * grid keep the scan in traceIsoline from starting the same line twice.
 */
#include "gui/plots/Isoline.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

enum class Side { None, Left, Right, Top, Bottom };

struct CellGrid {
  int rows = 0;  // rows of cells: grid rows + 1
  int cols = 0;  // cells per row: grid columns + 1
  std::vector<IsolineCell> cells;
  // The index is not checked: callers keep 0 <= i < rows and 0 <= j < cols. The cast comes first
  // so that the product is formed in size_t rather than int.
  IsolineCell& at(int i, int j) { return cells[static_cast<std::size_t>(i) * cols + j]; }
};

// A value equal to the level counts as below, so a crossed side has one corner strictly above the
// level and one not.
bool atOrBelow(double value, double level) { return std::isnan(value) || value <= level; }

// A side is crossed when the code bits of its two corners differ. For the left side these are 8
// (top left) and 1 (bottom left): code 3 has only the 1 and is crossed, code 9 has both and is
// not.
bool crossesLeft(int c) {
  return c == 1 || c == 3 || c == 5 || c == 7 || c == 8 || c == 10 || c == 12 || c == 14;
}
bool crossesBottom(int c) {
  return c == 1 || c == 2 || c == 5 || c == 6 || c == 9 || c == 10 || c == 13 || c == 14;
}
bool crossesTop(int c) { return c >= 4 && c <= 11; }
bool crossesRight(int c) {
  return c == 2 || c == 3 || c == 4 || c == 5 || c == 10 || c == 11 || c == 12 || c == 13;
}

void classifyIsolineCells(const cv::Mat& padded, double level, CellGrid& grid) {
  for (int i = 0; i < grid.rows; ++i) {
    const double* upper = padded.ptr<double>(i);
    const double* lower = padded.ptr<double>(i + 1);
    for (int j = 0; j < grid.cols; ++j) {
      const double tl = upper[j], tr = upper[j + 1], bl = lower[j], br = lower[j + 1];
      IsolineCell& cell = grid.at(i, j);
      // Resetting the cell drops the code 15 and the fractions left over from the level before.
      cell = IsolineCell();
      cell.code = 8 * atOrBelow(tl, level) + 4 * atOrBelow(tr, level) + 2 * atOrBelow(br, level) +
                  1 * atOrBelow(bl, level);
      // Codes 5 and 10 have diagonally opposite corners on the same side of the level, so two
      // lines cross the cell. The corners' mean stands for its centre and decides how the four
      // crossings pair up.
      if (cell.code == 5 || cell.code == 10) cell.saddle = level > (tl + tr + br + bl) / 4.0;
      if (cell.code == 0 || cell.code == 15) continue;
      // The divisor is not zero for numeric corners, since a crossed side has unequal ends. With
      // level 3, tl = 1 and bl = 9 the crossing lies at (3 - 1) / (9 - 1) = 0.25 of the way down.
      if (crossesLeft(cell.code)) cell.left = (level - tl) / (bl - tl);
      if (crossesBottom(cell.code)) cell.bottom = (level - bl) / (br - bl);
      if (crossesTop(cell.code)) cell.top = (level - tl) / (tr - tl);
      if (crossesRight(cell.code)) cell.right = (level - tr) / (br - tr);
    }
  }
}

// Gives the side by which a line enters its starting cell, with the region above the level on its
// left. Saddles yield None because they hold two lines, so no trace may start in one.
Side firstSideCCW(int code) {
  switch (code) {
    case 1:
    case 3:
    case 7:
      return Side::Left;
    case 2:
    case 6:
    case 14:
      return Side::Bottom;
    case 4:
    case 12:
    case 13:
      return Side::Right;
    case 8:
    case 9:
    case 11:
      return Side::Top;
    default:
      return Side::None;
  }
}

// Gives the side by which the line leaves the cell. `previous` is the side by which it left the
// cell before, not the side it enters here: Left means it comes in through this cell's right side.
// Only saddles need it.
Side secondSideCCW(const IsolineCell& cell, Side previous) {
  switch (cell.code) {
    case 1:
    case 9:
    case 13:
      return Side::Bottom;
    case 2:
    case 3:
    case 11:
      return Side::Right;
    case 4:
    case 6:
    case 7:
      return Side::Top;
    case 8:
    case 12:
    case 14:
      return Side::Left;
    case 5:
      // In code 5 the top right and bottom left corners are low. Entering from the right with a
      // low centre (saddle true), the line cuts off the high bottom right corner and leaves at the
      // bottom; with a high centre it rounds the low top right corner and leaves at the top.
      if (previous == Side::Left) return cell.saddle ? Side::Bottom : Side::Top;
      if (previous == Side::Right) return cell.saddle ? Side::Top : Side::Bottom;
      std::cout << ".secondSideCCW: case 5!" << std::endl;
      return Side::None;
    case 10:
      if (previous == Side::Top) return cell.saddle ? Side::Left : Side::Right;
      if (previous == Side::Bottom) return cell.saddle ? Side::Right : Side::Left;
      std::cout << ".secondSideCCW: case 10!" << std::endl;
      return Side::None;
    default:
      std::cout << ".secondSideCCW! Index = " << cell.code << std::endl;
      return Side::None;
  }
}

// The crossing of `side` of cell (i, j) in the coordinates of the unpadded grid.
cv::Point2f crossing(const IsolineCell& cell, Side side, int i, int j) {
  double px = 0.0, py = 0.0;
  switch (side) {
    case Side::Left:
      px = 0.0;
      py = cell.left;
      break;
    case Side::Right:
      px = 1.0;
      py = cell.right;
      break;
    case Side::Top:
      px = cell.top;
      py = 0.0;
      break;
    case Side::Bottom:
      px = cell.bottom;
      py = 1.0;
      break;
    case Side::None:
      break;
  }
  // The 1 taken off both coordinates undoes the padding. A crossing at 0.25 of the left side of
  // cell (1, 1) becomes x = 1 + 0 - 1 = 0 and y = 1 + 0.25 - 1 = 0.25.
  return cv::Point2f(static_cast<float>(j + px - 1.0), static_cast<float>(i + py - 1.0));
}

void step(Side side, int& i, int& j) {
  switch (side) {
    case Side::Left:
      --j;
      break;
    case Side::Right:
      ++j;
      break;
    case Side::Top:
      --i;
      break;
    case Side::Bottom:
      ++i;
      break;
    case Side::None:
      break;
  }
}

void markTraced(IsolineCell& cell) {
  // Saddles keep their code: a second line may still pass through them.
  if (cell.code != 0 && cell.code != 5 && cell.code != 10) cell.code = 15;
}

void appendUnlessRepeated(std::vector<cv::Point2f>& line, const cv::Point2f& point,
                          cv::Point2f& previous) {
  constexpr double kSamePoint = 1e-10;
  // When a sample equals the level, the crossings of the two sides meeting there fall on the same
  // corner, and only one of them is kept.
  if (!(std::abs(point.x - previous.x) < kSamePoint && std::abs(point.y - previous.y) < kSamePoint))
    line.push_back(point);
  previous = point;
}

std::vector<cv::Point2f> followIsoline(CellGrid& grid, int startI, int startJ) {
  std::vector<cv::Point2f> line;
  IsolineCell& start = grid.at(startI, startJ);
  cv::Point2f previous = crossing(start, firstSideCCW(start.code), startI, startJ);
  line.push_back(previous);
  // None can be passed for the start because the scan in traceIsoline skips saddles.
  Side exit = secondSideCCW(start, Side::None);
  if (exit != Side::None) {
    appendUnlessRepeated(line, crossing(start, exit, startI, startJ), previous);
    markTraced(start);
    int i = startI, j = startJ;
    step(exit, i, j);
    // The walk ends on coming back to the start cell. That cell is already marked 15 by then, so
    // it must not be asked for an exit again.
    while (!(i == startI && j == startJ) && i >= 0 && j >= 0 && i < grid.rows && j < grid.cols) {
      IsolineCell& cell = grid.at(i, j);
      // The exit has to be read before markTraced changes the code, since code 15 has no exit.
      exit = secondSideCCW(cell, exit);
      if (exit == Side::None) break;
      appendUnlessRepeated(line, crossing(cell, exit, i, j), previous);
      step(exit, i, j);
      markTraced(cell);
    }
  }
  // The first point is appended without a test, so the last point equals the first even if the
  // walk broke off early.
  line.push_back(line.front());
  return line;
}

}  // namespace

std::vector<IsolineLevel> traceIsoline(const cv::Mat& grid, const std::vector<double>& levels) {
  std::vector<IsolineLevel> result;
  // The pad value below is taken from the smallest level, which does not exist for an empty list.
  if (levels.empty()) return result;
  cv::Mat samples;
  if (grid.channels() == 1 && !grid.empty()) grid.convertTo(samples, CV_64F);
  const double pad = *std::min_element(levels.begin(), levels.end()) - 1.0;
  // A grid of several channels has no single value per sample: no lines.
  const int rows = samples.rows, cols = samples.cols;
  // If samples stayed empty, this is a 2 x 2 block of pad values: its one cell gets code 15, and
  // each level still yields an entry, without polylines.
  cv::Mat padded(rows + 2, cols + 2, CV_64FC1, cv::Scalar(pad));
  if (!samples.empty()) samples.copyTo(padded(cv::Rect(1, 1, cols, rows)));

  CellGrid cells;
  // A grid of 3 x 4 samples is padded to 5 x 6, which has 4 x 5 cells.
  cells.rows = rows + 1;
  cells.cols = cols + 1;
  cells.cells.resize(static_cast<std::size_t>(cells.rows) * cells.cols);
  result.reserve(levels.size());
  for (double level : levels) {
    classifyIsolineCells(padded, level, cells);
    IsolineLevel traced;
    traced.level = level;
    for (int i = 0; i < cells.rows; ++i) {
      for (int j = 0; j < cells.cols; ++j) {
        // The code is read afresh for each cell, because a line followed from an earlier cell may
        // have marked this one since.
        const int code = cells.at(i, j).code;
        if (code == 0 || code == 5 || code == 10 || code == 15) continue;
        traced.polylines.push_back(followIsoline(cells, i, j));
      }
    }
    result.push_back(std::move(traced));
  }
  return result;
}
