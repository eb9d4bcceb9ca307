/*
 * Draws residuals in two ways: as Voronoi maps per camera, where the cell of a feature point takes
 * a colour computed from its residual, and as one density image over the residuals of all cameras.
 * computeErrorMaps gathers a camera's points, builds the cells once and paints them twice.
 * computeResidualDensity gives the errors to a KernelDensityEstimator and samples it on a grid.
 * The estimator reuses its own buffers for its queries, so one instance must not be queried from
 * several threads at once.
 */
#include "engine/ResidualMaps.h"

#include <opencv2/flann.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "model/Geometry.h"
#include "model/MemoryBudget.h"

namespace libQuorvel {

// wrap hands this memory to OpenCV as three-byte pixels; padding in the element type would shift
// the colours.
static_assert(sizeof(Image3b::pixels[0]) == 3, "Image3b pixels must be packed bytes");

namespace {

// Largest share of the image side the legend disc takes, and its largest size.
constexpr double kLegendShare = 0.25;
constexpr int kLegendMaxSize = 200;
// Doublings of the kernel approximation (1 + u / 2^k)^(2^k) of exp(u).
constexpr int kKernelSquarings = 10;
// Must stay 2^kKernelSquarings: ten squarings raise a value to the power 1024.
constexpr double kKernelBase = 1024.0;
// Tree and search settings of the density.
constexpr int kLeafSize = 10;
constexpr int kSearchChecks = 2048;

// The matrix is a view of the image's pixels, not a copy. The image must outlive it, and its pixel
// vector must not be resized meanwhile.
cv::Mat wrap(Image3b& image) {
  return cv::Mat(image.size.height, image.size.width, CV_8UC3, image.pixels.data());
}

// Truncation to a byte; a value that is not a number gives 0.
std::uint8_t truncatedByte(double value) {
  // The negated test catches negative values as well; 254.9 becomes 254 and 300 becomes 255.
  if (!(value > 0.0)) return 0;
  return static_cast<std::uint8_t>(std::min(value, 255.0));
}

double lengthOf(const Point2& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

double largestLength(const std::vector<Point2>& residuals) {
  double largest = 0.0;
  for (const Point2& r : residuals) largest = std::max(largest, lengthOf(r));
  return largest;
}

// Fills a disc in the bottom left corner, where the offset of a pixel from the disc's centre is
// read as a residual and the rim stands for the largest length. In a 640 x 480 map D is min(120,
// 160, 200) = 120 and h is 60, so k = 90, j = 60 shows the residual (largest / 2, 0) at pixel (90,
// 420).
void drawLegend(Image3b& map, const ResidualColour& colour, double largest) {
  const int width = map.size.width, height = map.size.height;
  const int D = std::min({static_cast<int>(std::floor(height * kLegendShare)),
                          static_cast<int>(std::floor(width * kLegendShare)), kLegendMaxSize});
  // For an image side under 4 pixels D is 0 and the loops do not run, so h is never a zero divisor
  // below.
  const double h = D * 0.5;
  for (int j = 0; j < D; ++j) {
    for (int k = 0; k < D; ++k) {
      if ((j - h) * (j - h) + (k - h) * (k - h) > h * h) continue;
      const double scale = largest / h;
      const cv::Scalar c = colour({scale * (k - h), scale * (j - h)});
      map.at(k, height - D + j) = {truncatedByte(c[0]), truncatedByte(c[1]), truncatedByte(c[2])};
    }
  }
}

}  // namespace

// OpenCV stores an 8-bit hue in steps of two degrees, so 0 to 180 spans the whole circle and both
// ends are the same red. The static table is filled once, even when the parallel loop of
// computeErrorMaps makes the first call.
cv::Vec3b hueColour(int hue) {
  // One conversion per hue, each of a single pixel: the library's vectorised
  // path for longer rows can round differently by one level.
  static const std::array<cv::Vec3b, 181> table = [] {
    std::array<cv::Vec3b, 181> values;
    for (int h = 0; h <= 180; ++h) {
      const cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(h, 255, 255));
      cv::Mat bgr;
      cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
      values[static_cast<std::size_t>(h)] = bgr.at<cv::Vec3b>(0, 0);
    }
    return values;
  }();
  return table[static_cast<std::size_t>(std::clamp(hue, 0, 180))];
}

// Maps the angle range -pi to pi onto the hues 0 to 180: (1, 0) gives 90 and (0, 1) gives 135. A
// zero residual has angle 0 and so shares the colour of (1, 0).
cv::Scalar directionColour(const Point2& residual) {
  const double angle = std::atan2(residual.y, residual.x);
  // Tested before the cast, since converting a NaN to int is undefined.
  if (std::isnan(angle)) return cv::Scalar(0, 0, 0);
  const int hue = static_cast<int>(angle / kPi * 90.0 + 90.0);
  const cv::Vec3b bgr = hueColour(hue);
  return cv::Scalar(bgr[0], bgr[1], bgr[2]);
}

// Grey level in proportion to the length: 1 out of a largest 2 gives 127.5. When all residuals are
// zero the quotient is 0 / 0, and the result is black.
cv::Scalar magnitudeColour(const Point2& residual, double largestLength) {
  const double g = lengthOf(residual) / largestLength * 255.0;
  return std::isfinite(g) ? cv::Scalar(g, g, g) : cv::Scalar(0, 0, 0);
}

namespace {

// The Voronoi cells of the points strictly inside the image, corners rounded
// to pixels, with the index of the point that created each.
struct VoronoiCells {
  // The two vectors run in parallel: polygons[f] is painted with the residual at index owner[f].
  std::vector<std::vector<cv::Point>> polygons;
  std::vector<std::size_t> owner;
};

// Points at or beyond count are ignored, so that every owner is a valid index into the residuals.
VoronoiCells voronoiCells(const std::vector<Point2>& points, std::size_t count,
                          const ImageSize& size) {
  VoronoiCells cells;
  cv::Subdiv2D subdivision(cv::Rect(0, 0, size.width, size.height));
  std::vector<int> vertices;  // in insertion order, one per accepted point
  std::vector<bool> seen;
  for (std::size_t i = 0; i < std::min(count, points.size()); ++i) {
    // The single-precision position is the one inserted, so it is the one
    // that has to lie strictly inside.
    const cv::Point2f p(static_cast<float>(points[i].x), static_cast<float>(points[i].y));
    // Written as a negation so that NaN coordinates are skipped too. With a width of 640, x =
    // 639.99999999 rounds to 640.0f and is left out.
    if (!(p.x > 0.0f && p.x < size.width && p.y > 0.0f && p.y < size.height)) continue;
    int vertex = -1;
    try {
      vertex = subdivision.insert(p);
    } catch (const cv::Exception&) {
      continue;  // a position the subdivision cannot place creates no cell
    }
    if (vertex < 0) continue;
    if (static_cast<std::size_t>(vertex) >= seen.size()) seen.resize(vertex + 1, false);
    // insert returns the existing vertex for a repeated position. The first point keeps the cell;
    // a second entry would paint over it.
    if (seen[vertex]) continue;  // the position of an earlier point
    seen[vertex] = true;
    vertices.push_back(vertex);
    cells.owner.push_back(i);
  }
  // getVoronoiFacetList takes an empty list to mean every vertex, which would yield cells without
  // an owner.
  if (vertices.empty()) return cells;
  std::vector<std::vector<cv::Point2f>> facets;
  std::vector<cv::Point2f> centres;
  // The facets come back in the order of vertices, which is what keeps them aligned with owner.
  subdivision.getVoronoiFacetList(vertices, facets, centres);
  for (const auto& facet : facets) {
    std::vector<cv::Point>& corners = cells.polygons.emplace_back();
    for (const cv::Point2f& corner : facet)
      corners.emplace_back(cvRound(corner.x), cvRound(corner.y));
  }
  return cells;
}

Image3b paintCells(const VoronoiCells& cells, const std::vector<Point2>& residuals,
                   const ResidualColour& colour, const ImageSize& size) {
  Image3b map(size.width, size.height, {0, 0, 0});
  if (map.pixels.empty()) return map;
  cv::Mat image = wrap(map);
  for (std::size_t f = 0; f < cells.polygons.size(); ++f) {
    cv::fillConvexPoly(image, cells.polygons[f], colour(residuals[cells.owner[f]]), cv::LINE_8, 0);
  }
  // Drawn last so that it lies on top of the cells. The largest length covers all residuals,
  // including those whose point got no cell.
  drawLegend(map, colour, largestLength(residuals));
  return map;
}

}  // namespace

Image3b renderVoronoiErrorMap(const std::vector<Point2>& points,
                              const std::vector<Point2>& residuals, const ResidualColour& colour,
                              const ImageSize& size) {
  if (size.width <= 0 || size.height <= 0) return Image3b(size.width, size.height);
  return paintCells(voronoiCells(points, residuals.size(), size), residuals, colour, size);
}

std::string errorMapsShortfall(const std::vector<ImageSize>& imageSizes) {
  std::uint64_t pixels = 0;
  for (const ImageSize& size : imageSizes) {
    if (size.width > 0 && size.height > 0) {
      // Widened before multiplying, so that the product cannot overflow int.
      pixels += static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height);
    }
  }
  return memoryShortfall("The error maps", bytesFor(pixels, kErrorMapBytesPerPixel));
}

// Returns one pair per camera, the magnitude map first and the direction map second. An empty
// result also stands for a memory shortfall, whose text errorMapsShortfall gives.
std::vector<std::pair<Image3b, Image3b>> computeErrorMaps(
    const std::vector<DetectionResiduals>& residuals, const std::vector<ImageSize>& imageSizes) {
  if (!errorMapsShortfall(imageSizes).empty()) return {};
  // Sized before the parallel loop: each iteration writes only its own element and reads the
  // shared inputs.
  std::vector<std::pair<Image3b, Image3b>> maps(imageSizes.size());
  // Cameras are independent of one another.
  cv::parallel_for_(cv::Range(0, static_cast<int>(imageSizes.size())), [&](const cv::Range& range) {
    for (int c = range.start; c < range.end; ++c) {
      const auto camera = static_cast<std::size_t>(c);
      const ImageSize& size = imageSizes[camera];
      std::vector<Point2> points, errors;
      for (const DetectionResiduals& detection : residuals) {
        if (detection.cameraId != camera) continue;
        for (const FeatureResidual& entry : detection.residuals) {
          points.push_back(entry.point);
          errors.push_back(entry.error);
        }
      }
      // A camera without points gets two black maps with no legend.
      if (points.empty() || size.width <= 0 || size.height <= 0) {
        maps[camera] = {Image3b(size.width, size.height, {0, 0, 0}),
                        Image3b(size.width, size.height, {0, 0, 0})};
        continue;
      }
      // One triangulation serves both maps.
      const VoronoiCells cells = voronoiCells(points, errors.size(), size);
      const double largest = largestLength(errors);
      maps[camera] = {paintCells(
                          cells, errors,
                          [largest](const Point2& r) { return magnitudeColour(r, largest); }, size),
                      paintCells(cells, errors, directionColour, size)};
    }
  });
  return maps;
}

// The k-d tree over the estimator's points and a result set that appends the
// neighbours into the estimator's buffers.
struct KernelDensityEstimator::Tree {
  // Must be declared before index, which is constructed from it. The matrix only points into the
  // coordinate vector, so that vector must not be reallocated while the tree exists.
  cvflann::Matrix<double> data;
  cvflann::KDTreeSingleIndex<cvflann::L2_Simple<double>> index;

  Tree(std::vector<double>& coordinates, std::size_t rows)
      : data(coordinates.data(), rows, 2),
        index(data, cvflann::KDTreeSingleIndexParams(kLeafSize, true)) {
    index.buildIndex();
  }
};

namespace {

// Collects the neighbours inside a fixed radius. worstDist stays at the squared radius however
// many are found, so the search does not narrow to the nearest ones.
class BufferResultSet : public cvflann::ResultSet<double> {
 public:
  BufferResultSet(double squaredRadius, std::vector<int>& indices, std::vector<double>& distances)
      : squaredRadius_(squaredRadius), indices_(indices), distances_(distances) {}
  bool full() const override { return true; }
  void addPoint(double dist, int index) override {
    // A point exactly on the radius is left out. Entries past count_ are leftovers of earlier
    // queries, so readers must stop at size().
    if (dist >= squaredRadius_ || count_ >= indices_.size()) return;
    indices_[count_] = index;
    distances_[count_] = dist;
    ++count_;
  }
  double worstDist() const override { return squaredRadius_; }
  std::size_t size() const { return count_; }

 private:
  double squaredRadius_;
  std::vector<int>& indices_;
  std::vector<double>& distances_;
  std::size_t count_ = 0;
};

// Population standard deviation of one coordinate of interleaved points.
double spreadOf(const std::vector<double>& coordinates, int axis) {
  const std::size_t n = coordinates.size() / 2;
  double sum = 0.0, squares = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = coordinates[2 * i + static_cast<std::size_t>(axis)];
    sum += v;
    squares += v * v;
  }
  const double mean = sum / static_cast<double>(n);
  // Rounding can make the difference slightly negative for equal values.
  return std::sqrt(std::max(squares / static_cast<double>(n) - mean * mean, 0.0));
}

}  // namespace

KernelDensityEstimator::KernelDensityEstimator(std::vector<Point2> points) {
  const std::size_t n = points.size();
  // Leaves tree_ null, for which evaluateDensity returns 0.
  if (n == 0) return;
  coordinates_.reserve(2 * n);
  for (const Point2& p : points) coordinates_.insert(coordinates_.end(), {p.x, p.y});
  // Silverman's factor (4 / (d + 2))^(1 / (d + 4)) is 1 in two dimensions.
  const double factor = std::pow(static_cast<double>(n), -1.0 / 6.0);
  hx_ = spreadOf(coordinates_, 0) * factor;
  hy_ = spreadOf(coordinates_, 1) * factor;
  // Not finite when a coordinate has no spread, as with a single point; evaluateDensity then
  // returns 0.
  normalisation_ = 1.0 / (2.0 * kPi * hx_ * hy_);
  // Three bandwidths of the wider axis: a point farther away has u below -4.5 and would add at
  // most about 1.1 percent of the kernel's peak.
  radius_ = 3.0 * std::max(hx_, hy_);
  tree_ = std::make_unique<Tree>(coordinates_, n);
  indices_.resize(n);
  distances_.resize(n);
}

// Defined here because destroying the tree needs the complete Tree type.
KernelDensityEstimator::~KernelDensityEstimator() = default;

double KernelDensityEstimator::evaluateDensity(const Point2& q) {
  if (!tree_ || !(hx_ > 0.0 && hy_ > 0.0) || !std::isfinite(normalisation_)) return 0.0;
  // The tree measures squared distances: the radius goes in squared.
  BufferResultSet neighbours(radius_ * radius_, indices_, distances_);
  // The last argument turns sorting off, as the order of the neighbours does not matter to a sum.
  cvflann::SearchParams search(kSearchChecks, static_cast<float>(radius_ / 10.0), false);
  const double query[2] = {q.x, q.y};
  tree_->index.findNeighbors(neighbours, query, search);
  const double ix = 1.0 / (hx_ * hx_), iy = 1.0 / (hy_ * hy_);
  double sum = 0.0;
  for (std::size_t k = 0; k < neighbours.size(); ++k) {
    const auto i = static_cast<std::size_t>(indices_[k]);
    const double dx = q.x - coordinates_[2 * i], dy = q.y - coordinates_[2 * i + 1];
    const double u = -0.5 * (dx * dx * ix + dy * dy * iy);
    // Below -base the approximation would grow again; exp(u) is 0 there.
    if (u < -kKernelBase) continue;
    // For u = -0.5 this starts at about 0.99951 and ends near 0.6065 after ten squarings. Without
    // the skip above, u = -2048 would start at -1 and end at 1.
    double kernel = 1.0 + u / kKernelBase;
    for (int s = 0; s < kKernelSquarings; ++s) kernel *= kernel;
    sum += normalisation_ * kernel;
  }
  // Divides by the number of all points, not just the neighbours found, so that the density
  // integrates to about 1.
  return sum / static_cast<double>(coordinates_.size() / 2);
}

// Returns the density over the square from -r99 to r99 in both axes, together with r99, the half
// side needed to label it.
std::pair<Image<double>, double> computeResidualDensity(
    const std::vector<DetectionResiduals>& residuals) {
  std::vector<Point2> errors;
  for (const DetectionResiduals& detection : residuals) {
    for (const FeatureResidual& entry : detection.residuals) errors.push_back(entry.error);
  }
  if (errors.empty()) return {Image<double>(kDensityImage, kDensityImage, 0.0), 0.0};

  std::vector<double> squaredLengths;
  squaredLengths.reserve(errors.size());
  for (const Point2& e : errors) squaredLengths.push_back(e.x * e.x + e.y * e.y);
  std::sort(squaredLengths.begin(), squaredLengths.end());
  // With 250 errors this is index 247, so the two largest do not stretch the square.
  const auto percentile =
      static_cast<std::size_t>(std::floor(0.99 * static_cast<double>(errors.size())));
  const double r99 = std::sqrt(squaredLengths[std::min(percentile, squaredLengths.size() - 1)]);

  // Takes over the errors, so r99 has to be computed before this.
  KernelDensityEstimator estimator(std::move(errors));
  cv::Mat grid(kDensityGrid, kDensityGrid, CV_64F);
  // Row 0 lies at y = +r99 and column 0 at x = -r99, so y points up in the image. The last row and
  // column stop one step short of the opposite edge.
  for (int i = 0; i < kDensityGrid; ++i) {
    for (int j = 0; j < kDensityGrid; ++j) {
      grid.at<double>(i, j) =
          estimator.evaluateDensity({static_cast<double>(j) / kDensityGrid * 2.0 * r99 - r99,
                                     r99 - static_cast<double>(i) / kDensityGrid * 2.0 * r99});
    }
  }
  Image<double> density(kDensityImage, kDensityImage, 0.0);
  // Wraps the pixels of density with the exact size and type of the result, so that cv::resize
  // writes into them instead of allocating a new matrix.
  cv::Mat resized(kDensityImage, kDensityImage, CV_64F, density.pixels.data());
  cv::resize(grid, resized, resized.size(), 0, 0, cv::INTER_LINEAR);
  return {std::move(density), r99};
}

}  // namespace libQuorvel
