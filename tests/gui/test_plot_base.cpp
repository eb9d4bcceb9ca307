// "Save as image" on a plot as the user runs it: right-click, the menu entry,
// the file dialog (through its seam), and what lands on disk or on screen.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "PlotTestSupport.h"
#include "QtTestSupport.h"
#include "gui/FileDialogs.h"
#include "gui/plots/PlotCorrelation.h"
#include "support/FileSizeLimit.h"

namespace {

class PlotSavingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvel::test::clearSettings();
    plot.resize(420, 260);
    libQuorvel::Image<double> entries(2, 2);
    entries.pixels = {4.0, 1.0, 1.0, 1.0};
    plot.setData(entries, {{0, "f", 0}, {0, "k1", 4}});
    plot.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plot));
  }
  void TearDown() override { FileDialogs::setHandler({}); }

  // Right-click, then "Save as image"; the dialog answers `name`. Returns the
  // text of a message box the command opened, empty when none.
  QString saveThroughMenu(const QString& name, const QString& filter = "*.png") {
    FileDialogs::setHandler([name, filter](const FileDialogs::Request& request) {
      EXPECT_EQ(request.caption, "Save image");
      EXPECT_EQ(request.filters, "*.png;;*.svg");
      return FileDialogs::Answer{name, filter};
    });
    QStringList entries;
    const auto menuWatch = plottest::whenOpened(true, [&entries](QWidget* popup) {
      auto* menu = qobject_cast<QMenu*>(popup);
      ASSERT_NE(menu, nullptr);
      for (QAction* a : menu->actions()) entries << a->text();
      QTest::mouseClick(menu, Qt::LeftButton, {},
                        menu->actionGeometry(menu->actions().front()).center());
    });
    QString message;
    const auto boxWatch = plottest::whenOpened(false, [&message](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        message = box->text();
        box->accept();
      }
    });
    const QPoint at(300, 100);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, plot.mapToGlobal(at));
    QApplication::sendEvent(&plot, &event);
    EXPECT_EQ(entries, QStringList{"Save as image"});
    return message;
  }

  QTemporaryDir dir;
  PlotCorrelation plot;
};

TEST_F(PlotSavingTest, PngReadsBackAsTheRenderedImageWithTheRadioButtons) {
  const QString path = dir.filePath("plot.PNG");
  EXPECT_EQ(saveThroughMenu(path), "");
  const QImage written(path);
  ASSERT_FALSE(written.isNull());
  const QImage rendered = plot.renderImage();
  EXPECT_EQ(rendered.format(), QImage::Format_ARGB32);
  EXPECT_EQ(written.convertToFormat(QImage::Format_ARGB32), rendered);
  EXPECT_EQ(QSettings().value("exportPath").toString(), dir.path());
  // The group box's text is drawn in dark pixels into the white corner.
  int dark = 0;
  const QRect box = plot.findChild<QWidget*>()->geometry();
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x = box.left(); x <= box.right(); ++x) dark += qGray(written.pixel(x, y)) < 100;
  EXPECT_GT(dark, 20);
}

TEST_F(PlotSavingTest, SvgCarriesTheFixedTitleAndTheChildWidgets) {
  const QString path = dir.filePath("plot");
  EXPECT_EQ(saveThroughMenu(path, "*.svg"), "");
  QFile file(path + ".svg");
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString written = QString::fromUtf8(file.readAll());
  for (const QString& svg : {written, plot.renderSVG()}) {
    EXPECT_TRUE(svg.contains("<title>Dentrave Pravonel</title>"));
    EXPECT_TRUE(svg.contains("<desc>Exported from Pravonel.</desc>"));
    EXPECT_TRUE(svg.contains("Covariances"));
  }
}

TEST_F(PlotSavingTest, ForeignSuffixAndFailedWriteAreToldNotDropped) {
  struct Case {
    const char* name;
    const char* messagePart;
  };
  const Case cases[] = {{"plot.jpg", ".png or .svg"}, {"missing/plot.png", "Could not write"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(c.name);
    const QString message = saveThroughMenu(path);
    EXPECT_TRUE(message.contains(c.messagePart)) << message.toStdString();
    EXPECT_FALSE(QFile::exists(path));
  }
}

// On a disk that fills up the picture is not cut short: the user is told
// the system's reason and the earlier picture of that name stays whole. A
// picture small enough for the save file's buffer was said to be written.
TEST_F(PlotSavingTest, PictureOnAFullDiskKeepsTheEarlierOne) {
  for (const char* name : {"plot.png", "plot.svg"}) {
    SCOPED_TRACE(name);
    const QTemporaryDir folder;
    const QString path = folder.filePath(name);
    {
      QFile earlier(path);
      ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
      earlier.write("earlier");
    }
    QString message;
    {
      quorvel::test::FileSizeLimit nearlyFull(512);
      ASSERT_TRUE(nearlyFull.active());
      message = saveThroughMenu(path, QString("*.") + QFileInfo(path).suffix());
    }
    EXPECT_EQ(message, "Could not write " + QDir::toNativeSeparators(path) + ": " +
                           QString::fromLocal8Bit(std::strerror(EFBIG)));
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "earlier");
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList({name}));
  }
}

}  // namespace
