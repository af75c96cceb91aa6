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

#include <chrono>
#include <optional>
#include <set>
#include <vector>

namespace vellandor::binance {

using Json = LiveCrypto::Json;

// How long after its timestamp the venue may still carry out a signed request unless it names
// its own "recvWindow" (General Info, Timing Security: "If recvWindow is not sent, it defaults to
// 5000").
inline constexpr std::chrono::milliseconds defaultRecvWindow{5000};
// How long after the venue took a write its order look-ups may still not list it. The venue
// documents no figure for its USD-M order query, so this is the desk's own cautious allowance
// (it also covers the second the venue accepts a timestamp ahead of its own clock).
inline constexpr std::chrono::milliseconds listingLag{10000};
// Trade print ids carry this prefix.
inline const QString tradePrefix = QStringLiteral("bn-");
// Recent fills the REST seed asks for.
inline constexpr int seedTradeCount = 80;

// ---- Signing ----

// `params` with the request time (milliseconds, truncated) and the receive window
// ("recvWindow", whole milliseconds) added.
void stamp(LiveParams &params, Date now, std::chrono::milliseconds recvWindow = defaultRecvWindow);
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
// ExchangeError::api with the message, secrets masked; for a write (`write`) one of
// undecidedCodes() is ExchangeError::outcomeUnknown instead. Anything else passes.
void checkRefusal(const QByteArray &body, const std::vector<QString> &secrets, bool write = false);
// The reply's "code" (read as venueCodeText() reads every venue code, so -2013, "-2013" and
// -2013.0 are one code) when it is a negative whole number (a refusal's), else empty.
QString refusalCode(const Json &reply);
// The venue's answers to a write that leave it open whether the write was carried out: -1006
// ("An unexpected response was received from the message bus. Execution status unknown.") and
// -1007 ("Timeout waiting for response from backend server. Send status unknown; execution status
// unknown."). Such a write is unknown, never refused.
const std::vector<QString> &undecidedCodes();
// HTTP 408, "used when a timeout has occurred while waiting for a response from the backend
// server" (General Info, HTTP Return Codes): the time-out the venue's -1007 names, "Send status
// unknown; execution status unknown". A write answered with it is unknown whatever its body says,
// or without any body (a gateway's plain text, a message with no code, nothing at all).
const std::vector<int> &undecidedStatuses();
// HTTP 503 with "Unknown error, please check your request or try again later.": the request
// reached the venue, which did not answer in time; "the execution status is UNKNOWN and could have
// been a success" (General Info, HTTP Return Codes). Unknown whatever code comes with it.
const std::vector<QString> &undecidedMessages();
// The other 503 answers the same page calls a failed operation: "Service Unavailable." and
// "Internal error; unable to process your request. Please try again." (the third, -1008, carries
// the venue's code and is a refusal as every code is).
const std::vector<QString> &failedMessages();
// "Order does not exist.": the venue holds no order with the id asked for.
inline const QString orderNotFoundCode = QStringLiteral("-2013");
// "Unknown order sent." (CANCEL_REJECTED): a cancel named an order the venue no longer holds open.
inline const QString unknownOrderCode = QStringLiteral("-2011");
// Whether the member `key` of `row` is the JSON value true.
bool isTrue(const Json &row, const char *key);

// ---- Requests ----

QString sideText(Side side);
// A plain order in one-way mode. The request's client id, when it has one, goes out as
// "newClientOrderId" (the venue allows 1 to 36 of [.A-Z:/a-z0-9_-]; the desk's ids fit).
LiveParams orderParams(const OrderRequest &request);
// A close-position conditional order of the algo service, triggered by the mark price, carrying
// `clientId` as its "clientAlgoId" (same rule as "newClientOrderId") when it is not empty.
LiveParams protectiveParams(const QString &symbol, Side side, const QString &type, double stop,
                            const QString &clientId = {});
// GET /fapi/v1/order of the order sent on `symbol` with the client id `clientId`.
LiveParams orderQueryParams(const QString &symbol, const QString &clientId);

// The stream addresses of `symbol`, one socket each. The stream hosts route streams by category,
// mainnet and demo alike: the book under "/public", trades, mark price and ticker under
// "/market", each as a combined stream.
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
// for a cross position, its margin (an isolated one's is its "isolatedMargin").
std::optional<Position> parsePosition(const Json &row);
// Whether a positionRisk row is an isolated position ("marginType" "isolated").
bool isIsolated(const Json &positionRow);
// The position's initial margin from an account reply's "positions" ("positionInitialMargin" of
// the row of `symbol` and `positionSide`), cross and isolated alike; nothing when it is not there.
std::optional<double> positionInitialMargin(const Json &account, const QString &symbol, const QString &positionSide);
// Each position's take-profit and stop-loss as the venue holds them: the open close-position
// algo orders (TAKE_PROFIT_MARKET, STOP_MARKET) of its symbol on its closing side, by trigger
// price. Of two of a kind, the one that fires first counts.
void applyStandingExits(std::vector<Position> &positions, const Json &algoRows);
// One order record (an openOrders row, or a Query Order reply), its status as the venue gives it.
Order parseOrder(const Json &row);
// An order status as the venue writes it: "NEW" new, "PARTIALLY_FILLED" partial, "FILLED" filled,
// "CANCELED", "EXPIRED" and "EXPIRED_IN_MATCH" cancelled, "REJECTED" rejected; anything else new.
OrderStatus orderStatus(const QString &text);
// One row of the open algo (conditional) orders: listed as a limit order whose take-profit or
// stop-loss is its trigger price.
Order parseAlgoOrder(const Json &row);
// The margin the account's positions hold, in USDT. The account's "totalInitialMargin" is the
// figure while every position is cross; the venue calls it useless with isolated positions, so
// then it is the cross rows' own "initialMargin" plus, for each isolated row, the margin the
// position holds ("isolatedMargin" of its positionRisk row, read for the connected contract, else
// the account row's "positionInitialMargin") and its open orders' "openOrderInitialMargin". Never
// negative; a sum past the largest double reads 0 (never an infinite figure).
double usedMargin(const Json &account, const Json &positionRows);
// Equity and available keep their value when absent; used margin is usedMargin() of the same
// pass's positionRisk rows; open P&L reads 0 when absent.
void applyAccount(Balance &balance, const Json &account, const Json &positionRows);

// The positions, orders and algo orders of one account read.
struct AccountLists {
    std::vector<Position> positions;
    std::vector<Order> orders; // plain orders, then algo orders
    // The ids of the open algo orders; nothing when that list was unreadable.
    std::optional<std::set<QString>> algoIds;
};
// `account` is the account reply of the same pass: it gives each cross position its initial
// margin; an isolated one shows the venue's "isolatedMargin".
AccountLists readAccountLists(const Json &account, const Json &positionRows, const Json &orderRows,
                              const Json &algoRows);

} // namespace vellandor::binance
