#pragma once
// A small HTTP client over QNetworkAccessManager for coroutines on an event loop.
//
// Every request has a time-out (60 s unless stated), so none can hang forever. A cancelled
// token aborts the reply and the request throws vellandor::Cancelled. Any HTTP status is
// returned, 4xx and 5xx included: callers build their own "HTTP 403" texts. A transport failure
// throws ExchangeError::network with a fixed text; Qt's own error texts are never passed on,
// because they carry the full URL and with it any query signature.
//
// GETs go through QNetworkAccessManager. POST, PUT and DELETE go through OneShotHttp, which
// sends each request exactly once: Qt's stack would silently resend one whose connection closed
// before the answer, and a resent order is a duplicate order.

#include "platform/Tasks.h"

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <utility>

class QNetworkAccessManager;

namespace vellandor {

enum class HttpMethod { get, post, put, del };

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    // The time-out the platform assumes wherever a caller states none.
    static constexpr std::chrono::milliseconds defaultTimeout{60000};

    HttpMethod method = HttpMethod::get;
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // Whole-request limit, connection to last byte; zero or less means defaultTimeout.
    std::chrono::milliseconds timeout = defaultTimeout;
    CancelTokenPtr cancel;
};

struct HttpResponse {
    int status = 0; // the HTTP status line's code
    HttpHeaders headers;
    QByteArray body;

    bool ok() const { return status >= 200 && status < 300; }
    // The first header of that name (case-insensitive), empty when absent.
    QByteArray header(const QByteArray &name) const;
};

namespace Http {

// Fixed transport error texts.
inline constexpr const char *timedOutText = "Request timed out";
inline constexpr const char *refusedText = "Connection refused";
inline constexpr const char *closedText = "Connection closed";
inline constexpr const char *hostNotFoundText = "Host not found";
inline constexpr const char *tlsText = "Secure connection failed";
inline constexpr const char *networkText = "Network error";

// Whether a header can go on the wire as given: the name is an HTTP token and the value holds no
// CR, LF or NUL (which would end the line and let the value smuggle further headers or a second
// request). A request with any other header is not sent.
bool isValidHeader(const QByteArray &name, const QByteArray &value);

// Sends the request and awaits the whole reply (writes never resent). Throws ExchangeError::network (transport
// failure or time-out, fixed texts), for a write whose request went out ExchangeError::outcomeUnknown
// (same texts), or Cancelled.
QCoro::Task<HttpResponse> request(HttpRequest request);

// A GET with optional headers.
QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers = {},
                              std::chrono::milliseconds timeout = HttpRequest::defaultTimeout,
                              CancelTokenPtr cancel = {});

// The calling thread's access manager (one per thread, created on first use).
QNetworkAccessManager &manager();

// Deletes the main thread's access manager, aborting its replies and joining Qt's network thread.
// Runs on the application's aboutToQuit; a program that never runs exec() (a test main) calls it
// before its application object goes. A later request makes a fresh manager.
void shutdown();

// Starts loading the TLS library and its default configuration on a pool thread, once per
// process. Every secure socket's construction needs them, and the first one would otherwise load
// them on the event loop's thread (tens of milliseconds: a frozen frame). A socket made while the
// warm-up still runs waits for it, no longer than it would have taken anyway.
void warmUpTls();

} // namespace Http
} // namespace vellandor
