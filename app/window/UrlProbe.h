// Whether a web page answers, asked without blocking: the window shows the
// announcement only while the successor product's page is there.
#pragma once

#include <functional>

class QObject;
class QUrl;

// Sends a GET for `url` and later calls `completion` on the thread of
// `context` with true exactly when the answer came without a network error,
// with an HTTP status from 200 to 299, from the path asked for (redirects
// followed only when not less safe; decoded paths compared without trailing
// slashes). No TLS for an "https" address, no answer within 10000 ms or any
// failure gives false. The network objects are children of `context` and
// die with it, and so does the pending call.
void checkUrlReachable(const QUrl& url, QObject* context, std::function<void(bool)> completion);
