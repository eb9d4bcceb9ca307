// Files replaced only by bytes that arrive whole: on a disk that fills up
// (a file size limit stands in for it) the earlier file stays, nothing is
// left beside it, and the reason is the system's. Small documents fit into
// the toolkit's write buffer, whose failure its save file does not report.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/WholeFile.h"
#include "support/FileSizeLimit.h"

namespace {

using quorvel::test::FileSizeLimit;

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(WholeFile, ReplacesTheFileOnlyWithEveryByte) {
  struct Case {
    const char* name;
    qsizetype size;
  };
  // Below and above the toolkit's write buffer.
  for (const Case& c : {Case{"small", 3000}, Case{"large", 300000}}) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.filePath("out.txt");
    QByteArray bytes(c.size, 'a');
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);

    ASSERT_EQ(writeWholeFile(path, "earlier"), QString());
    EXPECT_EQ(readAll(path), "earlier");
    {
      FileSizeLimit nearlyFull(static_cast<rlim_t>(c.size / 2));
      ASSERT_TRUE(nearlyFull.active());
      EXPECT_EQ(writeWholeFile(path, bytes), QString::fromLocal8Bit(std::strerror(EFBIG)));
    }
    EXPECT_EQ(readAll(path), "earlier");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"out.txt"}));

    ASSERT_EQ(writeWholeFile(path, bytes), QString());
    EXPECT_EQ(readAll(path), bytes);
  }
}

TEST(WholeFile, FolderThatDoesNotExistIsReported) {
  QTemporaryDir dir;
  EXPECT_FALSE(writeWholeFile(dir.filePath("missing/out.txt"), "x").isEmpty());
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
}

}  // namespace
