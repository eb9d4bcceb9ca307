#include "app/window/ReportGenerator.h"

#include <filesystem>
#include <system_error>

#include <QAbstractTextDocumentLayout>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QTemporaryFile>
#include <QTextCursor>
#include <QTextFrame>
#include <QUrl>

#include "app/window/WindowResources.h"

namespace {

constexpr int kMaxStoredImageWidth = 1024;
constexpr double kShownImageWidth = 420;
constexpr double kLogoWidth = 150;

QFont headFont(int pointSize) {
  QFont font(QStringLiteral("Helvetica"), pointSize);
  font.setWeight(QFont::Bold);
  font.setItalic(false);
  return font;
}

// The printer does not report a failed write (a full disk, say): what it
// leaves is cut short. A complete PDF ends with "%%EOF", after "startxref"
// and the offset of its cross-reference table, which is inside the file.
bool isCompletePdf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray content = file.readAll();
  if (!content.startsWith("%PDF-") || !content.trimmed().endsWith("%%EOF")) return false;
  const qsizetype marker = content.lastIndexOf("startxref");
  if (marker < 0) return false;
  const qsizetype end = content.lastIndexOf("%%EOF");
  bool ok = false;
  const qlonglong offset = content.mid(marker + 9, end - marker - 9).trimmed().toLongLong(&ok);
  return ok && offset >= 0 && offset < marker && content.mid(offset, 4) == "xref";
}

// Why the printer's file at path was cut short. The printer keeps the
// system's reason to itself: one more block appended to the file fails for
// the same reason (a full disk, a file size limit) and gives it.
QString unwritableReason(const QString& path) {
  const QString unknown = QStringLiteral("the PDF printer could not write the whole file");
  QFile file(path);
  if (!file.open(QIODevice::Append | QIODevice::Unbuffered)) return file.errorString();
  // A short write says nothing; the write after it fails with the reason.
  const QByteArray block(64 * 1024, '\n');
  qint64 left = block.size();
  while (left > 0) {
    const qint64 done = file.write(block.constData(), left);
    if (done <= 0) return file.errorString().isEmpty() ? unknown : file.errorString();
    left -= done;
  }
  return unknown;
}

}  // namespace

ReportGenerator::ReportGenerator(QObject* parent)
    : QObject(parent), printer(QPrinter::PrinterResolution) {
  initWindowResources();
  document.setUndoRedoEnabled(false);
  document.setDocumentMargin(0);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setFullPage(false);
  printer.setPageMargins(QMarginsF(16, 16, 16, 16), QPageLayout::Millimeter);
  document.setPageSize(printer.pageRect(QPrinter::Point).size());

  headerFormat.setFont(headFont(10));
  blockFormat.setBottomMargin(0);
  frameFormat.setBottomMargin(10);
  frameFormat.setPageBreakPolicy(QTextFormat::PageBreak_Auto);

  QTextCharFormat titleFormat;
  titleFormat.setFont(headFont(18));

  QTextCursor cursor(&document);
  QTextBlockFormat right;
  right.setAlignment(Qt::AlignRight);
  right.setBottomMargin(10);
  cursor.setBlockFormat(right);
  const QImage logo(QStringLiteral(":/assets/quorvel_logo.png"));
  document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("quorvel_logo")), logo);
  QTextImageFormat logoFormat;
  logoFormat.setName(QStringLiteral("quorvel_logo"));
  logoFormat.setWidth(kLogoWidth);
  cursor.insertImage(logoFormat);

  QTextBlockFormat left;
  left.setAlignment(Qt::AlignLeft);
  left.setBottomMargin(10);
  cursor.insertBlock(left);
  cursor.insertText(QStringLiteral("Camera Calibration Report\n"), titleFormat);
  cursor.insertText(QStringLiteral("Report Date: ") + QDate::currentDate().toString(Qt::TextDate) +
                        QStringLiteral("\n\n"),
                    headerFormat);
}

QTextCursor ReportGenerator::beginSection(const QString& header) {
  QTextCursor cursor(&document);
  cursor.movePosition(QTextCursor::End);
  cursor.insertFrame(frameFormat);
  cursor.insertText(header, headerFormat);
  cursor.insertText(QStringLiteral("\n"));
  return cursor;
}

void ReportGenerator::addHtmlSection(QString header, QString html) {
  beginSection(header).insertHtml(html);
}

void ReportGenerator::addSvgSection(QString header, QString image) {
  addHtmlSection(header, image);
}

void ReportGenerator::addTextSection(QString header, QString text) {
  QTextCharFormat format;
  format.setFontPointSize(9);
  format.setFontFamilies({QStringLiteral("Monospace")});
  beginSection(header).insertText(text, format);
}

void ReportGenerator::addImageSection(QString header, QImage rasterImage) {
  QImage stored = rasterImage;
  if (stored.width() > kMaxStoredImageWidth)
    stored = stored.scaledToWidth(kMaxStoredImageWidth, Qt::FastTransformation);
  const QString name = QString::number(rasterImage.cacheKey());
  document.addResource(QTextDocument::ImageResource, QUrl(name), stored);

  const int pagesBefore = document.pageCount();
  QTextCursor cursor = beginSection(header);
  QTextImageFormat imageFormat;
  imageFormat.setName(name);
  imageFormat.setWidth(kShownImageWidth);
  cursor.insertImage(imageFormat);

  QTextFrame* frame = cursor.currentFrame();
  if (document.pageCount() != pagesBefore) {
    const QRectF bounds = document.documentLayout()->frameBoundingRect(frame);
    if (bounds.height() < document.pageSize().height()) {
      QTextFrameFormat breaking = frame->frameFormat();
      breaking.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
      frame->setFrameFormat(breaking);
    }
  }
  frameFormat.setPageBreakPolicy(QTextFormat::PageBreak_Auto);
}

bool ReportGenerator::writePdf(const QString& path, QString* reason) {
  const auto fail = [reason](const QString& why) {
    if (reason != nullptr) *reason = why;
    return false;
  };
  // The report is printed beside the target and replaces it only when
  // complete, so a failed write never leaves a broken or truncated file.
  const QFileInfo target(path);
  QTemporaryFile temporary(target.absolutePath() + "/" + target.fileName() + ".saving-XXXXXX");
  if (!temporary.open()) return fail(temporary.errorString());
  temporary.close();
  printer.setOutputFileName(temporary.fileName());
  document.print(&printer);
  printer.setOutputFileName(QString());
  const QFileInfo written(temporary.fileName());
  if (printer.printerState() == QPrinter::Error || written.size() == 0 ||
      !isCompletePdf(temporary.fileName()))
    return fail(unwritableReason(temporary.fileName()));
  // A temporary file is private to its owner; the report is an ordinary
  // document.
  QFile::setPermissions(temporary.fileName(),
                        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  std::error_code error;
  std::filesystem::rename(QFile::encodeName(temporary.fileName()).toStdString(),
                          QFile::encodeName(path).toStdString(), error);
  if (error) return fail(QString::fromStdString(error.message()));
  temporary.setAutoRemove(false);
  return true;
}
