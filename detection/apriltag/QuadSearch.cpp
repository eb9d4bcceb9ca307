/*
 * Joins segments into closed chains of four and turns each acceptable chain into a quad with
 * corners and a lazily fitted homography. linkSegments() has to run first: it indexes the segment
 * start points in a SegmentGrid and stores in each segment the indices of its possible successors.
 * searchQuads() then walks those links depth first from one segment, and buildQuad() tests every
 * chain that closes. The walk only reads the segments, so searches from different starting
 * segments do not disturb one another.
 */
#include "detection/apriltag/QuadSearch.h"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>

#include "detection/apriltag/Line2.h"
#include "model/PlaneHomography.h"

namespace AprilTags {

namespace {

constexpr float kGridCellSize = 10.0f;
// A successor is searched within this fraction of a segment's length around
// its end.
constexpr float kSuccessorRange = 0.5f;
constexpr int kChainLength = 4;
// A simple loop turning the expected way sums its turns to -2 pi.
constexpr float kMinTurning = -7.0f;
constexpr float kMaxTurning = -5.0f;
// In pixels; applied to both diagonals as well as the four sides, so a quad folded almost flat is
// refused too.
constexpr float kMinQuadEdge = 6.0f;
constexpr float kMaxEdgeRatio = 32.0f;

Line2 lineOf(const GradientSegment& s) { return Line2(s.start, s.end); }

// Corners, turning and size tests of a closed chain; false for a bad quad.
bool buildQuad(const std::vector<GradientSegment>& segments, const std::array<int, 5>& path,
               int width, int height, QuadCandidate& quad) {
  float perimeter = 0.0f;
  std::array<cv::Point2f, 4> p;
  bool bad = false;
  for (int i = 0; i < kChainLength; ++i) {
    // Corner i joins chain segments i and i + 1, so the last corner needs path[4], which
    // searchChain() has checked to equal path[0].
    p[i] = intersect(lineOf(segments[path[i]]), lineOf(segments[path[i + 1]]));
    perimeter += segments[path[i]].length;
    bad = bad || isNoIntersection(p[i]);
  }
  if (bad) return false;

  float turning = 0.0f;
  std::array<float, 4> heading;
  for (int i = 0; i < 4; ++i) {
    const cv::Point2f& a = p[i];
    const cv::Point2f& b = p[(i + 1) % 4];
    heading[i] = std::atan2(b.y - a.y, b.x - a.x);
  }
  // Headings 0, -pi/2, pi, pi/2 give four turns of -pi/2, about -6.28 in all, which passes. The
  // same square walked the other way sums to +6.28 and a crossed quad to about 0; both fail.
  turning = wrapAngle(heading[1] - heading[0]) + wrapAngle(heading[2] - heading[1]) +
            wrapAngle(heading[3] - heading[2]) + wrapAngle(heading[0] - heading[3]);
  if (turning < kMinTurning || turning > kMaxTurning) return false;

  const std::array<float, 4> sides{pointDistance(p[0], p[1]), pointDistance(p[1], p[2]),
                                   pointDistance(p[2], p[3]), pointDistance(p[3], p[0])};
  const float diagonal0 = pointDistance(p[0], p[2]), diagonal1 = pointDistance(p[1], p[3]);
  const float shortest = *std::min_element(sides.begin(), sides.end());
  const float longest = *std::max_element(sides.begin(), sides.end());
  if (shortest < kMinQuadEdge || diagonal0 < kMinQuadEdge || diagonal1 < kMinQuadEdge) return false;
  // With a shortest side of 6 pixels the longest may reach 192.
  if (longest > kMaxEdgeRatio * shortest) return false;

  quad.corners = p;
  quad.segments = path;
  quad.observedPerimeter = perimeter;
  // The integer halves make the offset a whole pixel, 320 for a width of 641. Nothing is fitted
  // yet; the first valid(), matrix() or project() call does that.
  quad.homography =
      QuadHomography(cv::Point2f(static_cast<float>(width / 2), static_cast<float>(height / 2)), p);
  return true;
}

void searchChain(const std::vector<GradientSegment>& segments, std::array<int, 5>& path, int parent,
                 int depth, int width, int height,
                 const std::function<void(QuadCandidate&)>& found) {
  if (depth == kChainLength) {
    // path now holds five indices, and the chain is closed only if the last step came back to the
    // start.
    if (path[kChainLength] != path[0]) return;
    // The quad lives only for the duration of the callback, so found() must copy what it wants to
    // keep. It is passed non-const because using its homography may trigger the fit.
    QuadCandidate quad;
    if (buildQuad(segments, path, width, height, quad)) found(quad);
    return;
  }
  // Only the segment of largest direction starts a loop, so each loop is
  // found once.
  for (const int child : segments[parent].children) {
    // The comparison has to be strict: the closing step returns to path[0] itself, whose direction
    // is equal.
    if (segments[child].theta > segments[path[0]].theta) continue;
    path[depth + 1] = child;
    searchChain(segments, path, child, depth + 1, width, height, found);
  }
}

}  // namespace

// The extra column and row take points on the far edge: a width of 640 with cells of 10 gives 65
// columns, and x = 640 falls into column 64. head_ is sized from columns_ and rows_, so it must
// stay declared after them.
SegmentGrid::SegmentGrid(float x0, float y0, float width, float height, float cellSize)
    : x0_(x0),
      y0_(y0),
      cellSize_(cellSize),
      columns_(static_cast<int>(width / cellSize + 1)),
      rows_(static_cast<int>(height / cellSize + 1)),
      head_(static_cast<std::size_t>(columns_) * rows_, -1) {}

int SegmentGrid::cellOf(float v, float origin, int cells) const {
  // Truncation toward zero; out-of-range and non-finite values map outside
  // [0, cells) without an undefined conversion.
  const float c = std::trunc((v - origin) / cellSize_);
  // Written as a negated comparison so that NaN also ends up here.
  if (!(c >= -1.0f)) return -1;
  if (c >= static_cast<float>(cells)) return cells;
  return static_cast<int>(c);
}

void SegmentGrid::insert(float x, float y, int segment) {
  // Grown before the range test, so a segment outside the grid still gets a slot. An index may be
  // inserted once only, since a second insert would overwrite its link and could close the list
  // into a loop.
  if (static_cast<std::size_t>(segment) >= next_.size())
    next_.resize(static_cast<std::size_t>(segment) + 1, -1);
  const int ix = cellOf(x, x0_, columns_), iy = cellOf(y, y0_, rows_);
  if (ix < 0 || ix >= columns_ || iy < 0 || iy >= rows_) return;
  int& head = head_[static_cast<std::size_t>(iy) * columns_ + ix];
  next_[segment] = head;
  head = segment;
}

void SegmentGrid::query(float x, float y, float range,
                        const std::function<void(int)>& visit) const {
  // Clamping makes a square beyond the grid scan the border cells instead of none. Visited
  // segments may therefore lie outside the range, and the visitor has to test distances itself.
  const int ix0 = std::clamp(cellOf(x - range, x0_, columns_), 0, columns_ - 1);
  const int iy0 = std::clamp(cellOf(y - range, y0_, rows_), 0, rows_ - 1);
  const int ix1 = std::clamp(cellOf(x + range, x0_, columns_), 0, columns_ - 1);
  const int iy1 = std::clamp(cellOf(y + range, y0_, rows_), 0, rows_ - 1);
  for (int iy = iy0; iy <= iy1; ++iy) {
    for (int ix = ix0; ix <= ix1; ++ix) {
      for (int s = head_[static_cast<std::size_t>(iy) * columns_ + ix]; s >= 0; s = next_[s])
        visit(s);
    }
  }
}

QuadHomography::QuadHomography(const cv::Point2f& offset,
                               const std::array<cv::Point2f, 4>& destination)
    : offset_(offset), destination_(destination) {}

void QuadHomography::fit() {
  // Set before the fit, so a failed fit is not tried again.
  fitted_ = true;
  const std::vector<cv::Point2f> source{{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
  std::vector<cv::Point2f> destination(4);
  // The matrix works relative to the offset, which project() adds back. The source corners above
  // must keep the order of the quad's corners.
  for (int i = 0; i < 4; ++i) destination[i] = destination_[i] - offset_;
  // Degenerate corners give no matrix; such a quad is unusable.
  valid_ = libQuorvel::findPlaneHomography(source, destination,
                                           libQuorvel::HomographyFit::AllPoints, h_);
}

bool QuadHomography::valid() {
  if (!fitted_) fit();
  return valid_;
}

const cv::Matx33d& QuadHomography::matrix() {
  if (!fitted_) fit();
  return h_;
}

cv::Point2f QuadHomography::project(float x, float y) {
  const cv::Matx33d& h = matrix();
  // There is no test for z = 0; callers have to cope with a non-finite point.
  const float z = static_cast<float>(h(2, 0) * x + h(2, 1) * y + h(2, 2));
  const float px = static_cast<float>(h(0, 0) * x + h(0, 1) * y + h(0, 2));
  const float py = static_cast<float>(h(1, 0) * x + h(1, 1) * y + h(1, 2));
  return {px / z + offset_.x, py / z + offset_.y};
}

void linkSegments(std::vector<GradientSegment>& segments, int width, int height) {
  SegmentGrid grid(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height),
                   kGridCellSize);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // The grid is filled completely before the parallel loop, which then only reads it.
    grid.insert(segments[i].start.x, segments[i].start.y, static_cast<int>(i));
  }
  cv::parallel_for_(cv::Range(0, static_cast<int>(segments.size())), [&](const cv::Range& range) {
    for (int i = range.start; i < range.end; ++i) {
      GradientSegment& parent = segments[i];
      const Line2 parentLine = lineOf(parent);
      grid.query(parent.end.x, parent.end.y, kSuccessorRange * parent.length, [&](int c) {
        const GradientSegment& child = segments[c];
        // Successors must turn by a negative angle or not at all, matching the negative turning
        // sum buildQuad() asks for.
        if (wrapAngle(child.theta - parent.theta) > 0.0f) return;
        const cv::Point2f q = intersect(parentLine, lineOf(child));
        if (isNoIntersection(q)) return;
        // The lines must meet near both the parent's end and the child's start: for a parent 40
        // pixels long, at most 40 pixels from each.
        if (std::max(pointDistance(q, parent.end), pointDistance(q, child.start)) > parent.length)
          return;
        // Each iteration appends to its own segment's list, so no lock is needed. Lists are not
        // cleared first, and a second call would add the links again.
        parent.children.push_back(c);
      });
    }
  });
}

void searchQuads(const std::vector<GradientSegment>& segments, int first, int width, int height,
                 const std::function<void(QuadCandidate&)>& found) {
  std::array<int, 5> path{};
  path[0] = first;
  searchChain(segments, path, first, 0, width, height, found);
}

}  // namespace AprilTags
