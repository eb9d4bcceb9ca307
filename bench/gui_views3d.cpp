// Building the 3D result views and drawing them:
//   RigSceneBuild:          8 cameras and 500 target poses added to the rig scene;
//   TriangulationSetData:   10,000 ellipsoids (each an entity with its picker);
//   ...Frame:               one captured frame of the full view after a camera
//                           move (needs an X server: QT_QPA_PLATFORM=xcb under
//                           xvfb-run, QT3D_RENDERER=opengl);
//   ...BuildAndFirstFrame:  a new data set until its first frame is delivered.
// Reference: the same entity count built from the bare Qt 3D parts with one
// shared mesh and material (PlainEntities), the floor any view pays.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include <QGuiApplication>
#include <QSettings>
#include <QDeadlineTimer>
#include <QWindow>
#include <Qt3DExtras/Qt3DWindow>
#include <Qt3DCore/QEntity>
#include <Qt3DCore/QTransform>
#include <Qt3DExtras/QPhongMaterial>
#include <Qt3DExtras/QSphereMesh>
#include <Qt3DRender/QCamera>

#include "gui/views3d/Widget3DScene.h"
#include "gui/views3d/Widget3DTriangulationError.h"

using libQuorvel::Point3;
using libQuorvel::PointCovariance;
using libQuorvel::RotoTranslation;

namespace {

constexpr int kCameras = 8;
constexpr int kPoses = 500;
constexpr int kEllipsoids = 10000;

bool onScreen() { return QGuiApplication::platformName() != QLatin1String("offscreen"); }

std::vector<RotoTranslation> rigCameras() {
  std::vector<RotoTranslation> cameras(kCameras);
  for (int c = 0; c < kCameras; ++c) {
    cameras[c].rotation = {0.0, -0.05 * c, 0.0};
    cameras[c].translation = {-0.1 * c, 0.0, 0.0};
  }
  return cameras;
}

std::vector<RotoTranslation> targetPoses() {
  std::mt19937 random(1);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::vector<RotoTranslation> poses(kPoses);
  for (RotoTranslation& pose : poses) {
    pose.rotation = {0.5 * unit(random), 0.5 * unit(random), 0.3 * unit(random)};
    pose.translation = {0.3 * unit(random), 0.2 * unit(random), 1.0 + 0.4 * unit(random)};
  }
  return poses;
}

// A 100 x 100 grid 1 cm apart of points with σ about 0.1 to 0.3 mm; at the
// magnification of 10 set below the ellipsoids are a few millimetres long
// and do not overlap.
std::vector<std::pair<Point3, PointCovariance>> ellipsoidField() {
  std::vector<std::pair<Point3, PointCovariance>> field;
  for (int i = 0; i < kEllipsoids; ++i) {
    const double x = -0.5 + (i % 100) * 0.01, y = -0.5 + (i / 100) * 0.01;
    field.push_back({{x, y, 1.2}, {1e-8, 1.5e-8, 9e-8, 2e-9, 1e-9, -3e-9}});
  }
  return field;
}

void fillScene(Widget3DScene& scene, const std::vector<RotoTranslation>& cameras,
               const std::vector<RotoTranslation>& poses) {
  for (int c = 0; c < kCameras; ++c) scene.addCamera(cameras[c], c);
  for (int p = 0; p < kPoses; ++p) scene.addTarget(poses[p], 0.15, 0.24, p);
}

void showView(Widget3D& view) {
  view.resize(1280, 720);
  view.show();
  const QDeadlineTimer deadline(5000);
  while (!view.window3D()->isExposed() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// One frame after a small turn of the view camera, so there is something new
// to draw.
void drawMovedFrame(Widget3D& view, benchmark::State& state) {
  view.viewCamera()->panAboutViewCenter(0.5f);
  if (view.renderImage().isNull()) state.SkipWithError("no frame arrived");
}

// Argument 1: the view is on screen, so Qt 3D's scene registers every node
// as it is added (0: a hidden view, which registers them when first shown).
void RigSceneBuild(benchmark::State& state) {
  const auto cameras = rigCameras();
  const auto poses = targetPoses();
  Widget3DScene scene;
  if (state.range(0) != 0) {
    if (!onScreen()) return state.SkipWithError("needs an X server");
    showView(scene);
    scene.renderImage();
  }
  for (auto _ : state) {
    fillScene(scene, cameras, poses);
    state.PauseTiming();
    scene.clear();
    state.ResumeTiming();
  }
  state.counters["entities"] = kCameras + kPoses;
}
BENCHMARK(RigSceneBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void useEllipsoidScale() { QSettings().setValue("triangulationError/ellipsoidScale", 10.0); }

void TriangulationSetData(benchmark::State& state) {
  useEllipsoidScale();
  const auto cameras = rigCameras();
  const auto field = ellipsoidField();
  Widget3DTriangulationError view;
  if (state.range(0) != 0) {
    if (!onScreen()) return state.SkipWithError("needs an X server");
    showView(view);
    view.renderImage();
  }
  qsizetype drawn = 0;
  for (auto _ : state) {
    view.setData(cameras, field, {});
    state.PauseTiming();
    drawn = view.ellipsoidEntities().size();
    view.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  state.counters["ellipsoids"] = double(drawn);
}
BENCHMARK(TriangulationSetData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void PlainEntities(benchmark::State& state) {
  Qt3DCore::QEntity root;
  auto* mesh = new Qt3DExtras::QSphereMesh(&root);
  auto* material = new Qt3DExtras::QPhongMaterial(&root);
  for (auto _ : state) {
    QList<Qt3DCore::QEntity*> entities;
    for (int i = 0; i < state.range(0); ++i) {
      auto* entity = new Qt3DCore::QEntity(&root);
      auto* transform = new Qt3DCore::QTransform(entity);
      transform->setTranslation(QVector3D(float(i), 0, 0));
      entity->addComponent(mesh);
      entity->addComponent(material);
      entity->addComponent(transform);
      entities.append(entity);
    }
    state.PauseTiming();
    qDeleteAll(entities);
    state.ResumeTiming();
  }
}
BENCHMARK(PlainEntities)->Arg(kCameras + kPoses)->Arg(kEllipsoids)->Unit(benchmark::kMillisecond);

void RigSceneFrame(benchmark::State& state) {
  if (!onScreen()) return state.SkipWithError("needs an X server");
  Widget3DScene scene;
  showView(scene);
  fillScene(scene, rigCameras(), targetPoses());
  scene.renderImage();
  for (auto _ : state) drawMovedFrame(scene, state);
}
BENCHMARK(RigSceneFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void TriangulationFrame(benchmark::State& state) {
  if (!onScreen()) return state.SkipWithError("needs an X server");
  useEllipsoidScale();
  Widget3DTriangulationError view;
  showView(view);
  view.setData(rigCameras(), ellipsoidField(), {});
  view.renderImage();
  for (auto _ : state) drawMovedFrame(view, state);
}
BENCHMARK(TriangulationFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void RigSceneBuildAndFirstFrame(benchmark::State& state) {
  if (!onScreen()) return state.SkipWithError("needs an X server");
  const auto cameras = rigCameras();
  const auto poses = targetPoses();
  Widget3DScene scene;
  showView(scene);
  scene.renderImage();
  for (auto _ : state) {
    fillScene(scene, cameras, poses);
    if (scene.renderImage().isNull()) state.SkipWithError("no frame arrived");
    state.PauseTiming();
    scene.clear();
    scene.renderImage();
    state.ResumeTiming();
  }
}
BENCHMARK(RigSceneBuildAndFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void TriangulationBuildAndFirstFrame(benchmark::State& state) {
  if (!onScreen()) return state.SkipWithError("needs an X server");
  const auto cameras = rigCameras();
  const auto field = ellipsoidField();
  useEllipsoidScale();
  Widget3DTriangulationError view;
  showView(view);
  view.renderImage();
  for (auto _ : state) {
    view.setData(cameras, field, {});
    if (view.renderImage().isNull()) state.SkipWithError("no frame arrived");
    state.PauseTiming();
    view.clear();
    view.renderImage();
    state.ResumeTiming();
  }
}
BENCHMARK(TriangulationBuildAndFirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
