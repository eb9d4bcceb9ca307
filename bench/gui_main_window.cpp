// The window's own costs: from construction to the first painted frame, and
// the log pane under a flood of worker messages (one queued call and one
// paragraph per message). Run under an X server with QT_QPA_PLATFORM=xcb:
// the window holds 3D views.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include "app/DataModel.h"
#include "app/Worker.h"
#include "app/window/MainWindow.h"
#include "ui_MainWindow.h"

namespace {

class FirstPaint : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted = true;
    return false;
  }
};

void BM_WindowToFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    MainWindow window;
    FirstPaint probe;
    window.form()->treeView->viewport()->installEventFilter(&probe);
    window.show();
    while (!probe.painted && timer.elapsed() < 10000) QCoreApplication::processEvents();
    state.SetIterationTime(timer.nsecsElapsed() * 1e-9);
    state.PauseTiming();
    window.close();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WindowToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 100,000 info lines from the worker thread: the time until the pane holds
// them all, and the longest time the GUI thread spent away from its event
// loop (measured as the largest gap between ticks of a 0 ms timer).
void BM_LogPaneFlood(benchmark::State& state) {
  const int messages = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    MainWindow window;
    QTextEdit* pane = window.form()->textEditLog;
    pane->clear();
    QElapsedTimer sinceTick;
    qint64 longestStall = 0;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      longestStall = std::max(longestStall, sinceTick.nsecsElapsed());
      sinceTick.restart();
    });
    state.ResumeTiming();
    QElapsedTimer timer;
    timer.start();
    QMetaObject::invokeMethod(window.jobWorker(), [messages] {
      for (int i = 0; i < messages; ++i)
        qInfo().noquote() << "Processed image" << i << "of the set";
    });
    sinceTick.start();
    ticker.start();
    while (pane->document()->blockCount() < messages && timer.elapsed() < 600000)
      QCoreApplication::processEvents();
    state.SetIterationTime(timer.nsecsElapsed() * 1e-9);
    state.counters["longest_stall_ms"] = longestStall * 1e-6;
    state.counters["us_per_message"] = timer.nsecsElapsed() * 1e-3 / messages;
  }
}
BENCHMARK(BM_LogPaneFlood)
    ->Arg(100000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The image tree of a large rig: 2,000 poses of 8 cameras set into the
// window's tree and painted.
void BM_TreeOfLargeRig(benchmark::State& state) {
  std::vector<std::vector<FileInfo>> files(2000);
  for (int p = 0; p < 2000; ++p)
    for (int c = 0; c < 8; ++c)
      files[p].push_back(
          {"/data/rig/cam" + std::to_string(c) + "/img" + std::to_string(p) + ".png", 0, true});
  MainWindow window;
  window.show();
  QCoreApplication::processEvents();
  for (auto _ : state) {
    window.imageModel()->rebuildRows(files);
    window.form()->treeView->expandAll();
    window.form()->treeView->viewport()->repaint();
  }
}
BENCHMARK(BM_TreeOfLargeRig)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
