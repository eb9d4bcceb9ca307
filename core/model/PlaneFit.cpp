/*
 * Takes the normal from the singular value decomposition of the 3 x 3 scatter matrix of the
 * centred points.
 */
#include "model/PlaneFit.h"

#include <opencv2/core.hpp>

namespace libQuorvel {

void fitPlaneToPoints(std::vector<cv::Point3f> points, cv::Point3f& normal, cv::Point3f& centroid) {
  normal = centroid = cv::Point3f(0.0f, 0.0f, 0.0f);
  const int n = static_cast<int>(points.size());
  if (n == 0) return;
  const double weight = 1.0 / n;
  for (const cv::Point3f& p : points) {
    centroid.x += static_cast<float>(p.x * weight);
    centroid.y += static_cast<float>(p.y * weight);
    centroid.z += static_cast<float>(p.z * weight);
  }
  cv::Mat centred(3, n, CV_32F);
  for (int i = 0; i < n; ++i) {
    centred.at<float>(0, i) = points[i].x - centroid.x;
    centred.at<float>(1, i) = points[i].y - centroid.y;
    centred.at<float>(2, i) = points[i].z - centroid.z;
  }
  const cv::Mat scatter = centred * centred.t();
  cv::Mat w, u, vt;
  cv::SVD::compute(scatter, w, u, vt);
  // Singular values descend, so column 2 of u belongs to the smallest; for collinear points two
  // are near zero and the normal is an arbitrary perpendicular to the line.
  normal = cv::Point3f(u.at<float>(0, 2), u.at<float>(1, 2), u.at<float>(2, 2));
}

}  // namespace libQuorvel
