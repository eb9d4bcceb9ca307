// Fit of an imaged circle's ellipse to the grey values around its edge: the
// blurred ellipse whose picture matches the pixels best in the least-squares
// sense. Every pixel of the edge band counts, so the noise of the image
// averages out over the band rather than over the few edge points one per
// pixel of outline.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "detection/circles/EllipseFit.h"

namespace libQuorvel {

// Refines conic (an ellipse found from the edge points) on the 8-bit grey
// image. The model of a pixel at distance d from the ellipse (positive
// outside) is w + (k - w) P(d), P the dark share of the pixel's area under
// an edge blurred by s: the circle's grey k, the background's grey w and the
// edge's blur s, all fitted with the ellipse. (A background slope as a
// further unknown would be confounded with the centre over the narrow band
// and cost about a third of the centre's precision; the blob centres assume
// an even background as well.) The pixels used lie within about 3.5 s of
// the edge and outside the inner half of the ellipse. The neighbours'
// ellipses (conics that are all zero are ignored) stay fixed and add their
// own blurred dark shares, with the same blur, to the pixels their edges
// reach: between close or steeply seen circles the bands overlap, and
// leaving those pixels out would fit the ellipse on its far sides only,
// where the model's error for strongly curved blurred edges no longer
// cancels. Pixels that the model does not explain (another object's edge)
// are weighted down. False, conic unchanged, when the band holds too few
// pixels, the fit does not settle, or its result is implausible (no
// contrast, blur beyond the ellipse's width, a centre or size far from the
// start).
bool fitEllipseToImage(const cv::Mat& grey, Conic& conic, const std::vector<Conic>& neighbours);

}  // namespace libQuorvel
