// Every target type on hard views (steep tilts, blur, noise, fisheye lenses,
// partly visible boards, clutter): no feature may carry a wrong id, and where
// the image library has a finder of its own, ours detects at least as many
// views and complete boards as it does on the same images.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include <opencv2/core/utility.hpp>

#include "detection/SubpixelRefinement.h"
#include "support/StressScenes.h"

using namespace quorvel::test;
using libQuorvel::SubpixelMethod;
using libQuorvel::TargetType;

namespace {

constexpr int kPoses = 3;

struct Rates {
  int views = 0;
  int detected = 0;
  int complete = 0;
  FeatureTally features;
  int markersVisible = 0;  // ArUco types: markers wholly in view
  int markersFound = 0;
};

struct TypeResult {
  Rates ours, library;
  // Wrong ids after each corner refinement of our detections.
  std::map<SubpixelMethod, FeatureTally> refined;
  std::vector<std::string> wrongViews;
};

void add(FeatureTally& sum, const FeatureTally& t) {
  sum.features += t.features;
  sum.wrongId += t.wrongId;
  sum.gross += t.gross;
  sum.unseen += t.unseen;
  sum.spurious += t.spurious;
  sum.sumSquared += t.sumSquared;
}

// Over the features with their own truth.
double rmsOf(const FeatureTally& t) {
  const std::size_t judged = t.features - t.wrongId - t.unseen - t.spurious;
  return judged ? std::sqrt(t.sumSquared / judged) : 0.0;
}

bool isMarkerType(TargetType type) {
  return type == TargetType::ArucoMarkers || type == TargetType::ArucoTargets;
}

void score(const StressTarget& target, const StressView& view,
           const std::vector<FoundTarget>& found, Rates& rates) {
  ++rates.views;
  std::size_t visible = 0, reported = 0;
  for (const auto& [targetId, truth] : view.truth) {
    if (isMarkerType(target.type) && truth.size() == 4) ++rates.markersVisible;
    visible += truth.size();
  }
  for (const FoundTarget& f : found) {
    add(rates.features, tallyFeatures(target, view, f.targetId, f.points, f.ids));
    reported += f.points.size();
    if (isMarkerType(target.type) && view.truth.count(f.targetId) &&
        view.truth.at(f.targetId).size() == 4) {
      ++rates.markersFound;
    }
  }
  if (!found.empty()) ++rates.detected;
  if (!found.empty() && reported >= visible) ++rates.complete;
}

class DetectionStress : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::vector<StressCondition>& conditions = stressConditions();
    for (int type = 0; type <= static_cast<int>(TargetType::ArucoMarkers); ++type) {
      results_[static_cast<TargetType>(type)];
    }
    const int perType = static_cast<int>(conditions.size()) * kPoses;
    const int jobs = perType * static_cast<int>(results_.size());
    std::mutex mutex;
    cv::parallel_for_(cv::Range(0, jobs), [&](const cv::Range& range) {
      for (int job = range.start; job < range.end; ++job) {
        const TargetType type = static_cast<TargetType>(job / perType);
        const StressCondition& condition = conditions[(job % perType) / kPoses];
        const int pose = job % kPoses;
        const StressTarget target = stressTarget(type);
        const StressView view = renderStressView(target, condition, pose);
        Rates ours, library;
        const auto found = findWithOurs(target, view.image, SubpixelMethod::None);
        score(target, view, found, ours);
        if (libraryHasFinder(type)) {
          // The classic chessboard finder reports whole boards only, and on a
          // view without one it searches for half a minute before it gives
          // up; there it is not asked (any board it gave would be wrong).
          const bool hopeless = type == TargetType::Checkerboard && !showsWholeTarget(target, view);
          score(target, view,
                hopeless ? std::vector<FoundTarget>{} : findWithLibrary(target, view.image),
                library);
        }
        std::map<SubpixelMethod, FeatureTally> refined;
        if (type != TargetType::SymmetricCircles && type != TargetType::AsymmetricCircles) {
          for (const SubpixelMethod method :
               {SubpixelMethod::ForstnerOperator, SubpixelMethod::EdgeCrossing,
                SubpixelMethod::Polynomial, SubpixelMethod::HomographySymmetry}) {
            for (const FoundTarget& f : findWithOurs(target, view.image, method)) {
              add(refined[method], tallyFeatures(target, view, f.targetId, f.points, f.ids));
            }
          }
        } else {
          for (const FoundTarget& f :
               findWithOurs(target, view.image, SubpixelMethod::EllipseFit)) {
            add(refined[SubpixelMethod::EllipseFit],
                tallyFeatures(target, view, f.targetId, f.points, f.ids));
          }
        }
        const std::lock_guard<std::mutex> lock(mutex);
        TypeResult& result = results_[type];
        const auto merge = [](Rates& sum, const Rates& r) {
          sum.views += r.views, sum.detected += r.detected, sum.complete += r.complete;
          sum.markersVisible += r.markersVisible, sum.markersFound += r.markersFound;
          add(sum.features, r.features);
        };
        merge(result.ours, ours);
        merge(result.library, library);
        for (const auto& [method, tally] : refined) add(result.refined[method], tally);
        if (ours.features.wrongId > 0) {
          result.wrongViews.push_back(condition.name + " pose " + std::to_string(pose));
        }
      }
    });
    print();
  }

  static void print() {
    std::printf("%-20s %22s %22s %8s %8s\n", "type", "ours det/complete", "library det/complete",
                "wrongId", "rms px");
    for (const auto& [type, r] : results_) {
      const auto rate = [](int n, int d) { return d ? 100.0 * n / d : 0.0; };
      const double rms = r.ours.features.features
                             ? std::sqrt(r.ours.features.sumSquared /
                                         std::max<std::size_t>(
                                             1, r.ours.features.features - r.ours.features.wrongId))
                             : 0.0;
      std::printf("%-20s %10.0f%% %9.0f%% %10.0f%% %9.0f%% %8zu %8.3f\n",
                  libQuorvel::nameOf(libQuorvel::TargetTypeNames, type).c_str(),
                  rate(r.ours.detected, r.ours.views), rate(r.ours.complete, r.ours.views),
                  rate(r.library.detected, r.library.views),
                  rate(r.library.complete, r.library.views), r.ours.features.wrongId, rms);
      for (const auto& [method, t] : r.refined) {
        std::printf("    refined %-20s features %5zu wrongId %4zu gross %4zu rms %.3f px\n",
                    libQuorvel::nameOf(libQuorvel::SubpixelMethodNames, method).c_str(), t.features,
                    t.wrongId, t.gross, rmsOf(t));
      }
      if (isMarkerType(type)) {
        std::printf(
            "    markers found: ours %d, library %d of %d in view; ids not printed: ours %zu, "
            "library %zu\n",
            r.ours.markersFound, r.library.markersFound, r.ours.markersVisible,
            r.ours.features.spurious / 4, r.library.features.spurious / 4);
      }
      for (const std::string& v : r.wrongViews) std::printf("    wrong ids in %s\n", v.c_str());
    }
  }

  static std::map<TargetType, TypeResult> results_;
};

std::map<TargetType, TypeResult> DetectionStress::results_;

}  // namespace

// One test over the table, so that the table is rendered and detected once
// per run of the suite (every test case runs in a process of its own).
TEST_F(DetectionStress, EveryTargetTypeOnHardViews) {
  for (const auto& [type, r] : results_) {
    SCOPED_TRACE(libQuorvel::nameOf(libQuorvel::TargetTypeNames, type));
    // No feature with a wrong id, detected or refined by any method.
    EXPECT_EQ(r.ours.features.wrongId, 0u);
    for (const auto& [method, t] : r.refined) {
      EXPECT_EQ(t.wrongId, 0u) << libQuorvel::nameOf(libQuorvel::SubpixelMethodNames, method);
    }
    if (libraryHasFinder(type)) {
      // At least the views and the complete views of the library's finder,
      // and no more marker ids that are not printed (a marker cut by the
      // field's edge of a 180-degree fisheye decodes as another code).
      EXPECT_GE(r.ours.detected, r.library.detected);
      EXPECT_GE(r.ours.complete, r.library.complete);
      EXPECT_LE(r.ours.features.spurious, r.library.features.spurious);
    } else {
      // The types without a finder of the library's, against the ground truth.
      EXPECT_GE(r.ours.detected, 0.75 * r.ours.views);
      EXPECT_GE(r.ours.complete, 0.6 * r.ours.views);
      EXPECT_LT(rmsOf(r.ours.features), 0.5);
    }
  }
  // ChArUco corners come from the library's interpolation already refined;
  // refining them again at the small default window must not make them worse.
  const TypeResult& charuco = results_.at(TargetType::ChAruCo);
  for (const SubpixelMethod method :
       {SubpixelMethod::ForstnerOperator, SubpixelMethod::HomographySymmetry}) {
    SCOPED_TRACE(libQuorvel::nameOf(libQuorvel::SubpixelMethodNames, method));
    const FeatureTally& t = charuco.refined.at(method);
    EXPECT_EQ(t.gross, 0u);
    EXPECT_LE(rmsOf(t), rmsOf(charuco.ours.features));
  }
}
