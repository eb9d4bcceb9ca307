// The PDF report read back with the poppler tools, as a reader would see it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextFragment>
#include <QTextFrame>
#include <QUrl>

#include <unistd.h>

#include "app/window/ReportGenerator.h"

namespace {

// Gives back only standard output. A tool that can't start or runs past 30 seconds yields an empty
// string, so the problem shows up as failed text checks in the caller; the exit code is not looked
// at.
QString run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(30000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

QImage picture(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.fillRect(QRect(0, 0, width / 2, height / 2), QColor(200, 30, 30));
  return image;
}

// The stored resource and shown width of every picture in the document.
struct ShownImage {
  QString name;
  // Pixels of the image held as a resource, independent of the width it is laid out at.
  int storedWidth;
  double shownWidth;
};
// Goes through the blocks in document order, so the index in the result is the picture's place in
// the report. Pictures are found as fragments whose character format is an image format.
std::vector<ShownImage> shownImages(const QTextDocument& document) {
  std::vector<ShownImage> images;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      if (!format.isImageFormat()) continue;
      const QTextImageFormat image = format.toImageFormat();
      // The format carries only a name, which is the key to the pixels. A name without a resource
      // gives a null image and so a stored width of 0.
      const QImage stored =
          document.resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>();
      images.push_back({image.name(), stored.width(), image.width()});
    }
  return images;
}

TEST(ReportGenerator, A4PdfWithHeadSectionsAndScaledPictures) {
  QTemporaryDir dir;
  ReportGenerator report;
  report.addTextSection("Parameters", "Camera 0:\nf: 1234.5 (free)");
  report.addHtmlSection("Notes", "<b>bold</b> words");
  const QImage wide = picture(2000, 1000), narrow = picture(800, 600);
  // The four sections share one image and so one cache key, yet each must appear as a picture of
  // its own.
  for (int i = 0; i < 4; ++i) report.addImageSection(QString("scatterCamera%1").arg(i), wide);
  report.addImageSection("narrow", narrow);
  report.addTextSection("Statistics", "RMS 0.123 px");

  const std::vector<ShownImage> images = shownImages(report.textDocument());
  ASSERT_EQ(images.size(), 6u);  // the logo and five pictures
  EXPECT_EQ(images[0].name, "quorvel_logo");
  EXPECT_EQ(images[0].shownWidth, 150);
  // The 2000 pixel picture is stored reduced to 1024, while the 800 pixel one below keeps its
  // width. Both are shown 420 wide.
  EXPECT_EQ(images[1].storedWidth, 1024);
  // The name comes from the image as passed in, not from its reduced copy.
  EXPECT_EQ(images[1].name, QString::number(wide.cacheKey()));
  EXPECT_EQ(images.back().storedWidth, 800);
  for (size_t i = 1; i < images.size(); ++i) EXPECT_EQ(images[i].shownWidth, 420);

  const QString path = dir.filePath("report.pdf");
  ASSERT_TRUE(report.writePdf(path));
  const QString info = run("pdfinfo", {path});
  EXPECT_TRUE(
      info.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? pts")))
      << info.toStdString();
  const int pages = QRegularExpression("Pages:\\s+(\\d+)").match(info).captured(1).toInt();
  // At 420 wide the four wide pictures are 210 high each and the narrow one 315, together 1155
  // units before any text.
  EXPECT_GE(pages, 2);
  const QString text = run("pdftotext", {"-layout", path, "-"});
  for (const char* expected :
       {"Camera Calibration Report", "Report Date: ", "Parameters", "f: 1234.5 (free)",
        "scatterCamera3", "narrow", "Statistics", "RMS 0.123 px", "bold words"})
    EXPECT_TRUE(text.contains(expected)) << expected;
  // No leftovers of the temporary file beside the report.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"report.pdf"}));
}

TEST(ReportGenerator, PictureThatWouldStraddleAPageStartsOnANewPage) {
  ReportGenerator report;
  report.addTextSection("Filler", QString("line\n").repeated(20));
  report.addImageSection("tall", picture(800, 800));
  QTextFrame* last = nullptr;
  // Ends on the last top-level frame, which belongs to the picture because that section was added
  // last.
  for (QTextFrame* frame : report.textDocument().rootFrame()->childFrames()) last = frame;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->frameFormat().pageBreakPolicy(), QTextFormat::PageBreak_AlwaysBefore);

  // Taller than a page: no forced break, it would not fit anyway.
  ReportGenerator tall;
  tall.addTextSection("Filler", "x");
  // Already 420 wide, so it is not scaled down and keeps its height of 2000.
  tall.addImageSection("huge", picture(420, 2000));
  for (QTextFrame* frame : tall.textDocument().rootFrame()->childFrames())
    EXPECT_NE(frame->frameFormat().pageBreakPolicy(), QTextFormat::PageBreak_AlwaysBefore);
}

TEST(ReportGenerator, SvgSectionIsAnHtmlSection) {
  ReportGenerator a, b;
  a.addHtmlSection("Plot", "<p>svg text</p>");
  b.addSvgSection("Plot", "<p>svg text</p>");
  // The titles must match too, since the whole documents are compared.
  EXPECT_EQ(a.textDocument().toHtml(), b.textDocument().toHtml());
}

TEST(ReportGenerator, UnwritableFolderIsReportedAndLeavesNothing) {
  QTemporaryDir dir;
  ReportGenerator report;
  report.addTextSection("Parameters", "x");
  QString reason;
  EXPECT_FALSE(report.writePdf(dir.filePath("missing/report.pdf"), &reason));
  EXPECT_EQ(reason, "No such file or directory");
  // An existing report is not replaced by a failed write.
  const QString path = dir.filePath("kept.pdf");
  QFile kept(path);
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.write("old");
  kept.close();
  // Without write permission on the folder no file can be created or renamed in it, though
  // kept.pdf itself stays writable. Writing straight into the old file would therefore succeed and
  // be caught here.
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
  const bool written = report.writePdf(path);
  // Restored before any check can leave the test, so that the temporary folder can be removed.
  QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // Root is not bound by the permission bits, so the write may succeed there and the old content
  // is then not expected.
  if (geteuid() != 0) {
    EXPECT_FALSE(written);
  }
  if (!written) {
    QFile check(path);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), "old");
  }
}

}  // namespace
