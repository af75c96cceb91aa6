#pragma once
// An HTTP/1.1 client that sends each request exactly once, for requests that change state.
//
// Qt's own HTTP stack resends a request whose connection closes before the answer begins. For
// an order or a stop that can mean a second order on the account, so writes go through this
// client instead: one fresh connection per request (TLS with SNI and the system CA store for
// https, plain for http), the request written once with "Connection: close", and the reply read
// to its end (Content-Length, chunked, or until the server closes). A connection that drops
// before the whole reply arrived is never a second attempt: once the request was written it is
// ExchangeError::outcomeUnknown (whether the venue acted on it is for the caller to find out), a
// failure before that (refused, no such host, a failed handshake) ExchangeError::network.
//
// Errors, time-out and cancellation behave as Http::request describes: any HTTP status is
// returned, transport failures throw ExchangeError::network with Http's fixed texts (never the
// URL), a cancelled token throws Cancelled. Redirects are not followed (the 3xx is returned):
// following one would send the write a second time. No Accept-Encoding other than identity is
// offered, so bodies arrive as sent.

#include "platform/Http.h"

namespace vellandor::OneShotHttp {

QCoro::Task<HttpResponse> request(HttpRequest request);

} // namespace vellandor::OneShotHttp
