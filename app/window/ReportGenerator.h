// The calibration report: a rich-text document of titled sections (texts,
// HTML, pictures) under a head with the logo, the title and the date,
// printed to an A4 PDF.
#pragma once

#include <QImage>
#include <QObject>
#include <QPrinter>
#include <QString>
#include <QTextDocument>
#include <QTextFormat>

class ReportGenerator : public QObject {
  Q_OBJECT

 public:
  explicit ReportGenerator(QObject* parent = nullptr);

  // Prints the whole document into the PDF file `path`. False when the file
  // could not be written (the printer refused it, or nothing arrived); then
  // reason, when given, receives why, in the system's words where it has
  // them ("No space left on device").
  bool writePdf(const QString& path, QString* reason = nullptr);

  const QTextDocument& textDocument() const { return document; }

 public slots:
  void addHtmlSection(QString header, QString html);
  // Pictures wider than 1024 pixels are stored scaled to that width; every
  // picture is shown 420 units wide. A section that would straddle a page
  // break starts on a new page, unless it is taller than a page.
  void addImageSection(QString header, QImage rasterImage);
  void addSvgSection(QString header, QString image);
  void addTextSection(QString header, QString text);

 private:
  // Appends a new frame at the end of the document and writes the header
  // into it; the returned cursor sits after the header's line break.
  QTextCursor beginSection(const QString& header);

  QTextDocument document;
  QPrinter printer;
  QTextCharFormat headerFormat;
  QTextBlockFormat blockFormat;
  QTextFrameFormat frameFormat;
};
