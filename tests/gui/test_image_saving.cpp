// "Save as image" through the dialog seam: the name the dialog confirms is
// the name written, in the format its suffix asks for, and a failure is said.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSettings>
#include <QTest>
#include <QTemporaryDir>
#include <QWidget>

#include "PlotTestSupport.h"
#include "QtTestSupport.h"
#include "gui/FileDialogs.h"
#include "gui/ImageSaving.h"

namespace {

// What the scripted dialog gives back; the default, with both texts empty, plays a cancelled
// dialog.
struct DialogAnswer {
  QString fileName;
  QString filter;
};

// Replaces the file dialog by a handler that records the request and returns a scripted answer,
// then checks the files and settings that saving leaves behind. The last test sets no handler and
// drives the real dialog instead. The widget is never shown; it only needs a size and a colour to
// render.
class ImageSavingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvel::test::clearSettings();
    widget.resize(120, 80);
    widget.setStyleSheet("background: rgb(10, 200, 30)");
  }
  // The handler holds the fixture's this pointer, so it must go before the fixture does.
  void TearDown() override { FileDialogs::setHandler({}); }

  void answerWith(const DialogAnswer& answer) {
    // The answer is copied because the parameter is gone by the time the dialog asks.
    FileDialogs::setHandler([this, answer](const FileDialogs::Request& request) {
      lastRequest = request;
      return FileDialogs::Answer{answer.fileName, answer.filter};
    });
  }

  QTemporaryDir dir;
  QWidget widget;
  FileDialogs::Request lastRequest;
};

TEST_F(ImageSavingTest, NameAndFormatFollowTheConfirmedName) {
  struct Case {
    const char* typed;
    const char* filter;
    const char* written;
    const char* magic;
  };
  // A typed suffix beats the filter: c.PNG stays a PNG under "*.svg" and keeps its letter case.
  // Without one the filter supplies it, so a becomes a.svg.
  const Case cases[] = {
      {"a", "*.svg", "a.svg", "<?xml"},
      {"b", "*.png", "b.png", "\x89PNG"},
      {"c.PNG", "*.svg", "c.PNG", "\x89PNG"},
      {"d.Svg", "*.png", "d.Svg", "<?xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    answerWith({dir.filePath(c.typed), c.filter});
    ImageSaving::saveWidgetAsImage(&widget);
    QFile file(dir.filePath(c.written));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The first bytes prove the format apart from the name; the PNG mark is four bytes long, hence
    // startsWith on the five read.
    EXPECT_TRUE(file.read(5).startsWith(c.magic));
  }
  EXPECT_EQ(lastRequest.caption, "Save image");
  EXPECT_EQ(lastRequest.filters, "*.png;;*.svg");
  EXPECT_EQ(QSettings().value("exportPath").toString(), dir.path());
}

TEST_F(ImageSavingTest, ForeignSuffixAndUnwritableFolderAreRefused) {
  QString error;
  EXPECT_FALSE(ImageSaving::writeWidget(&widget, dir.filePath("x.jpg"), &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(QFile::exists(dir.filePath("x.jpg")));
  // Cleared so that the next check proves a new text was set.
  error.clear();
  EXPECT_FALSE(ImageSaving::writeWidget(&widget, dir.filePath("missing/x.png"), &error));
  EXPECT_FALSE(error.isEmpty());
  error.clear();
  EXPECT_FALSE(ImageSaving::writeWidget(&widget, dir.filePath("missing/x.svg"), &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST_F(ImageSavingTest, CancelChangesNothing) {
  QSettings().setValue("exportPath", "/somewhere");
  answerWith({});
  ImageSaving::saveWidgetAsImage(&widget);
  EXPECT_EQ(QSettings().value("exportPath").toString(), "/somewhere");
  // Shows that the dialog was really asked, and that it started in the stored folder.
  EXPECT_EQ(lastRequest.directory, "/somewhere");
}

TEST_F(ImageSavingTest, PngReadsBackAsTheRenderedImage) {
  const QImage rendered = ImageSaving::renderWidget(&widget);
  ASSERT_EQ(rendered.size(), widget.size());
  const QString path = dir.filePath("r.png");
  QString error;
  ASSERT_TRUE(ImageSaving::writeWidget(&widget, path, &error)) << error.toStdString();
  // PNG keeps pixels exactly, but the reader chooses its own format and QImage equality compares
  // formats too, so the image is converted first.
  EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_ARGB32), rendered);
  const QString svg = ImageSaving::renderSvg(&widget);
  EXPECT_TRUE(svg.contains("<title>Dentrave Pravonel</title>"));
  EXPECT_TRUE(svg.contains("<desc>Exported from Pravonel.</desc>"));
}

// The real dialog: a name typed without suffix under the "*.svg" filter gets
// its suffix before the dialog asks about overwriting, so the existing
// "a.svg" is asked about and then replaced, not a silent neighbour written.
TEST_F(ImageSavingTest, DialogAsksAboutTheNameItWillWrite) {
  QFile existing(dir.filePath("a.svg"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("old");
  existing.close();
  QSettings().setValue("exportPath", dir.path());

  QString question;
  // Both watches are set before askFileName(), which returns only after the dialogs are closed.
  // The box comes second, while the file dialog is waiting for its answer.
  const auto boxWatch = plottest::whenModalOpened<QMessageBox>([&question](QMessageBox* box) {
    question = box->text();
    box->button(QMessageBox::Yes)->click();
  });
  const auto dialogWatch = plottest::whenModalOpened<QFileDialog>([](QFileDialog* dialog) {
    // These are object names inside Qt's own file dialog; a native one has no such children.
    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(types, nullptr);
    ASSERT_NE(name, nullptr);
    // Picks entry 1 of "*.png;;*.svg". This call alone does not send activated(), which Qt keeps
    // for a choice by the user.
    types->setCurrentIndex(1);
    // The two signals a pick from the list sends.
    emit types->activated(1);
    emit types->textActivated(types->itemText(1));
    name->setText("a");
    QTest::keyClick(name, Qt::Key_Return);
  });
  const QString chosen = ImageSaving::askFileName(&widget);
  EXPECT_EQ(chosen, dir.filePath("a.svg"));
  EXPECT_TRUE(question.contains("a.svg")) << question.toStdString();
}

}  // namespace
