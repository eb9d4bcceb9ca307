// Loose square markers of a marker dictionary: "AruCo Markers" reports the
// four corners of every marker, "AruCo Targets" the four corners of the
// printed square of twice the marker side around it. Every marker is a target
// of its own, its id the target id.
#pragma once

#include <opencv2/aruco.hpp>

#include "detection/DetectionTypes.h"
#include "model/NameTables.h"

namespace libQuorvel {

// The library dictionary of a dictionary enumerator (DICT_4X4 .. DICT_7X7 are
// the 1000-marker variants); empty for a value without a dictionary. Each call
// returns a dictionary of its own, which the caller may change.
cv::Ptr<cv::aruco::Dictionary> selectDictionary(MarkerDictionary dictionary);

// Sets every field of the marker detector parameters to the system's default,
// then every field whose name is a key of the settings to that value, read as
// the field's kind. Other keys are ignored.
void applyDetectorParameters(cv::aruco::DetectorParameters& parameters,
                             const OptionalSettings& settings);

// True when at least one marker was found; corners clockwise from the
// marker's top-left corner, pixel centres at integer coordinates.
bool detectArucoMarkers(const GreyImage& image, MarkerDictionary dictionary,
                        const OptionalSettings& settings, MarkerList& markers, IdList& ids);

// True when at least one target square lies wholly inside the image; its
// corners in the order of the marker's own corners.
bool detectArucoTargets(const GreyImage& image, MarkerDictionary dictionary,
                        const OptionalSettings& settings, MarkerList& markers, IdList& ids);

}  // namespace libQuorvel
