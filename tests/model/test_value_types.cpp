#include <gtest/gtest.h>

#include "model/CameraModelBase.h"
#include "model/Types.h"

using namespace libQuorvel;

namespace {

// A minimal model whose state is one value, enough to tell copies apart.
class CountingModel : public CameraModelBase {
 public:
  explicit CountingModel(double v) : value(v) { ++alive; }
  CountingModel(const CountingModel& o) : CameraModelBase(o), value(o.value) { ++alive; }
  ~CountingModel() override { --alive; }
  std::unique_ptr<CameraModelBase> clone() const override {
    return std::make_unique<CountingModel>(*this);
  }
  double value;
  static int alive;
};
int CountingModel::alive = 0;

double valueOf(const Camera& c) { return static_cast<const CountingModel&>(*c.model).value; }

Calibration calibrationWithOneModel(double v) {
  Calibration cal;
  cal.cameras.resize(2);
  cal.cameras[0].model = std::make_unique<CountingModel>(v);
  cal.cameras[0].model->imageSize = {640, 480};
  cal.cameras[0].transform.translation.x = 1.5;
  cal.poses.resize(3);
  cal.targets.resize(1);
  cal.targets[0].objectPoints = {{0, 0, 0}, {1, 0, 0}};
  cal.distanceConstraints.push_back({0, 0, 0, 1, 1.0});
  cal.isInitialized = true;
  return cal;
}

}  // namespace

TEST(Calibration, DefaultIsEmpty) {
  const Calibration cal;
  EXPECT_TRUE(cal.cameras.empty());
  EXPECT_TRUE(cal.poses.empty());
  EXPECT_TRUE(cal.targets.empty());
  EXPECT_TRUE(cal.distanceConstraints.empty());
  EXPECT_FALSE(cal.isInitialized);
  EXPECT_FALSE(cal.isOptimized);
  const FileInfo info;
  EXPECT_FALSE(info.included);
  EXPECT_EQ(info.status, FileStatus::Unprocessed);
}

TEST(Calibration, CopiesAreIndependent) {
  {
    const Calibration source = calibrationWithOneModel(7.0);
    Calibration copy = source;
    ASSERT_TRUE(copy.cameras[0].model);
    EXPECT_NE(copy.cameras[0].model.get(), source.cameras[0].model.get());
    EXPECT_EQ(copy.cameras[0].model->imageSize.width, 640);
    EXPECT_FALSE(copy.cameras[1].model);  // an empty model stays empty
    EXPECT_EQ(copy.cameras[0].transform.translation.x, 1.5);
    EXPECT_EQ(copy.poses.size(), 3u);
    EXPECT_EQ(copy.targets[0].objectPoints.size(), 2u);
    EXPECT_TRUE(copy.isInitialized);

    static_cast<CountingModel&>(*copy.cameras[0].model).value = 9.0;
    EXPECT_EQ(valueOf(source.cameras[0]), 7.0);
    EXPECT_EQ(valueOf(copy.cameras[0]), 9.0);

    Calibration assigned = calibrationWithOneModel(1.0);
    assigned.cameras.resize(4);
    assigned = source;
    EXPECT_EQ(assigned.cameras.size(), 2u);
    EXPECT_EQ(valueOf(assigned.cameras[0]), 7.0);
    EXPECT_EQ(CountingModel::alive, 3);  // source, copy, assigned
  }
  EXPECT_EQ(CountingModel::alive, 0);  // every model destroyed with its camera
}

TEST(Camera, SelfAssignmentAndMoves) {
  Camera cam;
  cam.model = std::make_unique<CountingModel>(3.0);
  CameraModelBase* before = cam.model.get();
  Camera& alias = cam;
  cam = alias;
  EXPECT_EQ(cam.model.get(), before);
  EXPECT_EQ(valueOf(cam), 3.0);

  Camera moved = std::move(cam);
  EXPECT_EQ(moved.model.get(), before);  // moves transfer the model
  Camera emptySource;
  moved = emptySource;
  EXPECT_FALSE(moved.model);

  Calibration cal = calibrationWithOneModel(5.0);
  Calibration& self = cal;
  cal = self;
  EXPECT_EQ(valueOf(cal.cameras[0]), 5.0);
  EXPECT_EQ(cal.cameras.size(), 2u);
}

TEST(Image, LayoutIsRowMajor) {
  const Image<double> empty(0, 0);
  EXPECT_TRUE(empty.pixels.empty());
  Image<int> img(3, 2, 0);
  ASSERT_EQ(img.pixels.size(), 6u);
  img.at(2, 1) = 42;
  EXPECT_EQ(img.pixels[5], 42);
  const Image<float> negative(-1, 5);
  EXPECT_TRUE(negative.pixels.empty());
}

TEST(Detection, MayBeEmpty) {
  const Detection d;
  EXPECT_TRUE(d.featurePoints.empty());
  const DetectionResiduals r;
  EXPECT_TRUE(r.residuals.empty());
}
