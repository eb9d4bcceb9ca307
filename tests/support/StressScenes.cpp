/*
 * Builds synthetic views of calibration targets with known feature positions and scores detectors
 * against them. stressTarget lays out a target, and renderStressView places it before a
 * TargetView, renders it through toPlane and records the true pixels through the opposite mapping,
 * toPixel. findWithOurs and findWithLibrary turn the image into FoundTargets of parallel points
 * and ids, which tallyFeatures compares with the truth. Target and feature ids therefore have to
 * mean the same thing in the layout, the truth and the finders' results.
 */
#include "support/StressScenes.h"

#include <cmath>
#include <limits>

#include <opencv2/aruco.hpp>
#include <opencv2/aruco/charuco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "detection/TargetDetectors.h"

#include "support/FeatureChecks.h"
#include "support/RenderCheckerboardMarker.h"
#include "support/RenderCircles.h"
#include "support/RenderTags.h"

namespace quorvel::test {

using libQuorvel::Point2;
using libQuorvel::TargetType;

namespace {

constexpr double kDegree = CV_PI / 180.0;

cv::Point2d planar(const libQuorvel::Point3& p) { return {p.x, p.y}; }

std::vector<cv::Point2d> planar(const std::vector<libQuorvel::Point3>& points) {
  std::vector<cv::Point2d> out;
  for (const auto& p : points) out.push_back(planar(p));
  return out;
}

// Grey discs and bars scattered around the target, none closer to it than
// one feature spacing: edges, blobs and corners that belong to no target.
Pattern clutterPattern(const cv::Size2d& extent, unsigned seed) {
  // In the shape's own turned axes, a is the half length and b the half width, with b never above
  // a.
  struct Shape {
    bool disc;
    cv::Point2d centre;
    double a, b, cosine, sine, grey;
  };
  cv::RNG rng(seed);
  std::vector<Shape> shapes;
  // For an extent of 9 x 7 the centres fall in x from -9 to 18 and y from -9 to 16.
  const double reach = std::max(extent.width, extent.height);
  while (shapes.size() < 60) {
    const cv::Point2d c(rng.uniform(-reach, extent.width + reach),
                        rng.uniform(-reach, extent.height + reach));
    const double size = rng.uniform(0.15, 0.9);
    // Centres too near the target are drawn again until 60 shapes are kept. No shape reaches
    // further than size from its centre along x or y, so the margin of 1 + size leaves one unit
    // free: a shape of size 0.5 has its centre at least 1.5 units outside.
    const bool inside = c.x > -1.0 - size && c.y > -1.0 - size && c.x < extent.width + 1.0 + size &&
                        c.y < extent.height + 1.0 + size;
    if (inside) continue;
    const double angle = rng.uniform(0.0, CV_PI);
    // The braces evaluate the draws from left to right, so a seed gives the same shapes; a
    // function call's arguments would have no fixed order.
    shapes.push_back({rng.uniform(0, 2) == 0, c, size, size * rng.uniform(0.2, 1.0),
                      std::cos(angle), std::sin(angle), rng.uniform(0.0, 0.6)});
  }
  return [shapes](double X, double Y) {
    for (const Shape& s : shapes) {
      const double dx = X - s.centre.x, dy = Y - s.centre.y;
      // Besides skipping distant shapes cheaply, this bounds each shape to a on both axes, which
      // the spacing around the target relies on.
      if (std::abs(dx) > s.a || std::abs(dy) > s.a) continue;
      const double u = s.cosine * dx + s.sine * dy;
      const double v = -s.sine * dx + s.cosine * dy;
      // A disc is an ellipse with half axes a and b; a bar is 2a long and 0.6b wide. Where shapes
      // overlap, the first in the list gives the grey.
      const bool in = s.disc ? (u * u) / (s.a * s.a) + (v * v) / (s.b * s.b) < 1.0
                             : std::abs(u) < s.a && std::abs(v) < s.b * 0.3;
      if (in) return s.grey;
    }
    return -1.0;
  };
}

}  // namespace

TargetView::TargetView(cv::Size image, cv::Size2d extent, double tiltX, double tiltY, double roll,
                       double fill, cv::Point2d shift, double fisheyeFovDegrees)
    : image_(image),
      centre_((image.width - 1) * 0.5, (image.height - 1) * 0.5),
      targetCentre_(extent.width * 0.5, extent.height * 0.5) {
  // The lens values must be set before rayOf is called below, since it reads centre_, focal_ and
  // halfField_.
  const double shortSide = std::min(image.width, image.height);
  const double larger = std::max(extent.width, extent.height);
  double distance = 0.0;
  if (fisheyeFovDegrees > 0.0) {
    halfField_ = fisheyeFovDegrees * 0.5 * kDegree;
    // With r = f theta, the edge of the field lands half the short side from the centre: 600
    // pixels and 180 degrees give 300 / 1.571, about 191 pixels per radian.
    focal_ = shortSide * 0.5 / halfField_;
    // Half the larger side is to span the angle fill * halfField_. At 180 degrees and fill 0.45
    // that is 40.5 degrees, so a target 9 wide stands 4.5 / tan(40.5 deg), about 5.3 units away.
    // The angle has to stay below 90 degrees, where the tangent changes sign.
    distance = larger * 0.5 / std::tan(fill * shortSide * 0.5 / focal_);
  } else {
    focal_ = image.width;
    // For 800 x 600, fill 0.7 and a target 9 wide, the distance is 800 * 9 / 420, about 17.1
    // units, and the target spans 420 pixels head-on.
    distance = focal_ * larger / (fill * shortSide);
  }
  // The target's own rotation, then the turn that carries the optical axis
  // onto the ray through the shifted image point.
  cv::Matx33d Rx, Ry, Rz, toRay;
  cv::Rodrigues(cv::Vec3d(tiltX, 0, 0), Rx);
  cv::Rodrigues(cv::Vec3d(0, tiltY, 0), Ry);
  cv::Rodrigues(cv::Vec3d(0, 0, roll), Rz);
  const cv::Vec3d ray =
      rayOf(centre_.x + shift.x * image.width, centre_.y + shift.y * image.height);
  const cv::Vec3d axis(0, 0, 1);
  const cv::Vec3d turn = axis.cross(ray);
  const double s = cv::norm(turn);
  // The cross product gives the turning axis with the sine as its length. atan2 also handles rays
  // more than 90 degrees off the axis, and a ray along the axis needs no turn and would divide by
  // zero.
  cv::Rodrigues(
      s > 1e-12 ? cv::Vec3d(turn * (std::atan2(s, axis.dot(ray)) / s)) : cv::Vec3d(0, 0, 0), toRay);
  // The rightmost factor acts first: tilt about x, tilt about y, roll, then the turn towards the
  // shifted point. With toRay last, the tilts are relative to the viewing ray, so shifting the
  // target does not change how obliquely its centre is seen.
  rotation_ = toRay * Rz * Ry * Rx;
  // rayOf returns a unit vector, so this puts the target centre exactly at the chosen distance.
  translation_ = ray * distance;
}

// Gives the unit viewing ray of a pixel. Fisheye pixels more than 90 degrees off the axis get a
// negative z, and the field limit is left to toPlane.
cv::Vec3d TargetView::rayOf(double x, double y) const {
  const double dx = x - centre_.x, dy = y - centre_.y;
  if (halfField_ <= 0.0) return cv::normalize(cv::Vec3d(dx / focal_, dy / focal_, 1.0));
  const double r = std::hypot(dx, dy);
  const double theta = r / focal_;
  if (r < 1e-12) return {0, 0, 1};
  return {std::sin(theta) * dx / r, std::sin(theta) * dy / r, std::cos(theta)};
}

// Checks the lens only, not the image borders: a true result may still lie outside the image,
// which renderStressView sorts out.
bool TargetView::toPixel(double X, double Y, Point2& pixel) const {
  const cv::Vec3d p =
      rotation_ * cv::Vec3d(X - targetCentre_.x, Y - targetCentre_.y, 0.0) + translation_;
  if (halfField_ <= 0.0) {
    if (!(p[2] > 0.0)) return false;
    pixel = {centre_.x + focal_ * p[0] / p[2], centre_.y + focal_ * p[1] / p[2]};
    return true;
  }
  const double r = std::hypot(p[0], p[1]);
  // atan2 keeps growing past 90 degrees when z is negative, so a 190 degree lens still shows
  // points up to 95 degrees off the axis. A test for positive z, as in the pinhole branch, would
  // lose them.
  const double theta = std::atan2(r, p[2]);
  if (theta > halfField_) return false;
  if (r < 1e-12) {
    pixel = {centre_.x, centre_.y};
    return true;
  }
  pixel = {centre_.x + focal_ * theta * p[0] / r, centre_.y + focal_ * theta * p[1] / r};
  return true;
}

bool TargetView::toPlane(double x, double y, double& X, double& Y) const {
  if (halfField_ > 0.0 && std::hypot(x - centre_.x, y - centre_.y) / focal_ > halfField_) {
    return false;
  }
  const cv::Vec3d ray = rayOf(x, y);
  const cv::Vec3d normal = rotation_ * cv::Vec3d(0, 0, 1);
  const double along = ray.dot(normal);
  if (std::abs(along) < 1e-12) return false;
  // The ray meets the plane where s * ray and translation_ have the same component along the
  // normal. A ray parallel to the plane was turned away above, and a negative s means that the
  // plane lies behind the ray.
  const double s = translation_.dot(normal) / along;
  if (!(s > 0.0)) return false;
  // The transpose is the inverse of a rotation; local z comes out as zero up to rounding, so only
  // x and y are used.
  const cv::Vec3d local = rotation_.t() * (ray * s - translation_);
  X = local[0] + targetCentre_.x;
  Y = local[1] + targetCentre_.y;
  return true;
}

// The table is built on the first call and shared afterwards. A condition's name also feeds the
// seed in renderStressView, so renaming one changes its noise and clutter.
const std::vector<StressCondition>& stressConditions() {
  static const std::vector<StressCondition> conditions = [] {
    std::vector<StressCondition> c;
    const auto add = [&c](std::string name, auto&& set) {
      // Fields that a row doesn't set keep the struct's defaults, such as a fill of 0.7 and the
      // pinhole lens.
      StressCondition condition;
      condition.name = std::move(name);
      set(condition);
      c.push_back(condition);
    };
    add("head-on", [](StressCondition& s) { s.blur = 0.7, s.noise = 2; });
    add("tilt 30", [](StressCondition& s) { s.tiltDegrees = 30, s.blur = 0.7, s.noise = 2; });
    add("tilt 45", [](StressCondition& s) { s.tiltDegrees = 45, s.blur = 1.0, s.noise = 3; });
    add("tilt 60", [](StressCondition& s) { s.tiltDegrees = 60, s.blur = 0.7, s.noise = 2; });
    add("blur 2.5", [](StressCondition& s) { s.tiltDegrees = 20, s.blur = 2.5, s.noise = 2; });
    add("noise 5", [](StressCondition& s) { s.tiltDegrees = 20, s.blur = 1.0, s.noise = 5; });
    add("fisheye 120", [](StressCondition& s) {
      s.fisheyeFov = 120, s.blur = 0.7, s.noise = 2, s.shift = {0.15, 0.1}, s.fill = 0.5;
    });
    add("fisheye 180", [](StressCondition& s) {
      s.fisheyeFov = 180, s.tiltDegrees = 20, s.blur = 0.7, s.noise = 2, s.shift = {0.2, 0.1},
      s.fill = 0.45;
    });
    add("fisheye 190", [](StressCondition& s) {
      s.fisheyeFov = 190, s.blur = 1.0, s.noise = 3, s.shift = {0.3, 0.0}, s.fill = 0.4;
    });
    // At 800 x 600 the centre moves 320 pixels right, to about x = 720. A target 480 pixels wide
    // then runs past the right border, so some features have no truth.
    add("partial", [](StressCondition& s) {
      s.tiltDegrees = 20, s.blur = 0.7, s.noise = 2, s.shift = {0.4, 0.05}, s.fill = 0.8;
    });
    add("clutter", [](StressCondition& s) {
      s.tiltDegrees = 25, s.blur = 0.7, s.noise = 2, s.clutter = true, s.fill = 0.55;
    });
    return c;
  }();
  return conditions;
}

StressTarget stressTarget(TargetType type) {
  StressTarget t;
  t.type = type;
  switch (type) {
    case TargetType::Checkerboard:
    case TargetType::CheckerboardMarker: {
      // The grid holds rows, then columns, of inner corners, while the extent is width, then
      // height, in squares: 8 + 1 by 6 + 1.
      t.grid = {6, 8};
      t.pattern = type == TargetType::Checkerboard
                      ? checkerboardPattern(6, 8, 1.0)
                      : checkerboardMarkerPattern(6, 8, 1.0, (6 + 1) / 2, (8 + 1) / 2);
      t.extent = {9.0, 7.0};
      t.features[0] = planar(checkerboardCorners(6, 8, 1.0));
      // With 9 x 7 squares, a half turn takes square (r, c) to (6 - r, 8 - c), which has the same
      // colour. The version with a marker is not treated as symmetric.
      t.halfTurnSymmetric = type == TargetType::Checkerboard;
      break;
    }
    case TargetType::ChAruCo: {
      t.grid = {6, 8};
      const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_1000);
      t.pattern = charucoLayoutPattern(9, 7, 7.0 / 9.0, dictionary, 0, true);
      t.extent = {9.0, 7.0};
      t.features[0] = planar(charucoCorners(9, 7, 1.0));
      break;
    }
    case TargetType::Kalibr: {
      TagGridLayout layout;
      layout.rows = 4, layout.columns = 5;
      t.grid = {4, 5};
      // As printed: a black square in every gap crossing, touching the four
      // tag corners around it, so that every tag corner is a saddle.
      const double pitch = layout.tagSize * (1.0 + layout.tagSpacing);
      const double gap = layout.tagSize * layout.tagSpacing;
      const double height = layout.height();
      const Pattern squares = [=](double u, double v) {
        const double y = height - v;
        // ceil finds the pitch whose trailing gap may hold the point. With pitch 1.3 and gap 0.3,
        // u = 1.1 gives ku = 1 and a gap from 1.0 to 1.3. Indices 0 and columns are let in too, so
        // the outermost tag corners also get their squares, just outside the grid's extent.
        const double ku = std::ceil(u / pitch), ky = std::ceil(y / pitch);
        const bool inGapColumn = ku >= 0 && ku <= layout.columns && u >= ku * pitch - gap;
        const bool inGapRow = ky >= 0 && ky <= layout.rows && y >= ky * pitch - gap;
        return inGapColumn && inGapRow ? 0.0 : -1.0;
      };
      t.pattern = overlay({squares, tagGridPattern(layout)});
      t.extent = {layout.width(), layout.height()};
      t.features[0] = tagGridCornerLayout(layout);
      break;
    }
    case TargetType::SymmetricCircles:
    case TargetType::AsymmetricCircles: {
      CircleGridLayout layout;
      layout.asymmetric = type == TargetType::AsymmetricCircles;
      if (layout.asymmetric) {
        layout.rows = 7, layout.columns = 4, layout.spacing = 0.8, layout.radius = 0.25;
      } else {
        layout.rows = 5, layout.columns = 7;
      }
      t.grid = {static_cast<std::uint64_t>(layout.rows),
                static_cast<std::uint64_t>(layout.columns)};
      t.pattern = circleGridPattern(layout);
      t.extent = circleGridExtent(layout);
      t.features[0] = planar(circleGridCentres(layout));
      t.halfTurnSymmetric = !layout.asymmetric;
      break;
    }
    case TargetType::ArucoTargets:
    case TargetType::ArucoMarkers: {
      const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_1000);
      std::vector<Pattern> markers;
      constexpr double pitch = 2.5, side = 1.0;
      // A target square reaches half a marker side beyond the marker all round, the same square
      // that findWithLibrary predicts.
      const double grow = type == TargetType::ArucoTargets ? 0.5 : 0.0;
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
          // The ids run 1, 4, 7 up to 34. The gaps let a misread neighbouring id show up as
          // spurious instead of passing for another printed marker.
          const int id = 3 * (r * 4 + c) + 1;
          // The first grown square covers 0.25 to 2.25 of the 2.5 pitch, so neighbouring targets
          // stay 0.5 apart and inside the sheet.
          const double x0 = 0.75 + c * pitch, y0 = 0.75 + r * pitch;
          markers.push_back(markerPattern(markerBits(dictionary, id), x0, y0, side));
          t.features[id] = planar(markerCorners(x0 - grow, y0 - grow, side + 2 * grow));
        }
      }
      t.extent = {4 * pitch, 3 * pitch};
      // Copied so that the pattern owns its extent; it is still called after this function has
      // returned.
      const cv::Size2d extent = t.extent;
      const Pattern sheet = [extent](double X, double Y) {
        return X >= 0 && Y >= 0 && X < extent.width && Y < extent.height ? 1.0 : -1.0;
      };
      markers.push_back(sheet);
      t.pattern = overlay(markers);
      break;
    }
  }
  return t;
}

StressView renderStressView(const StressTarget& target, const StressCondition& condition, int pose,
                            cv::Size image, int supersampling) {
  // Poses differ in roll and in the sense of the tilts.
  const double rolls[] = {-12.0, 8.0, 20.0, -25.0};
  // pose indexes the rolls and must not be negative. Roll repeats every 4 poses, tilt sign every 2
  // and the horizontal shift sign every 3, so the geometry repeats after 12 while the seed goes on
  // changing.
  const double sign = pose % 2 == 0 ? 1.0 : -1.0;
  const double roll = rolls[pose % 4] * kDegree;
  const double tilt = condition.tiltDegrees * kDegree;
  const cv::Point2d shift(condition.shift.x * (pose % 3 == 2 ? -1.0 : 1.0),
                          condition.shift.y * sign);
  // The two tilts have opposite signs: 30 degrees gives 30 about x and -15 about y, and odd poses
  // swap the signs.
  const TargetView view(image, target.extent, sign * tilt, -sign * tilt * 0.5, roll, condition.fill,
                        shift, condition.fisheyeFov);
  RenderSettings settings;
  settings.width = image.width;
  settings.height = image.height;
  settings.supersampling = supersampling;
  settings.blurSigma = condition.blur;
  settings.noiseSigma = condition.noise;
  // One seed drives both the renderer and the clutter, so neither depends on which views were
  // rendered before.
  settings.seed = 1000u + static_cast<unsigned>(pose) * 17u +
                  static_cast<unsigned>(std::hash<std::string>{}(condition.name) % 1000u);
  const Pattern pattern =
      condition.clutter ? overlay({target.pattern, clutterPattern(target.extent, settings.seed)})
                        : target.pattern;

  StressView out;
  out.image = renderMapped(
      pattern,
      [&view](double x, double y, double& X, double& Y) { return view.toPlane(x, y, X, Y); },
      settings);
  for (const auto& [targetId, points] : target.features) {
    for (std::size_t id = 0; id < points.size(); ++id) {
      Point2 pixel;
      if (!view.toPixel(points[id].x, points[id].y, pixel)) continue;
      // Pixel centres have whole coordinates, so an image 800 wide covers -0.5 to 799.5.
      if (pixel.x < -0.5 || pixel.y < -0.5 || pixel.x > image.width - 0.5 ||
          pixel.y > image.height - 0.5) {
        continue;
      }
      // Entries appear only for visible features; a target with none is missing from the map
      // altogether, which the readers of truth have to allow for.
      out.truth[targetId][id] = pixel;
    }
  }
  return out;
}

bool showsWholeTarget(const StressTarget& target, const StressView& view) {
  for (const auto& [targetId, points] : target.features) {
    // Comparing counts is enough, because the truth ids are indices into the same point list.
    const auto it = view.truth.find(targetId);
    if (it == view.truth.end() || it->second.size() != points.size()) return false;
  }
  return true;
}

// ids is either empty, when a point's position serves as its id, or at least as long as points.
// Points counted as spurious, unseen or wrongId add nothing to sumSquared, so a mean error has to
// leave them out of its divisor.
FeatureTally tallyFeatures(const StressTarget& target, const StressView& view,
                           std::uint64_t targetId, const libQuorvel::PointList& points,
                           const libQuorvel::IdList& ids, double grossPixels) {
  const auto truthIt = view.truth.find(targetId);
  const std::size_t count =
      target.features.count(targetId) ? target.features.at(targetId).size() : 0;
  const auto tally = [&](bool reversed) {
    FeatureTally t;
    t.features = points.size();
    for (std::size_t i = 0; i < points.size(); ++i) {
      const std::uint64_t given = ids.empty() ? i : ids[i];
      // Of 48 corners, id 0 becomes 47. An id out of range is kept as it is, since the unsigned
      // subtraction would wrap around.
      const std::uint64_t id = reversed && given < count ? count - 1 - given : given;
      if (!target.features.count(targetId)) {
        ++t.spurious;
        continue;
      }
      if (id >= count) {
        ++t.wrongId;
        continue;
      }
      if (truthIt == view.truth.end() || !truthIt->second.count(id)) {
        ++t.unseen;
        continue;
      }
      const double own = pointDistance(points[i], truthIt->second.at(id));
      bool nearerOther = false;
      for (const auto& [other, p] : truthIt->second) {
        // Only visible features compete, and a tie stays with the point's own id.
        if (other != id && pointDistance(points[i], p) < own) nearerOther = true;
      }
      if (nearerOther) {
        ++t.wrongId;
        continue;
      }
      // A gross point has the right id, so its error still enters the sum.
      if (own > grossPixels) ++t.gross;
      t.sumSquared += own * own;
    }
    return t;
  };
  const FeatureTally direct = tally(false);
  if (!target.halfTurnSymmetric) return direct;
  const FeatureTally reversed = tally(true);
  // The order is chosen for the whole detection, never point by point, and a tie keeps the order
  // as given.
  return reversed.wrongId < direct.wrongId ? reversed : direct;
}

std::vector<FoundTarget> findWithOurs(const StressTarget& target, const cv::Mat& image,
                                      libQuorvel::SubpixelMethod method) {
  const std::string& name = libQuorvel::nameOf(libQuorvel::TargetTypeNames, target.type);
  const libQuorvel::TargetDetector* detector = libQuorvel::targetDetectorFor(name);
  libQuorvel::DetectionInputs inputs;
  inputs.grid = target.grid;
  inputs.dictionary = target.dictionary;
  inputs.method = method;
  // The object points use unit spacing and the same default options that the detector receives
  // through inputs.
  const std::vector<libQuorvel::Point3> objectPoints = libQuorvel::targetObjectPoints(
      name, target.grid.rows, target.grid.columns, 1.0, inputs.options);
  std::vector<libQuorvel::Detection> detections;
  std::vector<FoundTarget> found;
  // A type without a detector and a failed detection both give an empty list.
  if (!detector || !detector->detect(toGreyImage(image), objectPoints, inputs, detections)) {
    return found;
  }
  for (const libQuorvel::Detection& d : detections) {
    FoundTarget f;
    f.targetId = d.targetId;
    for (const auto& feature : d.featurePoints) {
      f.points.push_back(feature.point);
      f.ids.push_back(feature.id);
    }
    found.push_back(std::move(f));
  }
  return found;
}

// Has to agree with the switch in findWithLibrary: the two types refused here are the ones that
// find nothing there.
bool libraryHasFinder(TargetType type) {
  return type != TargetType::CheckerboardMarker && type != TargetType::Kalibr;
}

std::vector<FoundTarget> findWithLibrary(const StressTarget& target, const cv::Mat& image) {
  std::vector<FoundTarget> found;
  const cv::Size pattern(static_cast<int>(target.grid.columns), static_cast<int>(target.grid.rows));
  const auto fromPoints = [](const std::vector<cv::Point2f>& points, std::uint64_t targetId,
                             const std::vector<int>& ids, float offset) {
    FoundTarget f;
    f.targetId = targetId;
    for (std::size_t i = 0; i < points.size(); ++i) {
      // The offset moves the library's points to the pixel-centre convention; without ids the
      // position in the list becomes the id.
      f.points.push_back({points[i].x - offset, points[i].y - offset});
      f.ids.push_back(ids.empty() ? i : static_cast<std::uint64_t>(ids[i]));
    }
    return f;
  };
  std::vector<cv::Point2f> points;
  switch (target.type) {
    case TargetType::Checkerboard:
      if (cv::findChessboardCorners(image, pattern, points)) {
        found.push_back(fromPoints(points, 0, {}, 0.0f));
      }
      break;
    case TargetType::SymmetricCircles:
    case TargetType::AsymmetricCircles: {
      const int layout = target.type == TargetType::SymmetricCircles ? cv::CALIB_CB_SYMMETRIC_GRID
                                                                     : cv::CALIB_CB_ASYMMETRIC_GRID;
      if (cv::findCirclesGrid(image, pattern, points, layout | cv::CALIB_CB_CLUSTERING)) {
        found.push_back(fromPoints(points, 0, {}, 0.0f));
      }
      break;
    }
    case TargetType::ChAruCo:
    case TargetType::ArucoMarkers:
    case TargetType::ArucoTargets: {
      const auto dictionary = cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_1000);
      std::vector<std::vector<cv::Point2f>> markers;
      std::vector<int> markerIds;
      cv::aruco::detectMarkers(image, dictionary, markers, markerIds);
      if (markerIds.empty()) break;
      if (target.type == TargetType::ChAruCo) {
        // The board counts squares, one more than the inner corners each way. Its dictionary and
        // 7/9 marker size have to match the pattern that stressTarget draws.
        const auto board = cv::aruco::CharucoBoard::create(
            static_cast<int>(target.grid.columns + 1), static_cast<int>(target.grid.rows + 1), 1.0f,
            7.0f / 9.0f, dictionary);
        std::vector<int> ids;
        cv::aruco::interpolateCornersCharuco(markers, markerIds, image, board, points, ids);
        // The interpolation reports corners half a pixel off the pixel-centre
        // convention. Fewer than four corners are no board for a calibration
        // (our worker drops them too).
        if (ids.size() >= 4) found.push_back(fromPoints(points, 0, ids, 0.5f));
        break;
      }
      for (std::size_t m = 0; m < markers.size(); ++m) {
        std::vector<cv::Point2f> corners = markers[m];
        if (target.type == TargetType::ArucoTargets) {
          const std::vector<cv::Point2f> unit{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
          const std::vector<cv::Point2f> square{
              {-0.5f, -0.5f}, {1.5f, -0.5f}, {1.5f, 1.5f}, {-0.5f, 1.5f}};
          // The homography from the unit square to the marker carries the enlarged square into the
          // image with its perspective. Going from -0.5 to 1.5 matches the grow of 0.5 in
          // stressTarget, and the corner order is the same in both squares.
          cv::perspectiveTransform(square, corners, cv::getPerspectiveTransform(unit, markers[m]));
          const bool inside =
              std::all_of(corners.begin(), corners.end(), [&](const cv::Point2f& p) {
                return p.x > 0 && p.y > 0 && p.x < image.cols && p.y < image.rows;
              });
          // One predicted corner outside the image drops the whole target, not just that corner.
          if (!inside) continue;
        }
        // Each marker becomes a target of its own, with the marker id as target id and corner ids
        // 0 to 3.
        found.push_back(fromPoints(corners, static_cast<std::uint64_t>(markerIds[m]), {}, 0.0f));
      }
      break;
    }
    case TargetType::CheckerboardMarker:
    case TargetType::Kalibr:
      break;
  }
  return found;
}

}  // namespace quorvel::test
