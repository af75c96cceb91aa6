#pragma once
// Reading and writing Bybit v5 shapes: numbers, book rows, tickers, trades, account entries,
// request bodies, the request signature and the reply check. Pure functions, no I/O, so the
// adapter, the fake venue and the benchmarks share one reading of the venue's JSON.

#include "models/Records.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <chrono>
#include <utility>
#include <vector>

namespace vellandor::bybit {

using json = nlohmann::json;

// The receive window the venue applies when a signed request names none ("X-BAPI-RECV-WINDOW",
// "default value is 5,000"); the adapter sends the desk's own, in the pre-sign text and its header.
inline constexpr std::chrono::milliseconds kDefaultRecvWindow{5000};
// How long after the venue took a write its order look-ups may still not list it. The venue
// gives no figure: its open-order read "may experience increased latency or temporary delays" in
// volatile markets and its order history is asynchronous ("may delay"), so this is the desk's own
// cautious allowance.
inline constexpr std::chrono::milliseconds kListingLag{10000};
// Levels shown per book side.
inline constexpr std::size_t kShownDepth = 24;
// Trades kept in a snapshot.
inline constexpr std::size_t kTradeLimit = 250;

// The adapter's number reader: a JSON number, or a text that reads wholly as a number.
// Non-finite values (NaN, infinity, overflowing texts) are unreadable.
std::optional<double> dbl(const json *value);
std::optional<double> dbl(const json &object, const char *key);

// A text value unchanged, an integer as its digits; anything else nothing.
std::optional<std::string> text(const json &object, const char *key);

// Book rows: an array of [price, qty] text pairs. At most `maxRows` rows are looked at; rows
// that are not two readable texts, or carry a price that is not above 0 or a negative quantity,
// are skipped. Quantities of 0 stay (the stream reads them as deletions).
std::vector<BookLevel> parseLevels(const json *rows, std::size_t maxRows = kShownDepth);

// Applies the keys of a ticker row that read as numbers; others keep their value.
void applyTicker(Ticker &ticker, const json &row);

// A "/v5/market/recent-trade" row, or nothing when price or size is not above 0.
std::optional<TradePrint> restTrade(const json &row);
// A "publicTrade" stream row; `now` stamps a row without "T".
std::optional<TradePrint> streamTrade(const json &row, Date now);

// Account entries.
std::optional<Position> parsePosition(const json &entry);
// An order row of the open-order or order-history reply. Its "orderStatus" gives the status (New,
// Untriggered and Triggered are working, PartiallyFilled partial, Filled filled; Cancelled,
// PartiallyFilledCanceled and Deactivated cancelled, Rejected rejected); a row without one is new.
Order parseOrder(const json &entry);
OrderStatus orderStatus(const std::string &venueStatus);
// Applies the first wallet entry; false when there is none (the balance is then untouched). The
// used margin is the USDT coin's position margin, else the account's initial margin.
bool applyWallet(Balance &balance, const json &reply);

// The request's number text: LiveCrypto::orderTextStd, the one writer of order values.
std::string stringify(double value);

// Request bodies.
// The new-order body. The request's client id goes out as "orderLinkId" (the caller makes one
// when it is empty). A reduce-only request goes without take-profit and stop-loss: the venue
// refuses them on such an order.
json orderBody(const OrderRequest &request);
// Whether `clientId` is one the venue takes as "orderLinkId": 1 to 36 characters of letters,
// digits, "-" and "_".
bool sendableClientId(const QString &clientId);
json stopBody(const QString &symbol, std::optional<double> takeProfit, std::optional<double> stopLoss);
// The text a signed GET carries and signs: names ascending, "name=value" joined by "&".
std::string sortedQuery(const std::vector<std::pair<std::string, std::string>> &params);
// The signed POST body: compact JSON with its keys in ascending order.
std::string compactSorted(const json &body);

// The signature headers of one request, in the order they are sent.
struct SignedHeaders {
    QString timestamp;
    QString signature;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
};
SignedHeaders signRequest(const Credentials &credentials, qint64 timestampMs, const QByteArray &payload,
                          std::chrono::milliseconds recvWindow = kDefaultRecvWindow);
QString hmacSha256Hex(const QByteArray &secret, const QByteArray &message);

// The reply check. A status above 399 is read as the runtime reads it (httpStatusError(): the
// venue's refusal when the body carries "retCode" and "retMsg", else a network error "HTTP
// <status>", a write's 5xx an unknown outcome). A body that is not JSON or not an object is a
// decoding error; "retCode" 0 returns the object; for a write (`write`), one of
// undecidedWriteCodes() is an unknown outcome; any other code is the venue's refusal with its
// "retMsg" (or "Bybit error <code>").
json checkReply(int status, const QByteArray &body, bool write = false);

// The codes a write may be answered with that leave its outcome unknown: 10000 "Server Timeout"
// and 10016 "Server error" (an internal error or a service restart, the venue's own 5xx). The
// order may have been taken; it is looked up by its client id, never sent again.
std::vector<QString> undecidedWriteCodes();
// The venue's "Order does not exist".
inline const QString orderNotFoundCode = QStringLiteral("110001");
// "Not modified. Indicates you already set this TP/SL value or you didn't pass a required
// parameter" (trading-stop): the exits asked already stand as asked.
inline const QString notModifiedCode = QStringLiteral("34040");
// The reply's "retCode" as the one text every venue code is read as (venueCodeText(): 110001,
// "110001" and 110001.0 are "110001"; any other text, such as "+110001", as written), so that a
// code means the same whatever HTTP status it comes with; empty when absent.
QString retCode(const json &reply);

// Removes every occurrence of the given secrets from a text meant for the user.
QString scrub(QString text, const std::vector<QString> &secrets);

// The stream's whole book for one symbol, kept by price. A snapshot message resets it; a delta
// sets each level it names (quantity 0 deletes). Deltas before the first snapshot are ignored,
// since they cannot be placed on a book that is not known.
class StreamBook {
public:
    // Returns true when the book changed.
    bool apply(bool snapshot, const std::vector<BookLevel> &bids, const std::vector<BookLevel> &asks);
    bool ready() const { return m_ready; }
    void reset();
    // The best `depth` levels of each side, best first.
    void publish(OrderBook &book, std::size_t depth = kShownDepth) const;
    const std::vector<BookLevel> &bids() const { return m_bids; }
    const std::vector<BookLevel> &asks() const { return m_asks; }

    // A side never grows beyond this; the worst levels go first. The venue's topic holds 50.
    static constexpr std::size_t kMaxLevels = 500;

private:
    bool m_ready = false;
    std::vector<BookLevel> m_bids; // highest first
    std::vector<BookLevel> m_asks; // lowest first
};

} // namespace vellandor::bybit
