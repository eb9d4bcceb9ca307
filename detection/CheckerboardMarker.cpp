/*
 * Turns a grey photograph into numbered target corners by reading a three-cell circle marker out
 * of the checkerboard. The entry function refuses unsuitable sizes first, and detect then collects
 * corner candidates and joins them into a matrix whose entries are indices into the corner list,
 * or kEmptyCell for a gap. cellMarks classifies the cells between those corners, using
 * evenCellsLighter to learn which colour each cell should have. orientBoard turns the index matrix
 * to match the target, and the marker's cell gives the offset from board to target positions. The
 * steps depend on this order, since marks are read in the unturned board.
 */
#include "detection/CheckerboardMarker.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include <opencv2/imgproc.hpp>

#include "detection/DetectionLimits.h"
#include "detection/cbdetect/Detector.h"

namespace libQuorvel {

namespace {

constexpr float kCandidateThreshold = 0.05F;
constexpr int kRefineRadius = 10;
constexpr float kScoreThreshold = 0.01F;

// Each complete cell is warped into a small patch; the circle is sought under
// the inner disk, the square's own colour outside the outer disk.
constexpr int kPatchSize = 15;
// The 15-pixel patch has its centre at 7, so the inner disk spans pixels 5 to 9 and the outer one
// 1 to 13. Pixels between the two disks count for neither side, which leaves room for the circle's
// edge.
constexpr int kInnerDiskRadius = 2;
constexpr int kOuterDiskRadius = 6;
// Circle and square must differ by this many standard deviations of each.
constexpr double kContrastSigmas = 2.0;

// kNoMark has to be zero because the mark matrix starts out zero-filled, and the one-byte type
// matches its CV_8U elements.
enum CellMark : std::uint8_t { kNoMark = 0, kDarkCircleOnLight = 1, kLightCircleOnDark = 2 };

// Corners (i, k), (i, k+1), (i+1, k), (i+1, k+1) of a cell, when all exist.
bool cellCorners(const cv::Mat& board, const cbdetect::CornerList& corners, int i, int k,
                 std::array<cv::Point2d, 4>& out) {
  const std::array<int, 4> index = {board.at<int>(i, k), board.at<int>(i, k + 1),
                                    board.at<int>(i + 1, k), board.at<int>(i + 1, k + 1)};
  // On false, out may already hold some of the corners, so callers skip the cell without reading
  // it.
  for (int n = 0; n < 4; ++n) {
    if (index[n] == cbdetect::kEmptyCell) return false;
    out[n] = corners[index[n]].point;
  }
  return true;
}

// True when the cells with (i + k) even are the lighter squares, judged by
// the grey value at every complete cell's centre.
bool evenCellsLighter(const cv::Mat& grey, const cv::Mat& board,
                      const cbdetect::CornerList& corners) {
  std::array<double, 2> sum = {0.0, 0.0};
  std::array<int, 2> count = {0, 0};
  std::array<cv::Point2d, 4> quad;
  for (int i = 0; i + 1 < board.rows; ++i) {
    for (int k = 0; k + 1 < board.cols; ++k) {
      if (!cellCorners(board, corners, i, k, quad)) continue;
      const cv::Point2d centre = (quad[0] + quad[1] + quad[2] + quad[3]) / 4;
      const double x = std::nearbyint(centre.x);  // halves to even
      const double y = std::nearbyint(centre.y);
      // Written as a negated test so that a NaN coordinate is rejected too, before the cast to
      // int.
      if (!(x >= 0 && y >= 0 && x < grey.cols && y < grey.rows)) continue;
      const int parity = (i + k) % 2;
      sum[parity] += grey.at<std::uint8_t>(static_cast<int>(y), static_cast<int>(x));
      ++count[parity];
    }
  }
  // An empty list has no mean (NaN), which compares false.
  const double even = count[0] > 0 ? sum[0] / count[0] : std::numeric_limits<double>::quiet_NaN();
  const double odd = count[1] > 0 ? sum[1] / count[1] : std::numeric_limits<double>::quiet_NaN();
  return even > odd;
}

// Gives one mark per cell, so the result is one row and one column smaller than the corner matrix.
// Cells lacking a corner, and those without clear contrast, stay kNoMark.
cv::Mat cellMarks(const cv::Mat& grey, const cv::Mat& board, const cbdetect::CornerList& corners) {
  const bool evenLighter = evenCellsLighter(grey, board, corners);
  const cv::Point centre(kPatchSize / 2, kPatchSize / 2);
  cv::Mat inner = cv::Mat::zeros(kPatchSize, kPatchSize, CV_8U);
  cv::circle(inner, centre, kInnerDiskRadius, cv::Scalar(1), cv::FILLED, cv::LINE_8);
  cv::Mat outer(kPatchSize, kPatchSize, CV_8U, cv::Scalar(1));
  cv::circle(outer, centre, kOuterDiskRadius, cv::Scalar(0), cv::FILLED, cv::LINE_8);
  // Pixel centres lie at integers, so the patch's outer edges are at -0.5 and 14.5, exactly 15
  // pixels apart.
  const float lo = -0.5F;
  const float hi = kPatchSize - 0.5F;
  // The order (top-left, top-right, bottom-left, bottom-right) must match the one cellCorners
  // fills in, or the warp would twist the cell.
  const std::array<cv::Point2f, 4> patchCorners = {cv::Point2f(lo, lo), cv::Point2f(hi, lo),
                                                   cv::Point2f(lo, hi), cv::Point2f(hi, hi)};

  cv::Mat marks = cv::Mat::zeros(board.rows - 1, board.cols - 1, CV_8U);
  std::array<cv::Point2d, 4> quad;
  cv::Mat patch;
  for (int i = 0; i + 1 < board.rows; ++i) {
    for (int k = 0; k + 1 < board.cols; ++k) {
      if (!cellCorners(board, corners, i, k, quad)) continue;
      std::array<cv::Point2f, 4> src;
      for (int n = 0; n < 4; ++n)
        src[n] = cv::Point2f(static_cast<float>(quad[n].x), static_cast<float>(quad[n].y));
      const cv::Mat h = cv::getPerspectiveTransform(src.data(), patchCorners.data());
      cv::warpPerspective(grey, patch, h, cv::Size(kPatchSize, kPatchSize), cv::INTER_LINEAR,
                          cv::BORDER_CONSTANT, cv::Scalar(0));
      cv::Scalar mIn;
      cv::Scalar sIn;
      cv::Scalar mOut;
      cv::Scalar sOut;
      cv::meanStdDev(patch, mIn, sIn, inner);
      cv::meanStdDev(patch, mOut, sOut, outer);
      // The parity fixes the square's expected colour, so a circle counts only if it contrasts the
      // right way: light in a dark square, dark in a light one.
      const bool dark = ((i + k) % 2) == (evenLighter ? 1 : 0);
      // For example, an inside of 200 with deviation 10 and an outside of 50 with deviation 20
      // give 180 > 90, a mark. With both deviations at 40 it would be 120 > 130, no mark.
      if (dark && mIn[0] - kContrastSigmas * sIn[0] > mOut[0] + kContrastSigmas * sOut[0]) {
        marks.at<std::uint8_t>(i, k) = kLightCircleOnDark;
      } else if (!dark && mOut[0] - kContrastSigmas * sOut[0] > mIn[0] + kContrastSigmas * sIn[0]) {
        marks.at<std::uint8_t>(i, k) = kDarkCircleOnLight;
      }
    }
  }
  return marks;
}

// Turns the board so the marker stands as on the target; gives the marker's
// cell (row, column) in the turned board, or false without a unique marker.
bool orientBoard(const cv::Mat& marks, cv::Mat& board, cv::Point& place) {
  std::vector<cv::Point> ones;
  std::vector<cv::Point> twos;
  for (int y = 0; y < marks.rows; ++y) {
    for (int x = 0; x < marks.cols; ++x) {
      const std::uint8_t mark = marks.at<std::uint8_t>(y, x);
      if (mark == kDarkCircleOnLight) ones.emplace_back(x, y);
      if (mark == kLightCircleOnDark) twos.emplace_back(x, y);
    }
  }
  // One missing or extra mark makes the orientation ambiguous, so the whole board is given up.
  if (ones.size() != 1 || twos.size() != 2) return false;
  const int x = ones[0].x;
  const int y = ones[0].y;
  const int maxX = std::max(twos[0].x, twos[1].x);
  const int minX = std::min(twos[0].x, twos[1].x);
  const int maxY = std::max(twos[0].y, twos[1].y);
  const int minY = std::min(twos[0].y, twos[1].y);
  // Cell counts are taken before the turn, because the formulas below map the old cell position
  // into the turned matrix.
  const int cellRows = board.rows - 1;
  const int cellCols = board.cols - 1;
  // place is (column, row) as a cv::Point.
  if (x == maxX && y == maxY) {
    // The dark squares lie left and above; a clockwise turn brings them above and right. With 5 x
    // 7 corners there are 4 x 6 cells, and a marker at x = 4, y = 1 moves to column 4 - 1 - 1 = 2,
    // row 4.
    cv::rotate(board, board, cv::ROTATE_90_CLOCKWISE);
    place = cv::Point(cellRows - 1 - y, x);
  } else if (x == maxX && y == minY) {
    cv::rotate(board, board, cv::ROTATE_180);
    place = cv::Point(cellCols - 1 - x, cellRows - 1 - y);
  } else if (x == minX && y == minY) {
    cv::rotate(board, board, cv::ROTATE_90_COUNTERCLOCKWISE);
    place = cv::Point(y, cellCols - 1 - x);
  } else {
    place = cv::Point(x, y);
  }
  return true;
}

bool detect(const GreyImage& image, const GridSize& size, int markerRow, int markerColumn,
            PointList& points, IdList& ids, std::string* refusal) {
  const cv::Mat grey = imageView(image);
  if (grey.empty() || grey.channels() != 1) return false;

  cbdetect::CornerList corners;
  cbdetect::findBoardCorners(grey, corners, kCandidateThreshold, kRefineRadius, kScoreThreshold);
  // The size check on entry bounds only the grid asked for; a cluttered image can still yield more
  // corners, so this count is tested before the search starts.
  if (corners.size() > kMaxBoardSearchCorners) {
    if (refusal) {
      *refusal = "The image holds " + std::to_string(corners.size()) +
                 " checkerboard corners, more than the " + std::to_string(kMaxBoardSearchCorners) +
                 " the board search takes.";
    }
    return false;
  }
  cv::Mat board;
  double energy = 0.0;
  if (!cbdetect::findBestBoard(corners, board, energy, true)) return false;

  // The board may still be turned by 90 degrees here, so short side is compared with short side
  // and long with long. A 9 x 6 board fits a 6 x 9 target, while 5 x 10 does not.
  const auto boardMin = static_cast<std::uint64_t>(std::min(board.rows, board.cols));
  const auto boardMax = static_cast<std::uint64_t>(std::max(board.rows, board.cols));
  if (boardMin > std::min(size.rows, size.columns) || boardMax > std::max(size.rows, size.columns))
    return false;

  const cv::Mat marks = cellMarks(grey, board, corners);
  cv::Point place;
  if (!orientBoard(marks, board, place)) return false;
  const std::int64_t pr = place.y;
  const std::int64_t pc = place.x;
  // Beyond these limits the board would begin before the target's first row or column. Passing the
  // test keeps both offsets at zero or more, which the unsigned casts below rely on.
  if (pr > std::int64_t{markerRow} - 1 || pc > std::int64_t{markerColumn} - 1) return false;

  // The caller looks the target points up by id: a board that reaches past
  // the target's last row or column (turned, or larger than the marker
  // position allows) is rejected rather than handed on with such ids.
  const std::int64_t rowOffset = std::int64_t{markerRow} - 1 - pr;
  // The marker cell and its top-left corner share the same indices. With markerColumn 4 and pc 1
  // the offset is 2, so board column 0 is target column 2.
  const std::int64_t colOffset = std::int64_t{markerColumn} - 1 - pc;
  // Collected locally, so a corner rejected halfway through leaves the caller's lists as they
  // were.
  PointList foundPoints;
  IdList foundIds;
  for (int i = 0; i < board.rows; ++i) {
    for (int j = 0; j < board.cols; ++j) {
      const int index = board.at<int>(i, j);
      // Gaps are skipped before the range test, so a gap outside the target does not reject the
      // board.
      if (index == cbdetect::kEmptyCell) continue;
      const std::int64_t r = rowOffset + i;
      const std::int64_t c = colOffset + j;
      if (static_cast<std::uint64_t>(r) >= size.rows ||
          static_cast<std::uint64_t>(c) >= size.columns)
        return false;
      const cv::Point2d& p = corners[index].point;
      foundPoints.push_back(Point2{p.x, p.y});
      foundIds.push_back(static_cast<std::uint64_t>(r) * size.columns +
                         static_cast<std::uint64_t>(c));
    }
  }
  points.insert(points.end(), foundPoints.begin(), foundPoints.end());
  ids.insert(ids.end(), foundIds.begin(), foundIds.end());
  return true;
}

}  // namespace

bool detectCheckerboardMarker(const GreyImage& image, const GridSize& size, int markerRow,
                              int markerColumn, PointList& points, IdList& ids,
                              std::string* refusal) {
  if (!detectorMayRun(TargetType::CheckerboardMarker, image, size)) return false;
  // Detectors must not throw; cv::Exception derives from std::exception, so library errors also
  // end here as a plain false.
  try {
    return detect(image, size, markerRow, markerColumn, points, ids, refusal);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace libQuorvel
