/*
 * Makes the value types that cross between threads known to Qt's meta-object system, in two steps.
 * The macros at file scope give each declared type a compile-time identity, and registerMetaTypes
 * then binds types to run-time name strings. Queued delivery looks an argument type up by such a
 * string, so a name has to match the spelling used in the signal, slot or invocation, not merely
 * denote the same C++ type.
 */
#include "app/MetaTypes.h"

#include <QModelIndex>
#include <QTextCharFormat>
#include <QTextCursor>

using PixelCovariancePairs =
    std::vector<std::vector<std::pair<libQuorvel::Point2, libQuorvel::PixelCovariance>>>;
using DensityList = std::vector<std::pair<libQuorvel::Image<double>, double>>;
using ErrorMapList = std::vector<std::pair<libQuorvel::Image3b, libQuorvel::Image3b>>;
using PointCovariancePairs =
    std::vector<std::pair<libQuorvel::Point3, libQuorvel::PointCovariance>>;
using TriangulationErrors = std::vector<std::array<libQuorvel::Point3, 100>>;

// The aliases exist because the macro takes one argument: a comma inside a template argument list,
// as in std::pair, would split it in two. std::vector<QModelIndex> has no comma and needs no
// alias.
Q_DECLARE_METATYPE(PixelCovariancePairs)
Q_DECLARE_METATYPE(DensityList)
Q_DECLARE_METATYPE(ErrorMapList)
Q_DECLARE_METATYPE(PointCovariancePairs)
Q_DECLARE_METATYPE(TriangulationErrors)
Q_DECLARE_METATYPE(std::vector<QModelIndex>)

using MatDoublePairs = std::vector<std::pair<cv::Mat, double>>;
using MatPairs = std::vector<std::pair<cv::Mat, cv::Mat>>;
// Copying a cv::Mat copies the header and shares the pixels by reference count, so a receiver that
// writes pixels in place also changes the sender's image.
Q_DECLARE_METATYPE(MatDoublePairs)
Q_DECLARE_METATYPE(MatPairs)

void registerMetaTypes() {
  qRegisterMetaType<QtMsgType>("QtMsgType");
  qRegisterMetaType<std::vector<QModelIndex>>("std::vector<QModelIndex>");
  qRegisterMetaType<std::vector<QString>>("std::vector<QString>");
  // One type under two names: both strings resolve to the same type id, so callers may use either
  // spelling.
  qRegisterMetaType<std::vector<libQuorvel::Point2>>("std::vector<libQuorvel::Point2d>");
  qRegisterMetaType<std::vector<libQuorvel::Point2>>("std::vector<libQuorvel::Point2>");
  qRegisterMetaType<std::vector<libQuorvel::Detection>>("std::vector<libQuorvel::Detection>");
  qRegisterMetaType<std::vector<libQuorvel::DetectionResiduals>>(
      "std::vector<libQuorvel::DetectionResiduals>");
  qRegisterMetaType<std::vector<libQuorvel::Target>>("std::vector<libQuorvel::Target>");
  qRegisterMetaType<libQuorvel::CovarianceResult>("libQuorvel::CovarianceResult");
  qRegisterMetaType<std::vector<cv::Mat>>("std::vector<cv::Mat>");
  // The alias serves only the C++ side; the string spells out the full type.
  qRegisterMetaType<MatDoublePairs>("std::vector<std::pair<cv::Mat, double>>");
  qRegisterMetaType<MatPairs>("std::vector<std::pair<cv::Mat, cv::Mat>>");
  qRegisterMetaType<std::vector<libQuorvel::ImageSize>>("std::vector<libQuorvel::ImageSize>");
  qRegisterMetaType<PixelCovariancePairs>(
      "std::vector<std::vector<std::pair<libQuorvel::Point2, libQuorvel::PixelCovariance>>>");
  qRegisterMetaType<libQuorvel::Calibration>("libQuorvel::Calibration");
  qRegisterMetaType<std::vector<std::vector<FileInfo>>>("std::vector<std::vector<FileInfo>>");
  qRegisterMetaType<QTextCharFormat>("QTextCharFormat");
  qRegisterMetaType<QTextCursor>("QTextCursor");
  qRegisterMetaType<std::vector<libQuorvel::Camera>>("std::vector<libQuorvel::Camera>");
  qRegisterMetaType<std::vector<libQuorvel::RotoTranslation>>(
      "std::vector<libQuorvel::RotoTranslation>");
  // Qt normalizes whitespace in type names, so the missing space after the comma makes no
  // difference.
  qRegisterMetaType<DensityList>("std::vector<std::pair<libQuorvel::Image<double>,double>>");
  qRegisterMetaType<ErrorMapList>(
      "std::vector<std::pair<libQuorvel::Image3b,libQuorvel::Image3b>>");
  qRegisterMetaType<PointCovariancePairs>(
      "std::vector<std::pair<libQuorvel::Point3,libQuorvel::PointCovariance>>");
  // The compiler does not compare the string with the type: if the array length in the alias
  // changes, the 100 here must change too.
  qRegisterMetaType<TriangulationErrors>("std::vector<std::array<libQuorvel::Point3,100>>");
  qRegisterMetaType<std::string>("std::string");
}
