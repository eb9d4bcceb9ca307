/*
 * Builds checkerboard images whose corner positions are known exactly, and measures how far a
 * result lies from them. One homography both renders the board and projects its corners, so image
 * and truth agree by construction. The start positions are the truth plus seeded random offsets,
 * ready for a refinement to pull back.
 */
#include "support/CornerScenes.h"

#include <cmath>
#include <random>

#include "support/Render.h"

namespace quorvel::test {

namespace {

constexpr int kInnerRows = 6;
constexpr int kInnerCols = 9;
constexpr double kSquare = 1.0;
constexpr double kDegree = CV_PI / 180.0;

}  // namespace

CornerScene renderCornerScene(const CornerView& view, double blurSigma, double noiseSigma,
                              unsigned seed, double startError) {
  RenderSettings settings;
  settings.blurSigma = blurSigma;
  settings.noiseSigma = noiseSigma;
  settings.seed = seed;
  // Inner corners lie between squares, so 9 x 6 corners need 10 x 7 squares.
  const double width = (kInnerCols + 1) * kSquare;
  const double height = (kInnerRows + 1) * kSquare;
  const cv::Matx33d H = viewHomography(width, height, cv::Size(settings.width, settings.height),
                                       view.tiltX, view.tiltY, view.roll);
  CornerScene scene;
  scene.image = renderPlane(checkerboardPattern(kInnerRows, kInnerCols, kSquare), H, settings);
  scene.grey = toGreyImage(scene.image);
  scene.target = checkerboardCorners(kInnerRows, kInnerCols, kSquare);
  scene.truth = applyHomography(H, scene.target);
  // The same seed repeats the same offsets. startError must not be negative, since the
  // distribution needs its lower bound first.
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> offset(-startError, startError);
  scene.start = scene.truth;
  for (libQuorvel::Point2& p : scene.start) {
    p.x += offset(generator);
    p.y += offset(generator);
  }
  return scene;
}

std::vector<CornerView> standardCornerViews() {
  return {{0.0, 0.0, 0.0},
          {25 * kDegree, 0.0, 10 * kDegree},
          {0.0, -40 * kDegree, -20 * kDegree},
          {30 * kDegree, 25 * kDegree, 35 * kDegree},
          {-40 * kDegree, 10 * kDegree, 0.0}};
}

double rmsError(const libQuorvel::PointList& found, const libQuorvel::PointList& truth) {
  double sum = 0.0;
  // The length of found drives the loop, so truth must be at least as long. One point off by 3 and
  // 4 gives 5.
  for (std::size_t i = 0; i < found.size(); ++i) {
    const double dx = found[i].x - truth[i].x;
    const double dy = found[i].y - truth[i].y;
    sum += dx * dx + dy * dy;
  }
  return found.empty() ? 0.0 : std::sqrt(sum / found.size());
}

}  // namespace quorvel::test
