// Replacing a file by bytes that arrive whole, or not at all.
#pragma once

#include <QByteArray>
#include <QString>

// Writes bytes into a file beside path and moves it over path only when
// every byte arrived; otherwise path keeps what it held. Empty on success,
// else the system's reason ("No space left on device", "File too large").
// A save file's own commit is not enough: it drops the failure of its last
// buffered block, and a write cut short carries no reason, so the bytes go
// unbuffered and the rest is written again until the system refuses it.
QString writeWholeFile(const QString& path, const QByteArray& bytes);
