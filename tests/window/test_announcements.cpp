// The announcement of the successor product: the probe of its page against
// a loopback HTTPS server, and the box the user sees, ticks and closes.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <QCheckBox>
#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTest>

#include "PeripheryTestSupport.h"
#include "QtTestSupport.h"
#include "app/window/MainWindow.h"
#include "app/window/UrlProbe.h"

namespace {

using namespace quorvel::test;

// Has to match the key the window writes. Other tests expect it absent or false and would still
// pass under a different key; the dismissal test, which expects true, is the one that ties the two
// together.
const char kDismissalKey[] = "announcements/quorvelvorte_launch_2026/dismissed";

// A file that cannot be opened gives a null certificate, which SetUp turns into a failure.
QSslCertificate testCertificate() {
  QFile file(QUORVEL_TEST_DATA_DIR "/tls/loopback.crt");
  return file.open(QIODevice::ReadOnly) ? QSslCertificate(&file, QSsl::Pem) : QSslCertificate();
}

// Answers each GET on 127.0.0.1 from a table of paths (anything else: 404),
// one request per connection, with the test certificate (valid for
// 127.0.0.1 until 2100; the client trusts it through its default TLS
// configuration).
class LoopbackHttpsServer {
 public:
  struct Answer {
    int status;           // 0: the request is read and never answered
    QByteArray location;  // a redirect's target; a path is on this server
  };

  LoopbackHttpsServer() {
    QFile keyFile(QUORVEL_TEST_DATA_DIR "/tls/loopback.key");
    // Leaves the server not listening; SetUp asserts on that, so a missing key file fails each
    // fixture test at its start.
    if (!keyFile.open(QIODevice::ReadOnly)) return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(testCertificate());
    configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
    // Concerns client certificates only: the server asks for none. The client still verifies the
    // server.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(configuration);
    // One signal may stand for several waiting connections, so the queue is drained each time.
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [this] {
      while (QTcpSocket* socket = server.nextPendingConnection()) serve(socket);
    });
    // No port is given, so the system picks a free one; url() reads it back and therefore needs a
    // listening server.
    server.listen(QHostAddress::LocalHost);
  }

  bool listening() const { return server.isListening(); }
  QUrl url(const QString& path) const {
    return QUrl(QString("https://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
  }
  void answer(const QString& path, Answer answer) { answers[path] = answer; }
  QStringList requests;  // paths asked for, in order

 private:
  void serve(QTcpSocket* socket) {
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
      // A request may arrive in pieces, so each socket has its own buffer until the blank line
      // that ends the headers.
      QByteArray& request = pending[socket];
      request += socket->readAll();
      if (!request.contains("\r\n\r\n")) return;
      // "GET /slash HTTP/1.1" gives "/slash". The path is copied out before the erase below, which
      // ends the life of the buffer that request refers to.
      const QString path = QString::fromLatin1(request.split(' ').value(1));
      pending.erase(socket);
      // Noted before the answer is looked up, so paths that get a 404 or no answer at all are
      // recorded as well.
      requests << path;
      const auto found = answers.find(path);
      const Answer answer = found == answers.end() ? Answer{404, {}} : found->second;
      // The socket stays open, so the client sees a connection that works but stays silent.
      if (answer.status == 0) return;
      const QByteArray body = "<html>announcement test page</html>";
      QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + " Test\r\n";
      if (!answer.location.isEmpty()) response += "Location: " + answer.location + "\r\n";
      response += "Content-Type: text/html\r\nContent-Length: " +
                  QByteArray::number(answer.status == 204 ? 0 : body.size()) +
                  "\r\nConnection: close\r\n\r\n";
      if (answer.status != 204) response += body;
      socket->write(response);
      // Closes only after the waiting bytes have been sent; the disconnected signal then deletes
      // the socket.
      socket->disconnectFromHost();
    });
  }

  QSslServer server;
  std::map<QString, Answer> answers;
  std::map<QTcpSocket*, QByteArray> pending;
};

class AnnouncementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dismissal of an earlier test would otherwise suppress the box. Update checks are
    // switched off so that the announcement probe is not mixed with another request.
    clearSettings();
    QSettings().setValue("checkForUpdates", false);
    ASSERT_FALSE(testCertificate().isNull());
    saved = QSslConfiguration::defaultConfiguration();
    // Added to a copy of the default configuration, which the client's connections start from. The
    // server member was built before SetUp and took its own configuration from the unchanged
    // default.
    QSslConfiguration trusting = saved;
    trusting.addCaCertificate(testCertificate());
    QSslConfiguration::setDefaultConfiguration(trusting);
    ASSERT_TRUE(server.listening());
    server.answer("/products/vorte", {200, {}});
  }
  // The default configuration is shared by the whole process, so later tests must not inherit the
  // extra trust.
  void TearDown() override { QSslConfiguration::setDefaultConfiguration(saved); }

  WindowPlatform platform(const QString& path = "/products/vorte") {
    WindowPlatform platform = testPlatform(browser);
    platform.announcementPage = server.url(path);
    return platform;
  }

  // True once no probe of `window` is under way any more.
  static bool probeDone(const MainWindow& window) {
    // The manager is a child of the window only while a probe runs. This is therefore also true
    // before the first probe starts, and callers that wait for one combine it with a box count or
    // a recorded request.
    return window.findChildren<QNetworkAccessManager*>().isEmpty();
  }

  QSslConfiguration saved;
  LoopbackHttpsServer server;
  std::shared_ptr<RecordingUrlOpener> browser = std::make_shared<RecordingUrlOpener>();
};

TEST_F(AnnouncementTest, ProbeTakesOnlyA2xxAnswerFromThePathAskedFor) {
  server.answer("/empty", {204, {}});
  server.answer("/broken", {500, {}});
  // The target answers 200, yet the result must be false: a page that has moved elsewhere is not
  // the page asked for. Only the added trailing slash of "/slash" is accepted.
  server.answer("/moved", {302, "/elsewhere"});
  server.answer("/elsewhere", {200, {}});
  server.answer("/slash", {301, "/slash/"});
  server.answer("/slash/", {200, {}});
  // The redirect names this server's own port and a path that exists, so the scheme is what rules
  // it out. The request list of this case shows that the redirect is not followed.
  server.answer(
      "/insecure",
      {302, QString("http://127.0.0.1:%1/products/vorte").arg(server.url("/").port()).toLatin1()});
  struct Case {
    const char* name;
    QUrl url;
    // Both the verdict and the paths asked for, in order, are checked; the list tells a followed
    // redirect from a refused one.
    bool reachable;
    QStringList requests;
  };
  const Case cases[] = {
      {"200", server.url("/products/vorte"), true, {"/products/vorte"}},
      {"204", server.url("/empty"), true, {"/empty"}},
      {"404", server.url("/gone"), false, {"/gone"}},
      {"500", server.url("/broken"), false, {"/broken"}},
      {"redirect to another path", server.url("/moved"), false, {"/moved", "/elsewhere"}},
      {"redirect adding a slash", server.url("/slash"), true, {"/slash", "/slash/"}},
      {"redirect to plain http", server.url("/insecure"), false, {"/insecure"}},
      {"nobody listening", QUrl("https://127.0.0.1:1/products/vorte"), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.requests.clear();
    QObject context;
    // Empty until the callback has run, which keeps "not answered yet" apart from "not reachable".
    std::optional<bool> result;
    checkUrlReachable(c.url, &context, [&](bool reachable) { result = reachable; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, c.reachable);
    EXPECT_EQ(server.requests, c.requests);
    // The network objects go once the answer is in.
    EXPECT_TRUE(waitUntil([&] { return context.findChildren<QObject*>().isEmpty(); }));
  }
}

TEST_F(AnnouncementTest, PageThatNeverAnswersIsGivenUp) {
  server.answer("/silent", {0, {}});
  QObject context;
  std::optional<bool> result;
  checkUrlReachable(server.url("/silent"), &context, [&](bool reachable) { result = reachable; });
  // Given up after its 10 s; the wait here only bounds a hanging test.
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 60000));
  EXPECT_FALSE(*result);
  // One entry: the probe does not try again after giving up.
  EXPECT_EQ(server.requests, QStringList({"/silent"}));
}

TEST_F(AnnouncementTest, UntrustedCertificateMakesThePageUnreachable) {
  // Withdraws the trust added in SetUp while the server goes on serving the same certificate. The
  // handshake fails before an HTTP request is sent, so the server records no path.
  QSslConfiguration::setDefaultConfiguration(saved);
  QObject context;
  std::optional<bool> result;
  checkUrlReachable(server.url("/products/vorte"), &context,
                    [&](bool reachable) { result = reachable; });
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(*result);
  EXPECT_TRUE(server.requests.isEmpty());
}

// Two windows in turn share the settings and the server, as two starts of the program would. The
// first ticks the box and closes it, and the second has to stay silent because of what the first
// stored.
TEST_F(AnnouncementTest, ShownOnceReachableAndNeverAgainOnceDismissed) {
  {
    MainWindow window(platform());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::vector<BoxSeen> boxes;
    ModalHand hand([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->parentWidget(), &window);
      EXPECT_EQ(box->textFormat(), Qt::RichText);
      boxes.push_back(describe(box));
      saveScreenshot(box->grab().toImage(), "announcement");
      // Aims at the tick mark near the left edge; the middle of a wide check box may lie beyond
      // its label.
      QTest::mouseClick(box->checkBox(), Qt::LeftButton, {},
                        QPoint(4, box->checkBox()->height() / 2));
      buttonWithText(box, "Close")->click();
    });
    ASSERT_TRUE(waitUntil([&] { return hand.count() == 1 && probeDone(window); }));
    ASSERT_EQ(boxes.size(), 1u);
    const BoxSeen& box = boxes[0];
    EXPECT_EQ(box.title, "Introducing Quorvel Vorte v2");
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(box.text,
              "<b>Pravonel is now known as Quorvel Vorte Pro.</b><br><br>Version 2 comes with "
              "major improvements and new features.");
    EXPECT_EQ(box.informativeText,
              "<b>New features:</b><ul><li>LiDAR and robot calibration</li><li>New "
              "high-fidelity camera models</li><li>Advanced uncertainty propagation</li>"
              "<li>Calibration review and recommendations</li><li>Reports and comparisons</li>"
              "<li>Multi-user licenses</li></ul>");
    EXPECT_EQ(box.buttons, QStringList({"Close", "Learn More"}));
    EXPECT_EQ(box.checkBox, "Do not show this again");
    EXPECT_FALSE(box.checked);
    EXPECT_EQ(server.requests, QStringList({"/products/vorte"}));
    // Set by the tick together with "Close"; following the link is a separate path, so the browser
    // was asked for nothing.
    EXPECT_TRUE(QSettings().value(kDismissalKey).toBool());
    EXPECT_TRUE(browser->urls.isEmpty());
  }
  // The next start asks the network nothing.
  MainWindow window(platform());
  ModalHand hand([](QWidget* modal) {
    ADD_FAILURE() << "unexpected box " << modal->windowTitle().toStdString();
    modal->close();
  });
  // Long enough for the window's own call at 150 ms to pass. The explicit call after it gives a
  // forgotten dismissal a second chance to show, and the one request counted is still that of the
  // first window.
  QTest::qWait(500);
  window.showAnnouncements();
  EXPECT_TRUE(probeDone(window));
  EXPECT_EQ(server.requests.size(), 1);
}

// The link is followed without ticking the box, so nothing is stored and the second start shows
// the box again. Server and browser belong to the fixture, so their counts add up over the starts:
// 1, then 2.
TEST_F(AnnouncementTest, LearnMoreOpensThePageAndTheBoxReturnsNextStart) {
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    MainWindow window(platform());
    ModalHand hand([](QWidget* modal) {
      buttonWithText(qobject_cast<QMessageBox*>(modal), "Learn More")->click();
    });
    ASSERT_TRUE(waitUntil([&] { return hand.count() == 1 && probeDone(window); }));
    EXPECT_EQ(server.requests.size(), start);
    EXPECT_EQ(browser->urls.size(), start);
    EXPECT_EQ(browser->urls.back(), server.url("/products/vorte"));
    EXPECT_FALSE(QSettings().value(kDismissalKey, false).toBool());
  }
}

TEST_F(AnnouncementTest, UnreachablePageShowsNothingAndIsTriedAgain) {
  server.answer("/moved", {302, "/elsewhere"});
  server.answer("/elsewhere", {200, {}});
  for (const char* path : {"/gone", "/moved"}) {
    SCOPED_TRACE(path);
    server.requests.clear();
    MainWindow window(platform(path));
    ModalHand hand([](QWidget* modal) {
      ADD_FAILURE() << "unexpected box " << modal->windowTitle().toStdString();
      modal->close();
    });
    // Waiting for a request first matters, because probeDone already holds before the probe has
    // begun.
    ASSERT_TRUE(waitUntil([&] { return !server.requests.isEmpty() && probeDone(window); }));
    // One request for "/gone" but two for "/moved", whose redirect is followed. A complete second
    // probe doubles that to 2 or 4.
    const int first = server.requests.size();
    window.showAnnouncements();  // nothing pending any more
    ASSERT_TRUE(
        waitUntil([&] { return server.requests.size() == 2 * first && probeDone(window); }));
    EXPECT_FALSE(QSettings().contains(kDismissalKey));
  }
}

// Three calls compete: the two here, made before the event loop runs, and the window's own at 150
// ms, which falls while the probe or the box is still up. One box and one request must come of
// them.
TEST_F(AnnouncementTest, AtMostOneProbeOrBoxAtATime) {
  MainWindow window(platform());
  window.showAnnouncements();
  window.showAnnouncements();
  ModalHand hand([](QWidget* modal) {
    // Open well past the window's own call at 150 ms.
    QTimer::singleShot(400, modal, [modal] { modal->close(); });
  });
  ASSERT_TRUE(waitUntil([&] { return hand.count() == 1 && probeDone(window); }));
  // Time for a second box to appear if a call had been queued instead of dropped.
  QTest::qWait(200);
  EXPECT_EQ(hand.count(), 1);
  EXPECT_EQ(server.requests, QStringList({"/products/vorte"}));
}

// The window as installed probes the successor product's page on the
// maker's site; offline (as every test is, OfflineNetwork.cpp) the page is
// simply unreachable: the probe ends, nothing is shown, nothing is stored,
// and the next start asks again.
TEST(AnnouncementDefaults, TheMakersPageIsProbedAndOfflineNothingIsShown) {
  const WindowPlatform defaults = WindowPlatform::defaults();
  EXPECT_EQ(defaults.announcementPage.scheme(), "https");
  EXPECT_EQ(defaults.announcementPage.host(), defaults.makerSite.host());
  EXPECT_EQ(defaults.announcementPage.path(), "/products/vorte");

  // Not a fixture test, so it has to clear the settings itself.
  clearSettings();
  QSettings().setValue("checkForUpdates", false);
  // The second start would stay silent if the failed probe of the first had been stored as a
  // dismissal.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    MainWindow window;
    ModalHand hand([](QWidget* modal) {
      ADD_FAILURE() << "unexpected box " << modal->windowTitle().toStdString();
      modal->close();
    });
    bool probed = false;
    ASSERT_TRUE(waitUntil(
        [&] {
          // Remembers that a manager has been seen. Without it the wait would end at once, since
          // there is none before the probe starts either.
          probed = probed || !window.findChildren<QNetworkAccessManager*>().isEmpty();
          return probed && window.findChildren<QNetworkAccessManager*>().isEmpty();
        },
        15000));
    QTest::qWait(100);
    EXPECT_EQ(hand.count(), 0);
    EXPECT_FALSE(QSettings().contains(kDismissalKey));
  }
}

// testPlatform sets no announcement page. Neither the window's own call, which falls within the
// 400 ms, nor the explicit one may start a probe; probeDone also covers requests that would go to
// a host other than the loopback server.
TEST_F(AnnouncementTest, NoPageConfiguredAsksTheNetworkNothing) {
  MainWindow window(testPlatform(browser));
  QTest::qWait(400);
  window.showAnnouncements();
  EXPECT_TRUE(probeDone(window));
  QTest::qWait(100);
  EXPECT_TRUE(server.requests.isEmpty());
}

}  // namespace
