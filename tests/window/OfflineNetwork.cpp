// No window test reaches the real network. Windows built with the
// platform's defaults probe the maker's site at start: every request to a
// host other than this machine goes to a proxy on a closed local port and
// fails at once, as it would offline. Requests to the loopback address (the
// tests' own servers) do not go through a proxy.
#include <QNetworkProxy>

namespace {

// Port 9 (discard) has no listener on the test machines.
const bool kOffline = [] {
  QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", 9));
  return true;
}();

}  // namespace
