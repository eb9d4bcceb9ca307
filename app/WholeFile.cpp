/*
 * Offers the bytes to a save file until all are taken, then commits it.
 */
#include "app/WholeFile.h"

#include <QSaveFile>

QString writeWholeFile(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return file.errorString();
  const char* next = bytes.constData();
  qint64 left = bytes.size();
  while (left > 0) {
    const qint64 written = file.write(next, left);
    if (written <= 0) {
      // Read before cancelWriting, which sets an error text of its own.
      const QString reason = file.errorString();
      file.cancelWriting();
      return reason;
    }
    // If 4 of 10 bytes were taken, the next round offers the other 6.
    next += written;
    left -= written;
  }
  if (!file.commit()) return file.errorString();
  return {};
}
