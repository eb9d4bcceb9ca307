// What the window reaches outside the program: the user's web browser, the
// external help viewer, the installer's maintenance tool and the maker's web
// pages. Each piece is handed to the window when it is built, so that an
// installation can name its own programs and addresses and tests can put
// fakes in their place.
#pragma once

#include <memory>

#include <QString>
#include <QStringList>
#include <QUrl>

#include "app/window/UpdateTool.h"

// Opens an address in the user's web browser.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual void open(const QUrl& url) = 0;
};

// The desktop's handler of web addresses.
class DesktopUrlOpener : public UrlOpener {
 public:
  void open(const QUrl& url) override;
};

// Where the external help viewer (Qt Assistant) and the help collection are
// found, and how the viewer is started.
struct HelpViewerLauncher {
  // Looked in first for the viewer and the collection; the folder of the
  // executable by default.
  QString applicationDir;
  // Looked in next for the viewer; Qt's folder of executables by default.
  QString qtBinariesDir;
  // The viewer's file name, "assistant" with the platform's suffix.
  QString programName;

  static HelpViewerLauncher defaults();

  // The viewer beside the application, else the one in qtBinariesDir.
  QString program() const;
  // "pravonel.qhc" beside the application, else the path of a development
  // tree; the second path is returned even when neither file exists.
  QString collection() const;
  // The viewer's command line for `collection`: remote control on, the
  // search and bookmark panes hidden.
  static QStringList arguments(const QString& collection);
};

struct WindowPlatform {
  std::shared_ptr<UrlOpener> urlOpener;
  HelpViewerLauncher helpViewer;
  UpdateTool updateTool;
  // The maker's web host: the issue-report, feature-request and download
  // pages are on it.
  QUrl makerSite;
  // The successor product's page: probed before the announcement is shown,
  // and opened by its "Learn More". Empty: no announcement, and nothing is
  // requested from the network.
  QUrl announcementPage;

  // The desktop's browser, the help viewer looked for as above, the update
  // tool beside the executable, and the successor product's page on the
  // maker's site.
  static WindowPlatform defaults();

  // The page at `path` on the maker's site.
  QUrl makerPage(const QString& path) const;
};
