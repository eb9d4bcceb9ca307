// "Set Images" as the user drives it: camera rows added and removed, path
// patterns typed or browsed, the images each pattern finds and their order.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "QtTestSupport.h"
#include "gui/FileDialogs.h"
#include "gui/dialogs/DialogSetImages.h"

namespace {

// Drives a real, shown dialog with synthetic clicks and keys, then compares row titles, count
// labels and getFilePaths() with files made in a temporary folder. The helpers find widgets by
// object name or text, so renaming one in the dialog breaks them. GoogleTest builds a new fixture
// for each test, so rows and patterns do not carry over. Members are destroyed in reverse order:
// the dialog goes before the folder it searched.
class SetImagesDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvel::test::clearSettings();
    ASSERT_TRUE(root.isValid());
    // The names are traps for the search: img9 sorts after img10 as plain text, img11 has an
    // upper-case suffix, notes.txt is no image, sub/w.png lies one level too deep for the patterns
    // used, and day7 is a plain file that matches day* without being a folder.
    for (const char* file :
         {"img9.png", "img10.png", "img11.PNG", "notes.txt", "day2/cam0/x.png", "day10/cam0/y.jpg",
          "day10/cam0/sub/w.png", "day9/cam1/z.png", "day7"}) {
      touch(file);
    }
    // The link has an image name and a valid target, yet the lists expected for "*" leave it out:
    // symbolic links do not count as images.
    ASSERT_TRUE(QFile::link(root.filePath("img9.png"), root.filePath("link.png")));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  }
  // A test's handler may hold references to its local variables, so it is dropped before another
  // test can open a file dialog.
  void TearDown() override { FileDialogs::setHandler({}); }

  void touch(const QString& relative) {
    const QString path = root.filePath(relative);
    // QFile::open creates no folders, so the parent path is made first. The files stay empty:
    // names alone decide what the dialog finds.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }

  QString pattern(const QString& relative) const {
    return QDir::toNativeSeparators(root.filePath(relative));
  }
  QStringList paths(const QStringList& relatives) const {
    QStringList result;
    for (const QString& r : relatives) result << root.filePath(r);
    return result;
  }

  QList<QGroupBox*> rows() const {
    return dialog.findChild<QWidget*>("scrollAreaWidgetContents")->findChildren<QGroupBox*>();
  }
  QStringList titles() const {
    QStringList result;
    for (const QGroupBox* row : rows()) result << row->title();
    return result;
  }
  static QLineEdit* field(QGroupBox* row) {
    return row->findChild<QLineEdit*>("lineEditFolderPath");
  }
  static QLabel* count(QGroupBox* row) {
    for (QLabel* label : row->findChildren<QLabel*>()) {
      if (label->text().endsWith("images found")) return label;
    }
    return nullptr;
  }
  // Gives nullptr when the row has no such button, which is how the missing "-" of a lone row is
  // tested.
  static QToolButton* button(QGroupBox* row, const QString& text) {
    for (QToolButton* b : row->findChildren<QToolButton*>()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  }

  // Types a pattern into a row's path field and presses Enter.
  void typePattern(QGroupBox* row, const QString& text) {
    QLineEdit* edit = field(row);
    edit->setFocus();
    // keyClicks types at the cursor, so the old pattern is selected and deleted first. With an
    // empty text, this clearing and the Return are the whole input.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
  }

  void addCamera() {
    QTest::mouseClick(dialog.findChild<QPushButton*>("pushButtonAddCamera"), Qt::LeftButton);
  }

  QTemporaryDir root;
  DialogSetImages dialog;
};

TEST_F(SetImagesDialogTest, PatternsFindTheirImagesInNumericOrder) {
  struct Case {
    const char* name;
    QString pattern;
    QStringList expected;
  };
  const Case cases[] = {
      {"folder", pattern("*"), paths({"img9.png", "img10.png", "img11.PNG"})},
      {"wildcard in a middle folder", pattern("day*/cam0/*"),
       paths({"day2/cam0/x.png", "day10/cam0/y.jpg"})},
      {"filters ignore letter case", pattern("DAY1?/CAM0/*.JPG"), paths({"day10/cam0/y.jpg"})},
      {"bracket set", pattern("img[19]*"), paths({"img9.png", "img10.png", "img11.PNG"})},
      {"missing folder", pattern("none/*"), {}},
      {"folder without a name filter", pattern("day2/cam0") + QDir::separator(), {}},
      {"image named in full", pattern("day2/cam0/x.png"), paths({"day2/cam0/x.png"})},
      {"empty field", "", {}},
  };
  QGroupBox* row = rows().front();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    typePattern(row, c.pattern);
    EXPECT_TRUE(dialog.isVisible()) << "Enter closed the dialog";
    EXPECT_EQ(count(row)->text(), QString("%1 images found").arg(c.expected.size()));
    const std::vector<QStringList> found = dialog.getFilePaths();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], c.expected);
  }
  QTest::keyClick(field(row), Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(SetImagesDialogTest, RowsAreRenumberedWhenOneIsRemoved) {
  EXPECT_EQ(titles(), QStringList{"Camera 0"});
  EXPECT_EQ(button(rows()[0], "-"), nullptr);
  addCamera();
  addCamera();
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas; the
  // one-element list above needs none.
  ASSERT_EQ(titles(), (QStringList{"Camera 0", "Camera 1", "Camera 2"}));
  // The patterns find 3, 1 and 2 images, so the lists read back later show which row was removed.
  typePattern(rows()[0], pattern("*"));
  typePattern(rows()[1], pattern("day*/cam1/*"));
  typePattern(rows()[2], pattern("day*/cam0/*"));

  QTest::mouseClick(button(rows()[1], "-"), Qt::LeftButton);
  ASSERT_EQ(titles(), (QStringList{"Camera 0", "Camera 1"}));
  EXPECT_EQ(field(rows()[1])->text(), pattern("day*/cam0/*"));
  addCamera();
  EXPECT_EQ(titles(), (QStringList{"Camera 0", "Camera 1", "Camera 2"}));

  const std::vector<QStringList> found = dialog.getFilePaths();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].size(), 3);
  EXPECT_EQ(found[1], paths({"day2/cam0/x.png", "day10/cam0/y.jpg"}));
  // A new row without a pattern still has its list, an empty one, so list index and camera number
  // stay equal.
  EXPECT_TRUE(found[2].isEmpty());

  // The window reaches the lists through the meta-object system.
  std::vector<QStringList> invoked;
  // A return value can only be collected from a direct call. The type named in Q_RETURN_ARG has to
  // match the method's declared one, or the call fails.
  ASSERT_TRUE(QMetaObject::invokeMethod(&dialog, "getFilePaths", Qt::DirectConnection,
                                        Q_RETURN_ARG(std::vector<QStringList>, invoked)));
  EXPECT_EQ(invoked, found);
}

TEST_F(SetImagesDialogTest, BrowsedFolderBecomesAPatternAndTheNextStart) {
  // The dialog was built before this line, so it has to read the setting when the button is
  // clicked.
  QSettings().setValue("imageFilePath", "/somewhere");
  std::vector<FileDialogs::Request> requests;
  QString answer = root.filePath("day10/cam0");
  FileDialogs::setHandler([&](const FileDialogs::Request& request) {
    requests.push_back(request);
    return FileDialogs::Answer{answer, {}};
  });
  QGroupBox* row = rows().front();
  QTest::mouseClick(button(row, "..."), Qt::LeftButton);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, FileDialogs::Request::Kind::Directory);
  EXPECT_EQ(requests[0].caption, "Open Directory");
  EXPECT_EQ(requests[0].directory, "/somewhere");
  EXPECT_EQ(field(row)->text(), pattern("day10/cam0") + QDir::separator() + "*");
  // The subfolder's image is not the folder's.
  EXPECT_EQ(count(row)->text(), "1 images found");
  // The parent of the chosen folder is stored, day10 for day10/cam0, so the next browse starts
  // among the folder's neighbours.
  EXPECT_EQ(QSettings().value("imageFilePath").toString(), root.filePath("day10"));

  answer.clear();  // cancelled: nothing changes
  QTest::mouseClick(button(row, "..."), Qt::LeftButton);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].directory, root.filePath("day10"));
  EXPECT_EQ(field(row)->text(), pattern("day10/cam0") + QDir::separator() + "*");
  EXPECT_EQ(QSettings().value("imageFilePath").toString(), root.filePath("day10"));
}

TEST_F(SetImagesDialogTest, Screenshot) {
  addCamera();
  addCamera();
  typePattern(rows()[0], pattern("*"));
  typePattern(rows()[1], pattern("day*/cam0/*"));
  typePattern(rows()[2], pattern("day*/cam1/*"));
  QCoreApplication::processEvents();  // rows added to a shown dialog appear on the next turn
  EXPECT_EQ(dialog.windowTitle(), "Set Images");
  EXPECT_TRUE(quorvel::test::saveScreenshot(dialog.grab().toImage(), "set_images_three_cameras"));
}

}  // namespace
