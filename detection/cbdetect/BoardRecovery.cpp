/*
 * Recovers chessboards from a list of detected corners, as matrices whose cells hold corner
 * indices. collectBoards() tries every corner as the centre of a 3 x 3 seed, grows each seed line
 * by line while the board energy falls, and then settles which of the overlapping results to keep.
 * New lines come from extrapolating the three outermost corners of each row or column and taking a
 * free corner close to the prediction. Growth inside collectBoards() uses an incremental energy,
 * which has to agree with boardEnergy(); extendBoard() makes a single step on a plain matrix.
 */
#include "detection/cbdetect/BoardRecovery.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace libQuorvel::cbdetect {

namespace {

constexpr int kSeedSize = 3;
constexpr int kMinSeedCorners = kSeedSize * kSeedSize;
constexpr double kLateralPenalty = 5.0;  // weight of the sideways offset in a directional search
constexpr double kMaxSeedSpread = 0.3;   // relative spread of the seed's neighbour distances
constexpr double kMaxExtensionDistance = 5.0;  // pixels from the predicted corner
// Doubles as the mark for "no corner ahead" in nearestInDirection(), which seedBoard() looks for.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

double norm(const cv::Point2d& p) { return std::sqrt(p.x * p.x + p.y * p.y); }

// Which corners a board holds.
std::vector<char> usedCorners(std::size_t cornerCount, const cv::Mat& board) {
  std::vector<char> used(cornerCount, 0);
  for (int r = 0; r < board.rows; ++r) {
    for (int c = 0; c < board.cols; ++c) {
      const int index = board.at<int>(r, c);
      // Empty cells and indices beyond the corner list are skipped, so the write stays within the
      // vector.
      if (index > kEmptyCell && static_cast<std::size_t>(index) < cornerCount) used[index] = 1;
    }
  }
  return used;
}

// Uniform grid over the corner positions, so the nearest corner to a
// predicted point is found among the few corners close to it.
class CornerIndex {
 public:
  // Only a reference to the list is kept: the corners must outlive the index and must not move
  // while it is in use.
  explicit CornerIndex(const CornerList& corners) : corners_(corners) {
    for (int i = 0; i < static_cast<int>(corners.size()); ++i) {
      const cv::Point2d& p = corners[i].point;
      if (!std::isfinite(p.x) || !std::isfinite(p.y))
        continue;  // never within reach of a prediction
      cells_[key(cellOf(p.x), cellOf(p.y))].push_back(i);
    }
  }

  // The free corner of smallest squared distance below kMaxExtensionDistance^2
  // (the lowest index on ties, as in a scan of the free list), or -1.
  int nearestFree(const cv::Point2d& target, const std::vector<char>& used) const {
    int best = -1;
    double bestDistance = kMaxExtensionDistance * kMaxExtensionDistance;
    // Tested before cellOf(), because converting a non-finite value to an integer is undefined.
    if (!std::isfinite(target.x) || !std::isfinite(target.y)) return best;
    const long long cx = cellOf(target.x);
    const long long cy = cellOf(target.y);
    // Cells are as wide as the reach, so the 3 x 3 block holds every corner that can qualify. A
    // target at x = 12 lies in cell 2; the block spans 5 to 20, while the reach is 7 to 17.
    for (long long y = cy - 1; y <= cy + 1; ++y) {
      for (long long x = cx - 1; x <= cx + 1; ++x) {
        const auto it = cells_.find(key(x, y));
        if (it == cells_.end()) continue;
        for (int i : it->second) {
          if (used[i]) continue;
          const cv::Point2d d = corners_[i].point - target;
          const double distance = d.x * d.x + d.y * d.y;
          // Cells are not visited in index order, so ties need the explicit index comparison. The
          // best >= 0 test keeps out a corner at exactly the limit, where the distance equals the
          // starting value of 25.
          if (distance < bestDistance || (distance == bestDistance && best >= 0 && i < best)) {
            bestDistance = distance;
            best = i;
          }
        }
      }
    }
    return best;
  }

 private:
  static long long cellOf(double coordinate) {
    return static_cast<long long>(std::floor(coordinate / kMaxExtensionDistance));
  }
  // Distant cells may share a key. That only adds candidates to a bucket, and the distance test
  // drops them. The nine keys of one lookup differ, so no bucket is scanned twice.
  static long long key(long long x, long long y) { return x * 1000003LL + y; }

  const CornerList& corners_;
  std::unordered_map<long long, std::vector<int>> cells_;
};

// The three cells of a line nearest the side, outermost last.
std::array<cv::Point, 3> lineCells(const cv::Mat& board, BoardSide side, int line) {
  // cv::Point takes the column first, then the row. The board needs at least three cells across
  // the chosen side, or the indices leave the matrix.
  switch (side) {
    case BoardSide::Left:
      return {cv::Point(2, line), cv::Point(1, line), cv::Point(0, line)};
    case BoardSide::Right:
      return {cv::Point(board.cols - 3, line), cv::Point(board.cols - 2, line),
              cv::Point(board.cols - 1, line)};
    case BoardSide::Top:
      return {cv::Point(line, 2), cv::Point(line, 1), cv::Point(line, 0)};
    case BoardSide::Bottom:
      return {cv::Point(line, board.rows - 3), cv::Point(line, board.rows - 2),
              cv::Point(line, board.rows - 1)};
  }
  return {};
}

cv::Mat extendBoardWith(const CornerList& corners, const CornerIndex& index, const cv::Mat& board,
                        BoardSide side, bool allowPartial) {
  const std::vector<char> used = usedCorners(corners.size(), board);
  // Without a free corner nothing can be added. As in the other cases where the board cannot grow,
  // the caller gets a copy that shares no data with the input.
  if (std::find(used.begin(), used.end(), 0) == used.end()) return board.clone();

  const bool alongRows = side == BoardSide::Left || side == BoardSide::Right;
  const int lineCount = alongRows ? board.rows : board.cols;
  std::vector<std::pair<int, int>> recorded;  // (line, corner index)
  for (int line = 0; line < lineCount; ++line) {
    const std::array<cv::Point, 3> cells = lineCells(board, side, line);
    std::array<int, 3> idx{};
    bool complete = true;
    for (int k = 0; k < 3; ++k) {
      idx[k] = board.at<int>(cells[k]);
      complete = complete && idx[k] != kEmptyCell;
    }
    // A line with a gap among its three outer cells predicts nothing. With allowPartial its new
    // cell stays empty; without it the missing entry makes the whole step fail below.
    if (!complete) continue;
    const cv::Point2d predicted =
        extrapolateCorner(corners[idx[0]].point, corners[idx[1]].point, corners[idx[2]].point);
    const int nearest = index.nearestFree(predicted, used);
    if (nearest >= 0) recorded.emplace_back(line, nearest);
  }
  if (recorded.empty()) return board.clone();
  if (!allowPartial && static_cast<int>(recorded.size()) != lineCount) return board.clone();
  // Two lines that claim the same corner void the whole step, also when partial lines are allowed,
  // since a corner may appear on a board only once.
  for (std::size_t a = 0; a < recorded.size(); ++a) {
    for (std::size_t b = a + 1; b < recorded.size(); ++b) {
      if (recorded[a].second == recorded[b].second) return board.clone();
    }
  }

  cv::Mat newLine = alongRows ? cv::Mat(lineCount, 1, CV_32S, cv::Scalar(kEmptyCell))
                              : cv::Mat(1, lineCount, CV_32S, cv::Scalar(kEmptyCell));
  // The single-index at() works for both shapes, one column or one row.
  for (const auto& [line, corner] : recorded) newLine.at<int>(line) = corner;
  cv::Mat grown;
  // Growing on the left or at the top shifts the column or row numbers of all existing cells by
  // one.
  switch (side) {
    case BoardSide::Left:
      cv::hconcat(newLine, board, grown);
      break;
    case BoardSide::Right:
      cv::hconcat(board, newLine, grown);
      break;
    case BoardSide::Top:
      cv::vconcat(newLine, board, grown);
      break;
    case BoardSide::Bottom:
      cv::vconcat(board, newLine, grown);
      break;
  }
  return grown;
}

// A board that grows by one row or column at a time on any side, in a
// canvas with room around it: adding a line costs the line, not the board.
class GrowingBoard {
 public:
  // The canvas is three times the board each way with the board in the middle: a 3 x 3 seed sits
  // at (3, 3) of a 9 x 9 canvas and can take three lines on any side before regrow() is needed.
  explicit GrowingBoard(const cv::Mat& board)
      : rows_(board.rows),
        cols_(board.cols),
        capRows_(3 * board.rows),
        capCols_(3 * board.cols),
        top_(board.rows),
        left_(board.cols),
        cells_(static_cast<std::size_t>(capRows_) * capCols_, kEmptyCell) {
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < cols_; ++c) set(r, c, board.at<int>(r, c));
    }
  }

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int at(int r, int c) const {
    // r and c are board coordinates, translated by the position of the board's top left cell; they
    // are not range checked.
    return cells_[static_cast<std::size_t>(top_ + r) * capCols_ + left_ + c];
  }
  void set(int r, int c, int value) {
    cells_[static_cast<std::size_t>(top_ + r) * capCols_ + left_ + c] = value;
  }

  // Adds a line of empty cells on a side.
  void addLine(BoardSide side) {
    const bool column = side == BoardSide::Left || side == BoardSide::Right;
    const bool full = (side == BoardSide::Left && left_ == 0) ||
                      (side == BoardSide::Right && left_ + cols_ == capCols_) ||
                      (side == BoardSide::Top && top_ == 0) ||
                      (side == BoardSide::Bottom && top_ + rows_ == capRows_);
    // Must come before the offset moves: with left_ at 0 the decrement below would place the board
    // outside the canvas.
    if (full) regrow();
    // Left and top move the origin, while right and bottom only need the larger count. The added
    // cells are already empty, because the canvas is filled with kEmptyCell and cells beyond the
    // board have not been written.
    switch (side) {
      case BoardSide::Left:
        --left_;
        break;
      case BoardSide::Top:
        --top_;
        break;
      default:
        break;
    }
    (column ? cols_ : rows_) += 1;
  }

  cv::Mat toMat() const {
    cv::Mat board(rows_, cols_, CV_32S);
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < cols_; ++c) board.at<int>(r, c) = at(r, c);
    }
    return board;
  }

 private:
  // Doubles the canvas, the board in its middle.
  void regrow() {
    const int capRows = 2 * capRows_, capCols = 2 * capCols_;
    // A board 6 wide that touches the edge of a canvas 9 wide moves to column 6 of one 18 wide,
    // which leaves 6 free columns on both sides.
    const int top = (capRows - rows_) / 2, left = (capCols - cols_) / 2;
    std::vector<int> cells(static_cast<std::size_t>(capRows) * capCols, kEmptyCell);
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < cols_; ++c)
        cells[static_cast<std::size_t>(top + r) * capCols + left + c] = at(r, c);
    }
    // Updated only after the copy, because at() still reads through the old offsets and the old
    // width.
    capRows_ = capRows, capCols_ = capCols, top_ = top, left_ = left;
    cells_.swap(cells);
  }

  int rows_, cols_, capRows_, capCols_, top_, left_;
  std::vector<int> cells_;
};

// The structure error of three consecutive corners (boardEnergy).
void considerTriple(const CornerList& corners, int a, int b, int c, double& e) {
  if (a == kEmptyCell || b == kEmptyCell || c == kEmptyCell) return;
  const cv::Point2d& pa = corners[a].point;
  const cv::Point2d& pb = corners[b].point;
  const cv::Point2d& pc = corners[c].point;
  // Measures how far the middle corner is from the midpoint, relative to the span. Evenly spaced
  // corners on a line give 0; positions 0, 10 and 22 give 2 / 22, about 0.09. If the outer two
  // coincide away from the middle one, the ratio is infinite.
  const double ratio = norm(pa + pc - 2 * pb) / norm(pa - pc);
  if (ratio > e) e = ratio;  // a NaN ratio leaves e unchanged
}

// One growth step proposed on a side: the (line, corner) pairs of the new
// line, empty when the side does not grow.
struct Proposal {
  std::vector<std::pair<int, int>> recorded;
  double structure = 0.0;  // structure error of the grown board
  int cells = 0;           // corners of the grown board
};

// The proposal of extendBoard on one side of a growing board, with the
// energy of the grown board worked out from the new line alone: its triples
// are those through the new cells, and the structure error is a maximum.
Proposal proposeLine(const CornerList& corners, const CornerIndex& index, const GrowingBoard& board,
                     BoardSide side, bool allowPartial, const std::vector<char>& used,
                     std::vector<int>& stamp, int& stampValue, double structure, int cells) {
  Proposal proposal;
  const bool alongRows = side == BoardSide::Left || side == BoardSide::Right;
  const int lineCount = alongRows ? board.rows() : board.cols();
  // The cells of a line nearest the side, outermost last, as (row, column).
  const auto cell = [&](int line, int depth) -> std::pair<int, int> {
    // Depth 0 is the outermost existing line on that side, depth 2 the third one inwards.
    switch (side) {
      case BoardSide::Left:
        return {line, depth};
      case BoardSide::Right:
        return {line, board.cols() - 1 - depth};
      case BoardSide::Top:
        return {depth, line};
      case BoardSide::Bottom:
        return {board.rows() - 1 - depth, line};
    }
    return {0, 0};
  };
  for (int line = 0; line < lineCount; ++line) {
    std::array<int, 3> idx{};
    bool complete = true;
    for (int k = 0; k < 3; ++k) {
      // Read from the inside out, so idx[2] is the outermost corner, as extrapolateCorner()
      // expects its last point.
      const auto [r, c] = cell(line, 2 - k);
      idx[k] = board.at(r, c);
      complete = complete && idx[k] != kEmptyCell;
    }
    if (!complete) continue;
    const cv::Point2d predicted =
        extrapolateCorner(corners[idx[0]].point, corners[idx[1]].point, corners[idx[2]].point);
    // used is not updated within a proposal, so two lines can find the same corner; the stamps
    // below catch that.
    const int nearest = index.nearestFree(predicted, used);
    if (nearest >= 0) proposal.recorded.emplace_back(line, nearest);
  }
  const auto rejected = [&proposal] {
    proposal.recorded.clear();
    return proposal;
  };
  if (proposal.recorded.empty()) return proposal;
  if (!allowPartial && static_cast<int>(proposal.recorded.size()) != lineCount) return rejected();
  // A fresh value makes all earlier marks stale without clearing the vector. Marks and counter
  // both start at 0, so the first proposal that gets here stamps with 1. The caller must pass the
  // same stamp and stampValue to every proposal.
  ++stampValue;
  for (const auto& [line, corner] : proposal.recorded) {
    if (stamp[corner] == stampValue) return rejected();  // one corner for two lines
    stamp[corner] = stampValue;
  }

  std::vector<int> newLine(lineCount, kEmptyCell);
  // All triples of the old board survive the growth, so its structure error is the starting
  // maximum and only triples with a new cell can raise it.
  double e = structure;
  for (const auto& [line, corner] : proposal.recorded) {
    newLine[line] = corner;
    const auto [r1, c1] = cell(line, 0);
    const auto [r2, c2] = cell(line, 1);
    // The triple across the new line: the new corner and the two existing cells behind it.
    considerTriple(corners, corner, board.at(r1, c1), board.at(r2, c2), e);
  }
  // Triples along the new line need all of newLine filled in, hence the separate loop. Those
  // touching a gap are skipped by considerTriple().
  for (int k = 0; k + 2 < lineCount; ++k)
    considerTriple(corners, newLine[k], newLine[k + 1], newLine[k + 2], e);
  proposal.structure = e;
  proposal.cells = cells + static_cast<int>(proposal.recorded.size());
  return proposal;
}

// Seeds and grows the board of one seed corner; an empty matrix when the seed
// gives no acceptable board. The growth is that of extendBoard and
// boardEnergy, step for step, without copying the board per proposal.
BoardCandidate growBoard(const CornerList& corners, const CornerIndex& index, int seed,
                         bool allowPartial) {
  BoardCandidate result;
  cv::Mat seeded(kSeedSize, kSeedSize, CV_32S, cv::Scalar(kEmptyCell));
  // A positive energy means a structure error above 1, as the energy is the corner count times
  // (error - 1).
  if (!seedBoard(corners, seeded, seed) || boardEnergy(corners, seeded) > 0) return result;

  GrowingBoard board(seeded);
  std::vector<char> used = usedCorners(corners.size(), seeded);
  // Kept in step with used during growth, so running out of corners is noticed without a scan.
  std::size_t free = static_cast<std::size_t>(std::count(used.begin(), used.end(), 0));
  std::vector<int> stamp(corners.size(), 0);
  int stampValue = 0;
  int cells = 0;
  double structure = 0.0;
  for (int r = 0; r < seeded.rows; ++r) {
    for (int c = 0; c < seeded.cols; ++c) cells += seeded.at<int>(r, c) != kEmptyCell;
  }
  // boardEnergy() returns only the combined value, so the structure error of the seed is worked
  // out here to start the incremental sums.
  for (int r = 0; r < seeded.rows; ++r) {
    for (int c = 0; c + 2 < seeded.cols; ++c) {
      considerTriple(corners, seeded.at<int>(r, c), seeded.at<int>(r, c + 1),
                     seeded.at<int>(r, c + 2), structure);
    }
  }
  for (int c = 0; c < seeded.cols; ++c) {
    for (int r = 0; r + 2 < seeded.rows; ++r) {
      considerTriple(corners, seeded.at<int>(r, c), seeded.at<int>(r + 1, c),
                     seeded.at<int>(r + 2, c), structure);
    }
  }

  constexpr std::array<BoardSide, 4> sides = {BoardSide::Left, BoardSide::Right, BoardSide::Top,
                                              BoardSide::Bottom};
  for (;;) {
    // Same formula as boardEnergy(): 9 corners with a structure error of 0.1 give 0.9 - 9 = -8.1.
    // Growing to 12 corners pays off even if the error rises to 0.12, as 1.44 - 12 = -10.56.
    const double energy = cells * structure - cells;
    if (free == 0) break;  // every proposal leaves the board as it is
    Proposal best;
    BoardSide bestSide = BoardSide::Left;
    double bestEnergy = kInfinity;
    bool first = true;
    for (BoardSide side : sides) {
      Proposal proposal = proposeLine(corners, index, board, side, allowPartial, used, stamp,
                                      stampValue, structure, cells);
      // A side that cannot grow scores the present energy, so it cannot pass the strict test for
      // an improvement below.
      const double proposalEnergy =
          proposal.recorded.empty() ? energy : proposal.cells * proposal.structure - proposal.cells;
      // The first side is taken whatever its energy; later ones must be strictly better, so ties
      // go to the earlier entry of sides.
      if (first || proposalEnergy < bestEnergy) {
        best = std::move(proposal);
        bestSide = side;
        bestEnergy = proposalEnergy;
        first = false;
      }
    }
    // The negated form also stops on a NaN energy. Each round that continues uses up at least one
    // free corner, which bounds the loop.
    if (!(energy > bestEnergy) || best.recorded.empty()) break;
    // The line is added before the corners are set, so row or column 0, or the last one, already
    // means the new line.
    board.addLine(bestSide);
    for (const auto& [line, corner] : best.recorded) {
      switch (bestSide) {
        case BoardSide::Left:
          board.set(line, 0, corner);
          break;
        case BoardSide::Right:
          board.set(line, board.cols() - 1, corner);
          break;
        case BoardSide::Top:
          board.set(0, line, corner);
          break;
        case BoardSide::Bottom:
          board.set(board.rows() - 1, line, corner);
          break;
      }
      // Without this the next round could place the same corner a second time.
      used[corner] = 1;
      --free;
    }
    // The winning proposal already carries the totals of the grown board, and the next round
    // builds on them.
    structure = best.structure;
    cells = best.cells;
  }
  const cv::Mat grown = board.toMat();
  // The final decision uses the full computation on the finished matrix. A NaN energy is refused
  // as well, and the caller recognises failure by the empty board.
  const double energy = boardEnergy(corners, grown);
  if (!(energy < kBoardEnergyAcceptance)) return result;
  result.board = grown;
  result.energy = energy;
  return result;
}

}  // namespace

// The energy is n * (e - 1), with n the filled cells and e the worst triple of any row or column.
// Lower is better: while e stays below 1, each further corner lowers it, and a single badly bent
// triple spoils the whole board. Diagonals do not count, and a board without corners gives 0.
double boardEnergy(const CornerList& corners, const cv::Mat& board) {
  int n = 0;
  for (int r = 0; r < board.rows; ++r) {
    for (int c = 0; c < board.cols; ++c) n += board.at<int>(r, c) != kEmptyCell;
  }
  double e = 0.0;
  const auto consider = [&](int a, int b, int c) {
    if (a == kEmptyCell || b == kEmptyCell || c == kEmptyCell) return;
    const cv::Point2d& pa = corners[a].point;
    const cv::Point2d& pb = corners[b].point;
    const cv::Point2d& pc = corners[c].point;
    const double ratio = norm(pa + pc - 2 * pb) / norm(pa - pc);
    if (ratio > e) e = ratio;  // a NaN ratio leaves e unchanged
  };
  for (int r = 0; r < board.rows; ++r) {
    for (int c = 0; c + 2 < board.cols; ++c) {
      consider(board.at<int>(r, c), board.at<int>(r, c + 1), board.at<int>(r, c + 2));
    }
  }
  for (int c = 0; c < board.cols; ++c) {
    for (int r = 0; r + 2 < board.rows; ++r) {
      consider(board.at<int>(r, c), board.at<int>(r + 1, c), board.at<int>(r + 2, c));
    }
  }
  return n * e - n;
}

// Continues the change of both direction and spacing from the first step to the second. Points at
// x = 0, 10 and 22 on a horizontal line have steps of 10 and 12, so the next step is 14 and the
// result lies at 36. The angle may leave the range of atan2 without harm, as it only enters cosine
// and sine. If the second step is less than half the first, the length turns negative and the
// prediction falls back behind p3.
cv::Point2d extrapolateCorner(const cv::Point2d& p1, const cv::Point2d& p2, const cv::Point2d& p3) {
  const cv::Point2d u = p2 - p1;
  const cv::Point2d w = p3 - p2;
  const double a = 2 * std::atan2(w.y, w.x) - std::atan2(u.y, u.x);
  const double s = 2 * norm(w) - norm(u);
  return p3 + s * cv::Point2d(std::cos(a), std::sin(a));
}

// Writes the chosen corner into the board as well as returning its cost. Since the used corners
// are read from the board on each call, the next search cannot pick that corner again. The
// direction should have unit length, or t and e are not distances in pixels. If no corner is free,
// the cell stays as it was and the result is infinite.
double nearestInDirection(const CornerList& corners, cv::Mat& board, int from,
                          const cv::Point2d& direction, int column, int row) {
  const std::vector<char> used = usedCorners(corners.size(), board);
  const cv::Point2d origin = corners[from].point;
  int best = -1;
  double bestDistance = kInfinity;
  for (int j = 0; j < static_cast<int>(corners.size()); ++j) {
    if (used[j]) continue;
    const cv::Point2d d = corners[j].point - origin;
    const double t = d.dot(direction);
    const double e = norm(d - t * direction);
    // A corner 10 pixels ahead and 2 to the side costs 10 + 5 * 2 = 20, so one straight ahead at
    // 15 is preferred. Corners behind the origin cost infinity.
    const double g = kLateralPenalty * e + (t >= 0 ? t : kInfinity);
    // The first free corner is accepted even at infinite cost, so the cell still gets a valid
    // index. seedBoard() relies on that when it uses the cell as the next starting point before
    // looking at the costs.
    if (best < 0 || g < bestDistance) {
      best = j;
      bestDistance = g;
    }
  }
  if (best >= 0) board.at<int>(row, column) = best;
  return bestDistance;
}

bool seedBoard(const CornerList& corners, cv::Mat& board, int seed) {
  // With nine corners each of the eight searches below still finds a free one, so the cells read
  // back as starting points hold valid indices.
  if (corners.size() < static_cast<std::size_t>(kMinSeedCorners)) return false;
  // The board must come in as an empty 3 x 3 matrix. On failure it is left partly or wholly
  // filled, so the return value decides whether it may be used.
  board.at<int>(1, 1) = seed;
  const cv::Point2d d1 = corners[seed].dir1;
  const cv::Point2d d2 = corners[seed].dir2;
  std::array<double, 2> first{};
  std::array<double, 6> second{};
  // dir1 leads along the columns and dir2 along the rows. The four direct neighbours come first,
  // because the corner cells are then searched from the left and right neighbours. The order also
  // decides which search gets a corner that two of them would choose.
  first[0] = nearestInDirection(corners, board, seed, d1, 2, 1);
  first[1] = nearestInDirection(corners, board, seed, -d1, 0, 1);
  second[0] = nearestInDirection(corners, board, seed, d2, 1, 2);
  second[1] = nearestInDirection(corners, board, seed, -d2, 1, 0);
  second[2] = nearestInDirection(corners, board, board.at<int>(1, 0), -d2, 0, 0);
  second[3] = nearestInDirection(corners, board, board.at<int>(1, 0), d2, 0, 2);
  second[4] = nearestInDirection(corners, board, board.at<int>(1, 2), -d2, 2, 0);
  second[5] = nearestInDirection(corners, board, board.at<int>(1, 2), d2, 2, 2);
  const auto anyInfinite = [](const auto& values) {
    return std::any_of(values.begin(), values.end(), [](double v) { return std::isinf(v); });
  };
  // Has to come before the spread test: infinite values make the spread NaN, and the negated
  // comparisons at the end would let that through.
  if (anyInfinite(first) || anyInfinite(second)) return false;
  const auto spread = [](const auto& values) {
    cv::Scalar mean;
    cv::Scalar stddev;
    cv::meanStdDev(
        cv::Mat(static_cast<int>(values.size()), 1, CV_64F, const_cast<double*>(values.data())),
        mean, stddev);
    // Standard deviation over mean: costs of 10 and 14 give 2 / 12, about 0.17, and pass; 10 and
    // 20 give 5 / 15, about 0.33, and fail.
    return stddev[0] / mean[0];
  };
  return !(spread(first) > kMaxSeedSpread || spread(second) > kMaxSeedSpread);
}

cv::Mat extendBoard(const CornerList& corners, const cv::Mat& board, BoardSide side,
                    bool allowPartial) {
  // The index is rebuilt on each call, at a cost that grows with the corner list; collectBoards()
  // shares one index among all its seeds instead.
  const CornerIndex index(corners);
  return extendBoardWith(corners, index, board, side, allowPartial);
}

std::vector<BoardCandidate> collectBoards(const CornerList& corners, bool allowPartial) {
  const CornerIndex index(corners);
  // Seeds grow independently of one another, a block at a time in parallel;
  // only the selection below depends on their order. The block bounds the
  // boards held at once.
  constexpr int kSeedBlock = 256;
  std::vector<BoardCandidate> collected;
  std::vector<std::vector<char>> collectedCorners;
  const int seeds = static_cast<int>(corners.size());
  for (int begin = 0; begin < seeds; begin += kSeedBlock) {
    const int end = std::min(seeds, begin + kSeedBlock);
    // One slot per seed of the block: each task writes its own slot, so no lock is needed, and the
    // order stays that of the seeds whatever the thread timing.
    std::vector<BoardCandidate> grown(end - begin);
    cv::parallel_for_(cv::Range(begin, end), [&](const cv::Range& range) {
      for (int seed = range.start; seed < range.end; ++seed) {
        grown[seed - begin] = growBoard(corners, index, seed, allowPartial);
      }
    });
    for (BoardCandidate& candidate : grown) {
      // The seed gave no acceptable board.
      if (candidate.board.empty()) continue;
      const std::vector<char> inNew = usedCorners(corners.size(), candidate.board);
      bool add = true;
      for (std::size_t k = 0; k < collected.size();) {
        const std::vector<char>& inOld = collectedCorners[k];
        bool overlaps = false;
        // Sharing a single corner is enough to count as overlapping.
        for (std::size_t i = 0; i < inOld.size() && !overlaps; ++i) overlaps = inOld[i] && inNew[i];
        if (!overlaps) {
          ++k;
        } else if (collected[k].energy > candidate.energy) {
          // Erasing moves the next board to position k, so k does not advance here.
          // collectedCorners must lose the same entry, since the two lists are matched by
          // position.
          collected.erase(collected.begin() + static_cast<std::ptrdiff_t>(k));
          collectedCorners.erase(collectedCorners.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
          // An equal energy also ends up here, so on ties the board of the earlier seed stays.
          add = false;
          ++k;
        }
      }
      if (add) {
        // The candidate is moved from and must not be used after this; its corner flags were taken
        // beforehand.
        collected.push_back(std::move(candidate));
        collectedCorners.push_back(inNew);
      }
    }
  }
  return collected;
}

}  // namespace libQuorvel::cbdetect
