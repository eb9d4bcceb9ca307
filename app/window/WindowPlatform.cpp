/*
 * Builds the window's default set of outside programs and web addresses and works out which files
 * they stand for. WindowPlatform::defaults() gathers the pieces, while program() and collection()
 * look on disk anew at each call, so a file that appears later is still found. Nothing is started
 * here except the desktop's handler for an address.
 */
#include "app/window/WindowPlatform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>

namespace {

#ifdef Q_OS_WIN
const QString kExecutableSuffix = ".exe";
#else
const QString kExecutableSuffix;
#endif

const QString kCollectionName = "pravonel.qhc";
// The collection as a development build finds it, from its build folder.
const QString kDevelopmentCollection = "/../../../Quorvel/doc/pravonel/pravonel.qhc";

const QUrl kMakerSite("https://www.dentrave.com");
const QString kAnnouncementPath = "/products/vorte";

}  // namespace

void DesktopUrlOpener::open(const QUrl& url) { QDesktopServices::openUrl(url); }

// Call it once the QCoreApplication exists, since applicationDirPath() depends on it.
HelpViewerLauncher HelpViewerLauncher::defaults() {
  return {QCoreApplication::applicationDirPath(), QLibraryInfo::path(QLibraryInfo::BinariesPath),
          "assistant" + kExecutableSuffix};
}

QString HelpViewerLauncher::program() const {
  const QString besideApplication = applicationDir + "/" + programName;
  // isFile() passes over a folder of that name; the path in qtBinariesDir is returned unchecked.
  if (QFileInfo(besideApplication).isFile()) return besideApplication;
  return qtBinariesDir + "/" + programName;
}

QString HelpViewerLauncher::collection() const {
  const QString besideApplication = applicationDir + QDir::separator() + kCollectionName;
  if (QFileInfo::exists(besideApplication)) return besideApplication;
  return applicationDir + kDevelopmentCollection;
}

QStringList HelpViewerLauncher::arguments(const QString& collection) {
  return {"-enableRemoteControl", "-hide",   "search", "-hide", "bookmarks",
          "-collectionFile",      collection};
}

WindowPlatform WindowPlatform::defaults() {
  WindowPlatform platform{std::make_shared<DesktopUrlOpener>(), HelpViewerLauncher::defaults(),
                          UpdateTool::defaults(), kMakerSite, QUrl()};
  // Filled in last because makerPage() reads makerSite from the built object.
  platform.announcementPage = platform.makerPage(kAnnouncementPath);
  return platform;
}

QUrl WindowPlatform::makerPage(const QString& path) const {
  QUrl page = makerSite;
  // Replaces the whole path; as the site has a host, `path` must begin with a slash or the URL
  // becomes invalid.
  page.setPath(path);
  return page;
}
