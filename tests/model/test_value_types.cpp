/*
 * Checks that the model's value types start empty, copy deeply, move by handing over the camera
 * model, and survive self-assignment. A tiny camera model with one parameter and a live-object
 * counter stands in for real ones, so a test can tell two copies apart by value and see whether
 * models are destroyed. The counter is shared by all tests in the process, so it returns to zero
 * only if none of them leaves a model alive.
 */
#include <gtest/gtest.h>

#include "model/CameraModelCRT.h"
#include "model/CameraModelCostFunction.h"
#include "model/Types.h"

using namespace libQuorvel;

namespace {

// A minimal model whose state is one value, enough to tell copies apart; it
// counts its live objects to show that cameras destroy their models.
class CountingModel : public CameraModelCRT<CountingModel> {
 public:
  static constexpr int kParameterCount = 1;
  static constexpr const char* kModelName = "Counting";
  static const std::array<ParameterInfo, kParameterCount>& parameterTable() {
    static const std::array<ParameterInfo, kParameterCount> table = {{{"value", true, true}}};
    return table;
  }

  explicit CountingModel(double v) : store(parameterTable(), {v}) { ++alive; }
  // Counts by hand because the destructor also runs for copies: one construction and one uncounted
  // copy would end at 1 - 2 = -1.
  CountingModel(const CountingModel& o) : CameraModelCRT(o), store(o.store) { ++alive; }
  ~CountingModel() override { --alive; }

  // Both stubs refuse every point and leave the outputs unwritten; the tests here read only
  // parameters and the image size.
  template <typename T>
  bool projectPoint(const T&, const T&, const T&, T&, T&, const T*) const {
    return false;
  }
  bool unprojectPoint(const double&, const double&, double&, double&, double&,
                      const double*) const {
    return false;
  }

  ParameterStore<kParameterCount> store;
  static int alive;
};
int CountingModel::alive = 0;

// Requires a camera that holds a model, since the pointer is dereferenced unchecked.
double valueOf(const Camera& c) { return c.model->parameter(0); }

Calibration calibrationWithOneModel(double v) {
  Calibration cal;
  // Only camera 0 receives a model; camera 1 stays null so that copying has to handle both cases.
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

    copy.cameras[0].model->setParameter(0, 9.0);
    EXPECT_EQ(valueOf(source.cameras[0]), 7.0);
    EXPECT_EQ(valueOf(copy.cameras[0]), 9.0);

    Calibration assigned = calibrationWithOneModel(1.0);
    // The target starts with more cameras than the source, so assignment must shrink it from 4 to
    // 2 and release its old model of value 1.0.
    assigned.cameras.resize(4);
    assigned = source;
    EXPECT_EQ(assigned.cameras.size(), 2u);
    EXPECT_EQ(valueOf(assigned.cameras[0]), 7.0);
    // Cameras without a model add nothing, so each of the three calibrations accounts for one.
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
  // Comparing addresses catches a self-assignment that replaces the model with a clone, which the
  // value check alone would miss.
  EXPECT_EQ(cam.model.get(), before);
  EXPECT_EQ(valueOf(cam), 3.0);

  Camera moved = std::move(cam);
  EXPECT_EQ(moved.model.get(), before);  // moves transfer the model
  Camera emptySource;
  // Assigning a camera without a model must drop the one held.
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
  // The column comes first: column 2 of row 1 is index 1 * 3 + 2 = 5.
  img.at(2, 1) = 42;
  EXPECT_EQ(img.pixels[5], 42);
  // The product -5 as an unsigned size would request a huge buffer, so a negative side must give
  // no pixels.
  const Image<float> negative(-1, 5);
  EXPECT_TRUE(negative.pixels.empty());
}

TEST(Detection, MayBeEmpty) {
  const Detection d;
  EXPECT_TRUE(d.featurePoints.empty());
  const DetectionResiduals r;
  EXPECT_TRUE(r.residuals.empty());
}
