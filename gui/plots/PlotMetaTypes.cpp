/*
 * Registers the plot argument types with Qt's meta-type system by name, once per process however
 * many plots are constructed. Qt looks types up by such strings when a slot is invoked by name.
 */
#include "gui/plots/PlotMetaTypes.h"

#include <mutex>

#include <QList>
#include <QMetaType>

#include <opencv2/core.hpp>

void registerPlotMetaTypes() {
  static std::once_flag once;
  // Concurrent first callers wait here until the registration has finished, so none returns with
  // some names still missing.
  std::call_once(once, [] {
    qRegisterMetaType<std::vector<double>>("std::vector<double>");
    qRegisterMetaType<std::pair<int, double>>("std::pair<int,double>");
    // The string spells the alias out, because a lookup by the expanded name has to find this
    // type.
    qRegisterMetaType<BarValues>("std::vector<std::pair<int,double>>");
    qRegisterMetaType<libQuorvel::Image<double>>("libQuorvel::Image<double>");
    qRegisterMetaType<CorrelationLabels>("std::vector<std::tuple<int,std::string,int>>");
    qRegisterMetaType<libQuorvel::Point2>("libQuorvel::Point2");
    qRegisterMetaType<std::vector<libQuorvel::Point2>>("std::vector<libQuorvel::Point2>");
    qRegisterMetaType<std::vector<libQuorvel::Point3>>("std::vector<libQuorvel::Point3>");
    qRegisterMetaType<std::vector<std::vector<libQuorvel::Point2>>>(
        "std::vector<std::vector<libQuorvel::Point2>>");
    qRegisterMetaType<libQuorvel::ImageSize>("libQuorvel::ImageSize");
    qRegisterMetaType<ProjectionErrorPoints>(
        "std::vector<std::pair<libQuorvel::Point2,libQuorvel::PixelCovariance>>");
    qRegisterMetaType<LabelledPoints>("std::vector<std::pair<libQuorvel::Point2,QString>>");
    qRegisterMetaType<libQuorvel::Camera>("libQuorvel::Camera");
    qRegisterMetaType<cv::Mat>("cv::Mat");
    qRegisterMetaType<QList<QString>>("QList<QString>");
  });
}
