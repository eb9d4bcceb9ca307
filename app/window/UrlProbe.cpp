#include "app/window/UrlProbe.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include "app/LogRouting.h"

namespace {

constexpr int kProbeTimeoutMs = 10000;

QString comparablePath(const QUrl& url) {
  QString path = url.path(QUrl::FullyDecoded);
  while (path.endsWith('/')) path.chop(1);
  return path;
}

// The TLS library's own complaints while it is looked for (a missing
// library, say) are no news for the log pane.
bool secureConnectionsSupported() {
  const bool previous = logSuppressed;
  logSuppressed = true;
  const bool supported = QSslSocket::supportsSsl();
  logSuppressed = previous;
  return supported;
}

}  // namespace

void checkUrlReachable(const QUrl& url, QObject* context, std::function<void(bool)> completion) {
  if (url.scheme() == "https" && !secureConnectionsSupported()) {
    QTimer::singleShot(0, context, [completion] { completion(false); });
    return;
  }
  auto* manager = new QNetworkAccessManager(context);
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  QNetworkReply* reply = manager->get(request);
  QObject::connect(reply, &QIODevice::readyRead, reply, [reply] { reply->readAll(); });
  QObject::connect(reply, &QNetworkReply::finished, context, [=] {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool reachable = reply->error() == QNetworkReply::NoError && status >= 200 &&
                           status < 300 && comparablePath(reply->url()) == comparablePath(url);
    reply->deleteLater();
    manager->deleteLater();
    // Queued, so that a completion that opens a modal box does not run its
    // event loop inside the reply's own signal.
    QMetaObject::invokeMethod(
        context, [completion, reachable] { completion(reachable); }, Qt::QueuedConnection);
  });
  QTimer::singleShot(kProbeTimeoutMs, reply, [reply] {
    if (!reply->isFinished()) reply->abort();
  });
}
