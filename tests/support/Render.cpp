/*
 * Draws planar patterns into grey images and supplies the geometry that goes with them. Both
 * render functions reduce to one sampler, which asks a pixel-to-plane mapping where each sample
 * lands and then evaluates the pattern there. Patterns are closures that answer with an intensity
 * or a negative value for not covered, so boards are built by letting one pattern fall through to
 * another. The corner functions use the same plane coordinates as the patterns, and
 * applyHomography carries them to the pixels where renderPlane draws them.
 */
#include "support/Render.h"

#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace quorvel::test {
namespace {

using libQuorvel::Point2;
using libQuorvel::Point3;

// Number of probes per pixel side that decide whether a pixel needs full
// supersampling (the pattern is piecewise constant).
constexpr int kProbes = 3;

// The pattern at the target point a pixel position sees; background where it
// sees none (behind the camera, outside the lens's field).
template <typename PlaneOf>
double sample(const Pattern& pattern, const PlaneOf& planeOf, double x, double y) {
  double X = 0.0, Y = 0.0;
  if (!planeOf(x, y, X, Y)) return 1.0;
  const double v = pattern(X, Y);
  return v < 0.0 ? 1.0 : v;
}

// Sample positions inside a pixel, relative to its centre: the R2
// low-discrepancy sequence. Unlike a regular grid it has no direction along
// which edges are resolved coarsely; 256 points give a coverage error of
// about 0.006 (rms) for a straight edge.
std::vector<cv::Point2d> sampleOffsets(int count) {
  constexpr double g = 1.32471795724474602596;  // the plastic number
  std::vector<cv::Point2d> out(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    // Both coordinates stay in [-0.5, 0.5). Sample 0 is the pixel centre (0, 0), and sample 1 is
    // about (-0.245, -0.430).
    out[k] = {std::fmod(0.5 + k / g, 1.0) - 0.5, std::fmod(0.5 + k / (g * g), 1.0) - 0.5};
  }
  return out;
}

// Samples in two parallel passes, then scales to grey levels, blurs, adds noise and rounds. Each
// row is written by one worker, so the passes need no locking, but pattern and planeOf are called
// from several threads at once and must not change state.
template <typename PlaneOf>
cv::Mat renderThrough(const Pattern& pattern, const PlaneOf& planeOf, const RenderSettings& s) {
  // At least one sample per pixel remains even for a setting of zero or less, which keeps the
  // average below defined.
  const int n = std::max(1, s.supersampling);
  const std::vector<cv::Point2d> offsets = sampleOffsets(n * n);
  cv::Mat intensity(s.height, s.width, CV_32FC1);
  cv::Mat varies(s.height, s.width, CV_8UC1);

  // Probe each pixel on a 3 x 3 lattice; where the probes disagree the pixel
  // and its neighbours are integrated in full. The neighbours catch an edge
  // that only clips a pixel's corner between two probes.
  cv::parallel_for_(cv::Range(0, s.height), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      float* out = intensity.ptr<float>(y);
      std::uint8_t* flag = varies.ptr<std::uint8_t>(y);
      for (int x = 0; x < s.width; ++x) {
        const double first = sample(pattern, planeOf, x - 0.5, y - 0.5);
        bool uniform = true;
        // Probe 0 is already in first. The probes cover the pixel's corners, side midpoints and
        // centre: k = 4 gives column 1 and row 1, an offset of 0.5 from the corner on both axes.
        // The exact comparison suits patterns with constant patches; a smooth gradient would flag
        // nearly every pixel.
        for (int k = 1; k < kProbes * kProbes && uniform; ++k) {
          const double v = sample(pattern, planeOf, x - 0.5 + (k % kProbes) / double(kProbes - 1),
                                  y - 0.5 + (k / kProbes) / double(kProbes - 1));
          uniform = v == first;
        }
        out[x] = static_cast<float>(first);
        flag[x] = uniform ? 0 : 255;
      }
    }
  });
  // This has to sit between the passes, since a pixel's neighbours may belong to rows handled by
  // another worker.
  cv::dilate(varies, varies, cv::Mat::ones(3, 3, CV_8UC1));

  cv::parallel_for_(cv::Range(0, s.height), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      float* out = intensity.ptr<float>(y);
      const std::uint8_t* flag = varies.ptr<std::uint8_t>(y);
      for (int x = 0; x < s.width; ++x) {
        if (!flag[x]) continue;
        double sum = 0.0;
        for (const cv::Point2d& d : offsets) sum += sample(pattern, planeOf, x + d.x, y + d.y);
        out[x] = static_cast<float>(sum / offsets.size());
      }
    }
  });

  // With the default levels an intensity of 0.25 becomes 0.25 * 215 + 20 = 73.75. The image stays
  // in floating point until the end, so rounding happens once.
  cv::Mat grey = intensity * (s.white - s.black) + s.black;
  // Blurring comes before the noise so that the noise stays independent from pixel to pixel. The
  // empty size lets OpenCV derive the kernel from sigma.
  if (s.blurSigma > 0.0) cv::GaussianBlur(grey, grey, cv::Size(0, 0), s.blurSigma);
  if (s.noiseSigma > 0.0) {
    cv::Mat noise(grey.size(), CV_32FC1);
    cv::RNG rng(s.seed);
    rng.fill(noise, cv::RNG::NORMAL, 0.0, s.noiseSigma);
    // The sign is applied after the draw, so both settings use the same random field for a given
    // seed.
    if (s.negatedNoise) {
      grey -= noise;
    } else {
      grey += noise;
    }
  }
  cv::Mat out;
  grey.convertTo(out, CV_8UC1);  // rounds and saturates
  return out;
}

}  // namespace

cv::Mat renderPlane(const Pattern& pattern, const cv::Matx33d& H, const RenderSettings& s) {
  // H leads from target to pixel while sampling goes the other way, so H must be invertible.
  const cv::Matx33d Hinv = H.inv();
  return renderThrough(
      pattern,
      [&Hinv](double x, double y, double& X, double& Y) {
        // For a homography from viewHomography, w is the reciprocal of the point's depth. The
        // overall sign of H therefore matters: -H maps points to the same pixels but turns every w
        // around and would swap what counts as in front.
        const double w = Hinv(2, 0) * x + Hinv(2, 1) * y + Hinv(2, 2);
        if (!(w > 0.0)) return false;  // behind the camera
        X = (Hinv(0, 0) * x + Hinv(0, 1) * y + Hinv(0, 2)) / w;
        Y = (Hinv(1, 0) * x + Hinv(1, 1) * y + Hinv(1, 2)) / w;
        return true;
      },
      s);
}

cv::Mat renderMapped(const Pattern& pattern, const PlaneOfPixel& planeOf,
                     const RenderSettings& settings) {
  return renderThrough(pattern, planeOf, settings);
}

libQuorvel::GreyImage toGreyImage(const cv::Mat& grey) {
  CV_Assert(grey.type() == CV_8UC1);
  libQuorvel::GreyImage image(grey.cols, grey.rows);
  for (int y = 0; y < grey.rows; ++y) {
    const std::uint8_t* row = grey.ptr<std::uint8_t>(y);
    // Copying row by row skips any padding in the matrix, while the destination is indexed as
    // tightly packed rows.
    std::copy(row, row + grey.cols,
              image.pixels.begin() + static_cast<std::ptrdiff_t>(y) * grey.cols);
  }
  return image;
}

Point2 applyHomography(const cv::Matx33d& H, double X, double Y) {
  const double w = H(2, 0) * X + H(2, 1) * Y + H(2, 2);
  return {(H(0, 0) * X + H(0, 1) * Y + H(0, 2)) / w, (H(1, 0) * X + H(1, 1) * Y + H(1, 2)) / w};
}

std::vector<Point2> applyHomography(const cv::Matx33d& H, const std::vector<Point3>& points) {
  std::vector<Point2> out;
  out.reserve(points.size());
  for (const Point3& p : points) out.push_back(applyHomography(H, p.x, p.y));
  return out;
}

cv::Matx33d viewHomography(double targetWidth, double targetHeight, cv::Size image, double tiltX,
                           double tiltY, double roll, double fill, cv::Point2d shift) {
  const double f = image.width;
  // Pixel centres are at integers, so the middle of 1024 columns is 511.5, not 512.
  const double cx = (image.width - 1) * 0.5 + shift.x * image.width;
  const double cy = (image.height - 1) * 0.5 + shift.y * image.height;
  const cv::Matx33d K(f, 0, cx, 0, f, cy, 0, 0, 1);
  // Head-on, the larger target side spans fill * (smaller image side).
  const double extent = std::max(targetWidth, targetHeight);
  // For a 4 x 3 target, a 1024 x 768 image and fill 0.7, the distance is 1024 * 4 / 537.6, about
  // 7.62, at which the side of 4 spans 537.6 pixels.
  const double distance = f * extent / (fill * std::min(image.width, image.height));

  cv::Matx33d Rx, Ry, Rz;
  cv::Rodrigues(cv::Vec3d(tiltX, 0, 0), Rx);
  cv::Rodrigues(cv::Vec3d(0, tiltY, 0), Ry);
  cv::Rodrigues(cv::Vec3d(0, 0, roll), Rz);
  // The tilt about x acts first and the roll last, so the roll turns the already tilted target
  // about the optical axis.
  const cv::Matx33d R = Rz * Ry * Rx;
  // Target point (X, Y, 0) relative to the target centre, rotated, then
  // pushed out along the optical axis.
  const cv::Vec3d centre(targetWidth * 0.5, targetHeight * 0.5, 0);
  // This choice sends the target centre to (0, 0, distance) under any rotation, so tilting does
  // not move it in the image.
  const cv::Vec3d t = cv::Vec3d(0, 0, distance) - R * centre;
  // Target points have Z = 0, so the third column of R drops out. The last row yields the depth
  // itself, which gives H the sign renderPlane relies on.
  const cv::Matx33d M(R(0, 0), R(0, 1), t[0], R(1, 0), R(1, 1), t[1], R(2, 0), R(2, 1), t[2]);
  return K * M;
}

Pattern checkerboardPattern(int innerRows, int innerCols, double square) {
  const double w = (innerCols + 1) * square, h = (innerRows + 1) * square;
  return [=](double X, double Y) {
    // The upper bounds are exclusive, so each point on the board falls into exactly one square.
    if (X < 0 || Y < 0 || X >= w || Y >= h) return -1.0;
    const long c = static_cast<long>(std::floor(X / square));
    const long r = static_cast<long>(std::floor(Y / square));
    return ((r + c) % 2 == 0) ? 0.0 : 1.0;
  };
}

std::vector<Point3> checkerboardCorners(int innerRows, int innerCols, double square) {
  std::vector<Point3> out;
  out.reserve(static_cast<std::size_t>(innerRows) * innerCols);
  for (int r = 0; r < innerRows; ++r) {
    for (int c = 0; c < innerCols; ++c) out.push_back({(c + 1) * square, (r + 1) * square, 0});
  }
  return out;
}

cv::Mat markerBits(const cv::Ptr<cv::aruco::Dictionary>& dictionary, int id) {
  return cv::aruco::Dictionary::getBitsFromByteList(dictionary->bytesList.rowRange(id, id + 1),
                                                    dictionary->markerSize);
}

Pattern markerPattern(const cv::Mat& bits, double x0, double y0, double side) {
  const int n = bits.rows;
  const int cells = n + 2;
  const double cell = side / cells;
  // Copying a cv::Mat shares its pixels. The clone keeps the pattern unchanged if the caller later
  // writes to bits.
  const cv::Mat b = bits.clone();
  return [=](double X, double Y) {
    if (X < x0 || Y < y0 || X >= x0 + side || Y >= y0 + side) return -1.0;
    // The minimum guards against a quotient that rounds up to cells just inside the far edge. For
    // 4 x 4 bits and side 6 a cell is 1 wide: an offset of 0.5 is border, and 1.5 reads bit column
    // 0.
    const int c = std::min(cells - 1, static_cast<int>((X - x0) / cell));
    const int r = std::min(cells - 1, static_cast<int>((Y - y0) / cell));
    if (r == 0 || c == 0 || r == cells - 1 || c == cells - 1) return 0.0;
    return b.at<std::uint8_t>(r - 1, c - 1) ? 1.0 : 0.0;
  };
}

std::vector<Point3> markerCorners(double x0, double y0, double side) {
  return {{x0, y0, 0}, {x0 + side, y0, 0}, {x0 + side, y0 + side, 0}, {x0, y0 + side, 0}};
}

Pattern overlay(std::vector<Pattern> layers, double background) {
  return [layers = std::move(layers), background](double X, double Y) {
    // Order is priority, so small details go before the board they lie on. A negative background
    // leaves uncovered points open, and the result can then serve as a layer itself.
    for (const Pattern& layer : layers) {
      const double v = layer(X, Y);
      if (v >= 0.0) return v;
    }
    return background;
  };
}

Pattern charucoPattern(int squaresX, int squaresY, double squareLength, double markerLength,
                       const cv::Ptr<cv::aruco::Dictionary>& dictionary, int firstMarkerId,
                       bool topLeftBlack) {
  const double w = squaresX * squareLength, h = squaresY * squareLength;
  const double margin = (squareLength - markerLength) * 0.5;
  // One marker per white square, row by row; index by square.
  std::vector<Pattern> markers(static_cast<std::size_t>(squaresX) * squaresY);
  int id = firstMarkerId;
  for (int r = 0; r < squaresY; ++r) {
    for (int c = 0; c < squaresX; ++c) {
      const bool black = ((r + c) % 2 == 0) == topLeftBlack;
      if (black) continue;
      // An id is used up only by a white square; black squares keep an empty function. On a 3 x 2
      // board with a black top left, squares (0, 1), (1, 0) and (1, 2) in (row, column) form get
      // the first three ids.
      markers[static_cast<std::size_t>(r) * squaresX + c] =
          markerPattern(markerBits(dictionary, id++), c * squareLength + margin,
                        r * squareLength + margin, markerLength);
    }
  }
  return [=](double X, double Y) {
    if (X < 0 || Y < 0 || X >= w || Y >= h) return -1.0;
    const int c = std::min(squaresX - 1, static_cast<int>(X / squareLength));
    const int r = std::min(squaresY - 1, static_cast<int>(Y / squareLength));
    const bool black = ((r + c) % 2 == 0) == topLeftBlack;
    if (black) return 0.0;
    const Pattern& marker = markers[static_cast<std::size_t>(r) * squaresX + c];
    const double v = marker ? marker(X, Y) : -1.0;
    // A negative value here means the margin between the marker and its square's edge, which is
    // white.
    return v < 0.0 ? 1.0 : v;
  };
}

std::vector<Point3> charucoCorners(int squaresX, int squaresY, double squareLength) {
  // The arguments change from columns first to rows first, and each count drops by one because
  // inner corners lie between squares.
  return checkerboardCorners(squaresY - 1, squaresX - 1, squareLength);
}

}  // namespace quorvel::test
