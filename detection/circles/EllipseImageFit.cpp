#include "detection/circles/EllipseImageFit.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Dense>

namespace libQuorvel {

namespace {

constexpr int kParameters = 8;  // cx, cy, m11, m12, m22, k, w, s
using Vector = Eigen::Matrix<double, kParameters, 1>;
using Matrix = Eigen::Matrix<double, kParameters, kParameters>;

// Band around the edge, in blurs, plus a pixel for the pixel's own extent.
constexpr double kBandBlurs = 3.5;
constexpr double kStartBlur = 1.0;
// The band keeps clear of the inner half of the ellipse (in normalised radius).
constexpr double kMinNormalisedRadius = 0.5;
constexpr int kMaxPasses = 3;
constexpr int kMaxIterations = 40;
constexpr double kCentreTolerance = 1e-5;  // pixels, per step
// Huber weights beyond this many robust standard deviations of the residuals.
constexpr double kHuberSigmas = 2.5;
constexpr double kMinResidualSigma = 0.5;  // grey levels
constexpr std::size_t kMinBandPixels = 50;
// Plausible results: contrast in grey levels, blur in pixels and in short
// half axes (a lens blur of 2.5 pixels on a circle of 5 pixels half width,
// seen at 60 degrees, is half a short half axis and is still fitted),
// centre shift in pixels and in the short half axis, half axes relative to
// the start.
constexpr double kMinContrast = 8;
constexpr double kMinBlur = 0.05, kMaxBlurInHalfAxes = 1.0;
constexpr double kMaxCentreShift = 2.0, kMaxCentreShiftInHalfAxes = 0.25;
constexpr double kMinAxisRatio = 0.8, kMaxAxisRatio = 1.25;

// An ellipse as its centre and the matrix M of (x - c)^T M (x - c) = 1.
struct Ellipse {
  double cx = 0, cy = 0, m11 = 0, m12 = 0, m22 = 0;
  bool valid() const {
    return std::isfinite(cx) && std::isfinite(cy) && m11 > 0 && m22 > 0 &&
           m11 * m22 - m12 * m12 > 0;
  }
  // Half extents of the bounding box.
  double halfWidth() const { return std::sqrt(m22 / (m11 * m22 - m12 * m12)); }
  double halfHeight() const { return std::sqrt(m11 / (m11 * m22 - m12 * m12)); }
  // Half axes: 1 / sqrt of M's eigenvalues, short one first.
  std::pair<double, double> halfAxes() const {
    const double mean = (m11 + m22) / 2, root = std::hypot((m11 - m22) / 2, m12);
    return {1 / std::sqrt(mean + root), 1 / std::sqrt(mean - root)};
  }
  // Distance of (x, y) from the ellipse, positive outside: exact for a
  // circle, to first order in the normalised radius otherwise.
  double distance(double x, double y) const {
    const double rx = x - cx, ry = y - cy;
    const double ux = m11 * rx + m12 * ry, uy = m12 * rx + m22 * ry;
    const double q = rx * ux + ry * uy, g = std::hypot(ux, uy);
    return g > 0 ? (q - std::sqrt(q)) / g : -1 / std::sqrt(std::max(m11, m22));
  }
};

bool toEllipse(const Conic& q, Ellipse& e) {
  const auto& [a, b, c, d, f0, f] = q;
  const double det = a * c - b * b / 4;
  if (!(std::abs(det) > 0)) return false;
  e.cx = -(d / 2 * c - f0 / 2 * b / 2) / det;
  e.cy = -(f0 / 2 * a - d / 2 * b / 2) / det;
  const double atCentre =
      a * e.cx * e.cx + b * e.cx * e.cy + c * e.cy * e.cy + d * e.cx + f0 * e.cy + f;
  if (!(std::abs(atCentre) > 0)) return false;
  e.m11 = -a / atCentre, e.m12 = -b / 2 / atCentre, e.m22 = -c / atCentre;
  return e.valid();
}

Conic toConic(const Ellipse& e, double norm) {
  Conic q = {e.m11,
             2 * e.m12,
             e.m22,
             -2 * (e.m11 * e.cx + e.m12 * e.cy),
             -2 * (e.m12 * e.cx + e.m22 * e.cy),
             e.m11 * e.cx * e.cx + 2 * e.m12 * e.cx * e.cy + e.m22 * e.cy * e.cy - 1};
  double sum = 0;
  for (const double v : q) sum += v * v;
  const double scale = norm / std::sqrt(sum);
  for (double& v : q) v *= scale;
  return q;
}

// Standard normal density and lower tail Phi(-u); u Phi(-u) - density(u) is
// the primitive of Phi(-u).
double density(double u) { return std::exp(-u * u / 2) / std::sqrt(2 * CV_PI); }
double lowerTail(double u) { return 0.5 * std::erfc(u / std::sqrt(2.0)); }

// Share of a pixel that a dark region covers when the pixel's centre lies
// at distance d outside the region's edge, with the edge blurred by s: the
// integral over t in [-1/2, 1/2] of Phi(-(d + t) / s), and its derivatives
// by d and by s.
double edgeCoverage(double d, double s, double* byD, double* byBlur) {
  const double a = (d + 0.5) / s, b = (d - 0.5) / s;
  const double tailA = lowerTail(a), tailB = lowerTail(b);
  const double densityA = density(a), densityB = density(b);
  if (byD) *byD = tailA - tailB;
  if (byBlur) *byBlur = densityB - densityA;
  return s * ((a * tailA - densityA) - (b * tailB - densityB));
}

// The neighbours whose blurred edges reach a pixel, by the pixel's distance
// from each: their dark shares add to the circle's own, so the pixels
// between two circles explain both and need not be left out.
constexpr int kMaxReachingNeighbours = 4;

struct Pixel {
  double x, y, value;
  int neighbours = 0;
  double neighbourDistance[kMaxReachingNeighbours] = {};
};

struct Model {
  Ellipse e;
  double k = 0, w = 0, s = kStartBlur;

  Vector parameters() const {
    Vector p;
    p << e.cx, e.cy, e.m11, e.m12, e.m22, k, w, s;
    return p;
  }
  Model with(const Vector& p) const {
    Model m = *this;
    m.e.cx = p[0], m.e.cy = p[1], m.e.m11 = p[2], m.e.m12 = p[3], m.e.m22 = p[4];
    m.k = p[5], m.w = p[6], m.s = p[7];
    return m;
  }
  bool valid() const { return e.valid() && s > 0 && std::isfinite(k) && std::isfinite(w); }

  // Predicted grey value at a pixel and, when jacobian is given, its
  // derivatives by the parameters.
  double predict(const Pixel& px, Vector* jacobian) const {
    const double rx = px.x - e.cx, ry = px.y - e.cy;
    const double ux = e.m11 * rx + e.m12 * ry, uy = e.m12 * rx + e.m22 * ry;
    const double q = rx * ux + ry * uy, rho = std::sqrt(q), g = std::hypot(ux, uy);
    const double d = g > 0 ? (q - rho) / g : 0.0;
    // The edge across the pixel's extent (a unit box along the normal) and
    // the blur, plus the neighbours' edges with the same blur.
    double byD = 0, byBlur = 0;
    double phi = edgeCoverage(d, s, &byD, &byBlur);
    for (int n = 0; n < px.neighbours; ++n) {
      double nByBlur = 0;
      phi += edgeCoverage(px.neighbourDistance[n], s, nullptr, &nByBlur);
      byBlur += nByBlur;
    }
    const double value = w + (k - w) * phi;
    if (jacobian && g > 0 && rho > 0) {
      // d = (q - rho) / g: dd = ((1 - 1 / (2 rho)) dq - d dg) / g.
      const double dq[5] = {-2 * ux, -2 * uy, rx * rx, 2 * rx * ry, ry * ry};
      const double du[5][2] = {{-e.m11, -e.m12}, {-e.m12, -e.m22}, {rx, 0}, {ry, rx}, {0, ry}};
      const double byQ = 1 - 1 / (2 * rho);
      const double edge = (k - w) * byD;
      for (int j = 0; j < 5; ++j) {
        const double dg = (ux * du[j][0] + uy * du[j][1]) / g;
        (*jacobian)[j] = edge * (byQ * dq[j] - d * dg) / g;
      }
      (*jacobian)[5] = phi;
      (*jacobian)[6] = 1 - phi;
      (*jacobian)[7] = (k - w) * byBlur;
    } else if (jacobian) {
      jacobian->setZero();
    }
    return value;
  }
};

// The pixels within the band of the ellipse and outside its inner half, each
// with its distances from the neighbours whose edge bands it lies in (a pixel
// in the bands of more neighbours than a pixel holds is left out).
std::vector<Pixel> bandPixels(const cv::Mat& grey, const Ellipse& e, double band,
                              const std::vector<Ellipse>& neighbours) {
  std::vector<const Ellipse*> near;
  const double reach = std::max(e.halfWidth(), e.halfHeight()) + band;
  for (const Ellipse& n : neighbours) {
    const double nReach = std::max(n.halfWidth(), n.halfHeight()) + band;
    if (std::hypot(n.cx - e.cx, n.cy - e.cy) < reach + nReach) near.push_back(&n);
  }
  const auto clampedRange = [](double from, double to, int size) {
    const int begin = static_cast<int>(std::clamp(std::ceil(from), 0.0, static_cast<double>(size)));
    const int end =
        static_cast<int>(std::clamp(std::floor(to) + 1, 0.0, static_cast<double>(size)));
    return std::make_pair(begin, std::max(begin, end));
  };
  const auto [x0, x1] =
      clampedRange(e.cx - e.halfWidth() - band, e.cx + e.halfWidth() + band, grey.cols);
  const auto [y0, y1] =
      clampedRange(e.cy - e.halfHeight() - band, e.cy + e.halfHeight() + band, grey.rows);
  std::vector<Pixel> pixels;
  for (int y = y0; y < y1; ++y) {
    const unsigned char* row = grey.ptr<unsigned char>(y);
    for (int x = x0; x < x1; ++x) {
      const double rx = x - e.cx, ry = y - e.cy;
      const double q = e.m11 * rx * rx + 2 * e.m12 * rx * ry + e.m22 * ry * ry;
      if (q < kMinNormalisedRadius * kMinNormalisedRadius) continue;
      if (std::abs(e.distance(x, y)) > band) continue;
      Pixel pixel{static_cast<double>(x), static_cast<double>(y), double(row[x])};
      bool clear = true;
      for (const Ellipse* n : near) {
        const double d = n->distance(x, y);
        if (d > band) continue;
        clear = clear && pixel.neighbours < kMaxReachingNeighbours;
        if (clear) pixel.neighbourDistance[pixel.neighbours++] = d;
      }
      if (clear) pixels.push_back(pixel);
    }
  }
  return pixels;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

// Huber weights of the current residuals.
std::vector<double> robustWeights(const std::vector<double>& residuals) {
  std::vector<double> magnitudes(residuals.size());
  for (std::size_t i = 0; i < residuals.size(); ++i) magnitudes[i] = std::abs(residuals[i]);
  const double sigma = std::max(kMinResidualSigma, 1.4826 * median(magnitudes));
  const double limit = kHuberSigmas * sigma;
  std::vector<double> weights(residuals.size());
  for (std::size_t i = 0; i < residuals.size(); ++i) {
    weights[i] = magnitudes[i] <= limit ? 1.0 : limit / magnitudes[i];
  }
  return weights;
}

// Residuals of the model and their weighted sum of squares.
double residualsOf(const Model& m, const std::vector<Pixel>& pixels,
                   const std::vector<double>& weights, std::vector<double>& residuals) {
  double cost = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    residuals[i] = pixels[i].value - m.predict(pixels[i], nullptr);
    cost += weights[i] * residuals[i] * residuals[i];
  }
  return cost;
}

// Levenberg-Marquardt with Huber weights refreshed at every accepted step.
bool fitModel(Model& m, const std::vector<Pixel>& pixels) {
  std::vector<double> residuals(pixels.size()), trial(pixels.size());
  residualsOf(m, pixels, std::vector<double>(pixels.size(), 1.0), residuals);
  double lambda = 1e-3;
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    const std::vector<double> weights = robustWeights(residuals);
    Matrix normal = Matrix::Zero();
    Vector gradient = Vector::Zero();
    Vector jacobian;
    double cost = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const double r = pixels[i].value - m.predict(pixels[i], &jacobian);
      normal.selfadjointView<Eigen::Lower>().rankUpdate(jacobian, weights[i]);
      gradient += weights[i] * r * jacobian;
      cost += weights[i] * r * r;
    }
    normal = normal.selfadjointView<Eigen::Lower>();
    bool accepted = false;
    Vector step;
    for (int attempt = 0; attempt < 10 && !accepted; ++attempt) {
      Matrix damped = normal;
      for (int j = 0; j < kParameters; ++j) damped(j, j) += lambda * std::max(normal(j, j), 1e-12);
      step = damped.ldlt().solve(gradient);
      const Model next = m.with(m.parameters() + step);
      if (step.allFinite() && next.valid() && residualsOf(next, pixels, weights, trial) <= cost) {
        m = next;
        residuals.swap(trial);
        accepted = true;
        lambda = std::max(lambda / 3, 1e-9);
      } else {
        lambda *= 4;
      }
    }
    if (!accepted) return iteration > 0;
    if (std::abs(step[0]) < kCentreTolerance && std::abs(step[1]) < kCentreTolerance) return true;
  }
  return true;
}

}  // namespace

bool fitEllipseToImage(const cv::Mat& grey, Conic& conic, const std::vector<Conic>& neighbours) {
  if (grey.empty() || grey.type() != CV_8UC1) return false;
  double norm = 0;
  for (const double v : conic) norm += v * v;
  norm = std::sqrt(norm);
  Ellipse start;
  if (!(norm > 0) || !toEllipse(conic, start)) return false;
  std::vector<Ellipse> others;
  for (const Conic& n : neighbours) {
    Ellipse e;
    if (toEllipse(n, e)) others.push_back(e);
  }

  Model model;
  model.e = start;
  double band = kBandBlurs * kStartBlur + 1;
  bool startGreys = true;
  bool converged = false;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    const std::vector<Pixel> pixels = bandPixels(grey, model.e, band, others);
    if (pixels.size() < kMinBandPixels) return false;
    if (startGreys) {
      // Start greys: the medians inside and outside the edge.
      std::vector<double> inside, outside;
      for (const Pixel& p : pixels) {
        const double d = model.e.distance(p.x, p.y);
        if (d < -1) inside.push_back(p.value);
        if (d > 1) outside.push_back(p.value);
      }
      if (inside.empty() || outside.empty()) return false;
      model.k = median(inside), model.w = median(outside);
      startGreys = false;
    }
    converged = fitModel(model, pixels);
    if (!converged) return false;
    const double wanted = kBandBlurs * model.s + 1;
    if (wanted <= 1.1 * band) break;
    band = wanted;
  }

  const auto [shortStart, longStart] = start.halfAxes();
  const auto [shortFit, longFit] = model.e.halfAxes();
  const double shift = std::hypot(model.e.cx - start.cx, model.e.cy - start.cy);
  const bool plausible =
      converged && model.valid() && std::abs(model.k - model.w) >= kMinContrast &&
      model.s >= kMinBlur && model.s <= kMaxBlurInHalfAxes * shortFit &&
      shift <= std::min(kMaxCentreShift, kMaxCentreShiftInHalfAxes * shortStart) &&
      shortFit >= kMinAxisRatio * shortStart && shortFit <= kMaxAxisRatio * shortStart &&
      longFit >= kMinAxisRatio * longStart && longFit <= kMaxAxisRatio * longStart;
  if (!plausible) return false;
  conic = toConic(model.e, norm);
  return true;
}

}  // namespace libQuorvel
