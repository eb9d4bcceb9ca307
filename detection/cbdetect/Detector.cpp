/*
 * Runs the corner pipeline from grey image to oriented corners, and picks the cheapest board from
 * those corners. Candidates are found first, then refined, filtered, scored and filtered again;
 * scoring needs the directions that refinement sets.
 */
#include "detection/cbdetect/Detector.h"

#include <algorithm>

#include "detection/cbdetect/BoardRecovery.h"
#include "detection/cbdetect/CornerLikelihood.h"
#include "detection/cbdetect/CornerRefinement.h"
#include "detection/cbdetect/CornerScore.h"

namespace libQuorvel::cbdetect {

namespace {

constexpr double kGreyScale = 1.0 / 255;

template <typename Predicate>
void removeCorners(CornerList& corners, Predicate remove) {
  corners.erase(std::remove_if(corners.begin(), corners.end(), remove), corners.end());
}

}  // namespace

void findBoardCorners(const cv::Mat& image, CornerList& corners, float candidateThreshold,
                      int refineRadius, float scoreThreshold) {
  cv::Mat scaled;
  // Gradients are taken from this fixed scaling, so the refinement's gradient floor does not shift
  // with image contrast. Candidate search and scoring use the min-max stretched copy.
  image.convertTo(scaled, CV_64F, kGreyScale);
  cv::Mat normalised;
  cv::normalize(scaled, normalised, 0, 1, cv::NORM_MINMAX, CV_64F);
  const std::vector<int>& radii = templateRadii();

  CornerList found;
  findCornerCandidates(normalised, found, radii, static_cast<double>(candidateThreshold));

  cv::Mat du;
  cv::Mat dv;
  cv::Mat angle;
  cv::Mat weight;
  getImageGradient(scaled, du, dv, angle, weight);
  refineCornerPositions(du, dv, angle, weight, found, static_cast<double>(refineRadius));
  // Testing dir1 is enough, since refinement zeroes both directions together.
  removeCorners(found, [](const Corner& c) {
    return std::abs(c.dir1.x) == 0.0 && std::abs(c.dir1.y) == 0.0;
  });

  rateCorners(normalised, weight, found, radii);
  const double minScore = static_cast<double>(scoreThreshold);
  removeCorners(found, [minScore](const Corner& c) { return c.score < minScore; });

  for (Corner& c : found) {
    // dir1 is settled first because flipping it changes the sign of s, which is minus the cross
    // product dir1 x dir2. For dir1 = (1, 0) and dir2 = (0, -1), s is 1 and dir2 becomes (0, 1).
    if (c.dir1.x + c.dir1.y < 0) c.dir1 = -c.dir1;
    const double s = c.dir2.y * (-c.dir1.x) + c.dir2.x * c.dir1.y;
    if (s > 0) c.dir2 = -c.dir2;
  }
  corners.insert(corners.end(), found.begin(), found.end());
}

bool findBestBoard(const CornerList& corners, cv::Mat& board, double& energy, bool allowPartial) {
  const std::vector<BoardCandidate> boards = collectBoards(corners, allowPartial);
  if (boards.empty()) return false;
  const auto best = std::min_element(
      boards.begin(), boards.end(),
      [](const BoardCandidate& a, const BoardCandidate& b) { return a.energy < b.energy; });
  board = best->board.clone();
  energy = best->energy;
  return true;
}

}  // namespace libQuorvel::cbdetect
