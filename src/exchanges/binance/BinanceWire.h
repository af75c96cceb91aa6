#pragma once
// Binance USD-M futures wire forms: the signed query, the refusal check, the request parameters,
// the stream addresses, and the readers that turn Binance replies and stream messages into the
// desk's records. All pure, so the adapter only decides what to request and when.

#include "exchanges/LiveRuntime.h"
#include "models/Records.h"
#include "services/LiveCrypto.h"
#include "services/VenueEndpoints.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <set>
#include <vector>

namespace vellandor::binance {

using Json = LiveCrypto::Json;

// How long a signed request stays valid at the venue, in milliseconds.
inline const QString recvWindow = QStringLiteral("5000");
// Trade print ids carry this prefix.
inline const QString tradePrefix = QStringLiteral("bn-");
// Recent fills the REST seed asks for.
inline constexpr int seedTradeCount = 80;

// ---- Signing ----

// `params` with the request time (milliseconds, truncated) and the receive window added.
void stamp(LiveParams &params, Date now);
// 64 lowercase hexadecimal digits of HMAC-SHA256 over the signed query, keyed with the secret.
QString signature(const QString &secret, const QString &signedQuery);

// ---- Replies ----

// A reply body as JSON. Text that is not JSON is a payload the desk cannot read
// (ExchangeError::decoding).
Json replyBody(const QByteArray &body);
// A reply body that must be a JSON object, else ExchangeError::decoding.
Json replyObject(const QByteArray &body);
// Whether the value is an array whose every element is an object.
bool isArrayOfObjects(const Json &value);
// A venue refusal arrives as {"code": <negative>, "msg": ...}, even with status 200: throws
// ExchangeError::api with the message, secrets masked. Anything else passes.
void checkRefusal(const QByteArray &body, const std::vector<QString> &secrets);
// Whether the member `key` of `row` is the JSON value true.
bool isTrue(const Json &row, const char *key);

// ---- Requests ----

QString sideText(Side side);
// A plain order in one-way mode.
LiveParams orderParams(const OrderRequest &request);
// A close-position conditional order of the algo service, triggered by the mark price.
LiveParams protectiveParams(const QString &symbol, Side side, const QString &type, double stop);

// The stream addresses of `symbol`, one socket each. Mainnet routes streams by category: the
// book under "/public", trades, mark price and ticker under "/market", each as a combined
// stream. The demo (testnet) host keeps one combined stream of all four at "/stream".
std::vector<QUrl> streamUrls(const VenueEndpoints &endpoints, bool demo, const QString &symbol);

// ---- Public data ----

// The REST book, premium index and 24 h ticker of one poll, applied in one go.
void applyPublic(EngineSnapshot &snapshot, const Json &book, const Json &premium, const Json &ticker);
// The recent fills of the REST seed (at most the last seedTradeCount rows), unreadable rows skipped.
std::vector<TradePrint> seedTrades(const Json &rows);

// One parsed stream message: each part is set when the message carries it.
struct StreamUpdate {
    bool book = false;
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
    bool mark = false;
    std::optional<double> markPrice, indexPrice, funding, nextFunding;
    bool ticker = false;
    std::optional<double> last, high, low, volume, changePercent;
    std::optional<TradePrint> trade;
};
// Reads one stream message (UTF-8 JSON); anything unreadable gives an empty update. `now`
// stamps a trade without a time.
StreamUpdate parseStream(const QByteArray &text, Date now);
// The mark-price part and the ticker part of an update (call inside the lock).
void applyMark(EngineSnapshot &snapshot, const StreamUpdate &update);
void applyTicker(EngineSnapshot &snapshot, const StreamUpdate &update);

// ---- Account readers ----

// One positionRisk row; nothing for a flat row. The row holds neither the position's exits nor,
// for a cross position, its margin.
std::optional<Position> parsePosition(const Json &row);
// The position's initial margin from an account reply's "positions" ("positionInitialMargin" of
// the row of `symbol` and `positionSide`), cross and isolated alike; nothing when it is not there.
std::optional<double> positionInitialMargin(const Json &account, const QString &symbol, const QString &positionSide);
// Each position's take-profit and stop-loss as the venue holds them: the open close-position
// algo orders (TAKE_PROFIT_MARKET, STOP_MARKET) of its symbol on its closing side, by trigger
// price. Of two of a kind, the one that fires first counts.
void applyStandingExits(std::vector<Position> &positions, const Json &algoRows);
// One openOrders row.
Order parseOrder(const Json &row);
// One row of the open algo (conditional) orders: listed as a limit order whose take-profit or
// stop-loss is its trigger price.
Order parseAlgoOrder(const Json &row);
// Equity and available keep their value when absent; used margin and open P&L read 0.
void applyAccount(Balance &balance, const Json &account);

// The positions, orders and algo orders of one account read.
struct AccountLists {
    std::vector<Position> positions;
    std::vector<Order> orders; // plain orders, then algo orders
    // The ids of the open algo orders; nothing when that list was unreadable.
    std::optional<std::set<QString>> algoIds;
};
// `account` is the account reply of the same pass: it gives each position its initial margin.
AccountLists readAccountLists(const Json &account, const Json &positionRows, const Json &orderRows,
                              const Json &algoRows);

} // namespace vellandor::binance
