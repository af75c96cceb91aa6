#pragma once
// Bitget v2 "mix" wire forms for USDT-margined perpetuals: request signing and headers, the
// reply-code check, the request bodies, and the readers that turn Bitget replies and stream
// messages into the desk's records. All pure, so the adapter only decides what to request and
// when, and the fake venue and the tests share one reading of the venue's JSON.

#include "models/Records.h"
#include "services/LiveCrypto.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace vellandor::bitget {

using Json = LiveCrypto::Json;
using Params = std::map<QString, QString>;
using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

// The product and margin coin every request and subscription names. A demo account (chosen by
// the "paptrading" header alone) names the same contracts, product and coin as a live one.
inline const QString product = QStringLiteral("USDT-FUTURES");
inline const QString marginCoin = QStringLiteral("USDT");

// The desk's name of a contract the venue names, in upper case (the venue's examples also write
// "ethusdt").
QString deskSymbol(const QString &venueSymbol);
// The venue refuses Classic account requests from a Unified Trading Account with this code.
inline const QString unifiedAccountCode = QStringLiteral("40085");
// Trade print ids carry this prefix.
inline const QString tradePrefix = QStringLiteral("bg-");
// The stream's keep-alive: the venue closes a connection that sent no plain "ping" for two
// minutes, and answers each one with a plain "pong".
inline const QString pingText = QStringLiteral("ping");
inline const QString pongText = QStringLiteral("pong");

// ---- Signing ----

// "" for no pairs, else "?" + key=value pairs in ascending key order, nothing percent-encoded.
// The same text is signed and put into the URL.
QString queryText(const Params &query);
// Compact JSON with every object's keys in ascending order: the signed text and the HTTP body.
QByteArray bodyBytes(const Json &body);
// Pre-hash text: timestamp + method + path + query text + body text.
QString prehash(const QString &timestamp, const QString &method, const QString &path,
                const QString &queryText, const QByteArray &body);
// Standard Base64 of HMAC-SHA256 over the pre-hash, keyed with the secret.
QString signature(const QString &secret, const QString &prehashText);
// Milliseconds since 1970, truncated, as decimal text.
QString timestampText(Date now);

// The headers of a signed request, in the order they are sent: Content-Type, locale,
// ACCESS-KEY, ACCESS-SIGN, ACCESS-TIMESTAMP, ACCESS-PASSPHRASE, and "paptrading: 1" for demo
// credentials.
Headers signedHeaders(const Credentials &credentials, const QString &sign, const QString &timestamp);
// The headers of a public read: only "paptrading: 1", and only with demo credentials.
Headers publicHeaders(const std::optional<Credentials> &credentials);

// ---- Replies ----

// The reply body as a JSON object. Not JSON, or JSON that is not an object: ExchangeError::decoding.
Json replyObject(const QByteArray &body);
// A signed reply's "code": "00000", "0" and the number 0 pass; anything else (a missing code
// included) throws ExchangeError::api with the reply's "msg" (empty when absent).
void checkCode(const Json &reply);
// The reply's "code" as one text however the venue spells it (venueCodeText: 40109, "40109" and
// 40109.0 are "40109", "00000" is "0"); empty when absent or neither a text nor a number.
QString codeText(const Json &reply);
// Same check as a predicate, for callers that must not throw.
bool codeOk(const Json &reply);

// ---- Request bodies (every value a text) ----

// The request's client id goes out as "clientOid" (the caller makes one when it is empty). A
// reduce-only order carries no preset exits: they belong to orders that open, and the position's
// own exits close it anyway.
Json placeBody(const OrderRequest &request);
Json cancelBody(const QString &symbol, const QString &orderId);
Json cancelAllBody(const QString &symbol);
Json closePositionsBody(const QString &symbol);
// One position take-profit ("pos_profit") or stop-loss ("pos_loss") plan.
Json tpslBody(const QString &symbol, const QString &planType, double triggerPrice, Side holdSide);
// A new trigger price for the standing position plan `orderId` (a position plan carries no size:
// the venue wants it as an empty text).
Json modifyTpslBody(const QString &symbol, const QString &orderId, double triggerPrice);
// The standing position plans of the desk contract `symbol` in a pending-plan reply
// ("data.entrustedList", or "data" as a list): their order ids by plan type ("pos_profit",
// "pos_loss"), oldest first as listed.
std::map<QString, std::vector<QString>> positionPlans(const Json &reply, const QString &symbol);
// One standing position plan as the pending-plan reply lists it: its id, its type ("pos_profit",
// "pos_loss") and its trigger price (nothing when it does not read as a price above 0).
struct PositionPlan {
    QString orderId;
    QString planType;
    std::optional<double> triggerPrice;
};
// The standing position plans of the desk contract `symbol`, as listed.
std::vector<PositionPlan> positionPlanRows(const Json &reply, const QString &symbol);
// POST /api/v2/mix/order/cancel-plan-order for one plan: its id in "orderIdList", with the
// contract, product, margin coin and plan type it must be aligned with.
Json cancelPlanBody(const QString &symbol, const QString &orderId, const QString &planType);
// The venue's answers that the plan a cancel names does not stand: the order look-up's 40109 and
// 43001, and 43020 "Stop profit and stop loss order does not exist", 43025 "Plan order does not
// exist".
QStringList planGoneCodes();
// {"op":"subscribe","args":[books15, ticker, trade]} for one contract of `product` (the live and
// the demo stream alike).
QByteArray subscription(const QString &symbol);
// The unified account's public stream (/v3/ws/public) subscribes by topic:
// {"op":"subscribe","args":[{"instType":"usdt-futures","topic":books50|ticker|publicTrade,"symbol"}]}.
QByteArray unifiedSubscription(const QString &symbol);

// ---- Order look-up by client id ----

// GET /api/v2/mix/order/detail: the contract, the product and the client id.
Params orderDetailQuery(const QString &symbol, const QString &clientId);
// GET /api/v3/trade/order-info: the client id alone.
Params unifiedOrderInfoQuery(const QString &clientId);
// The venue's answers that it holds no order with that id: on the Classic endpoints 40109 ("The
// data of the order cannot be found, please confirm the order number") and 43001 ("The order does
// not exist"), on the unified ones 25204 ("Order does not exist").
QStringList orderNotFoundCodes(bool unified);
// The codes a write may be answered with whose result the venue says to confirm by a look-up (by
// client id, on the place-order page): 40010 "Request timed out", 40725 "service return an
// error", 45001 "Unknown error". Such an answer leaves the write's outcome open at any HTTP status.
QStringList undecidedWriteCodes();
// How long the venue may still take a signed write: it documents no receive window for its REST
// requests, and its signed time stamps expire 30 seconds after they were made.
inline constexpr std::chrono::milliseconds signedTimestampLife{30000};
// How long after that the venue's order look-up may still not show an order it took. The venue
// documents no figure; the desk waits this long before taking a silence as an answer.
inline constexpr std::chrono::milliseconds orderListingLag{10000};
// An order-detail reply's order ("data"); nothing when it holds none.
std::optional<Order> orderDetail(const Json &reply);
// An order-info reply's order ("data"); nothing when it holds none.
std::optional<Order> unifiedOrderInfo(const Json &reply);
// An order status as the venue writes it: "live"/"new" new, "partially_filled" partial, "filled"
// filled, "canceled"/"cancelled" cancelled; anything else new.
OrderStatus orderStatus(const QString &text);

// ---- Account readers ----
// Contracts come back under the desk's names. No reader lets out a position of size 0 or less.

// A position row of all-position: size "total"; its exits where the venue holds them, the
// position's own take-profit and stop-loss ("takeProfit", "stopLoss", empty texts when none);
// margin the position's margin ("marginSize", for cross and isolated alike); a liquidation
// price of 0 or less (the venue's "none") reads 0.
std::optional<Position> parsePosition(const Json &row);
// A pending order row (or an order-detail one): filled amount "baseVolume" (else the stream's
// "accBaseVolume"); status "status" (the detail page's example writes it "state") through
// orderStatus().
Order parseOrder(const Json &row);
// The first "data" row whose marginCoin reads "USDT", else the first row;
// nothing when "data" is not a non-empty array of objects. Read in place: the row lives as long
// as `reply`.
const Json *accountRow(const Json &reply);
// Equity and available keep their value when absent; open P&L is "unrealizedPL", else (the venue
// leaves it empty) the sum of "crossedUnrealizedPL" and "isolatedUnrealizedPL", else 0; a sum past
// the largest double reads 0. Used margin is not the account's: its "locked" is what pending
// closes hold, not margin (see usedMargin).
void applyAccount(Balance &balance, const Json &row);
// The margin the positions hold: the sum of their finite margins above 0; a sum past the largest
// double reads 0 (never an infinite figure).
double usedMargin(const std::vector<Position> &positions);
// True when a single-account reply says the account holds separate long and short positions
// ("posMode" "hedge_mode").
bool hedgeMode(const Json &reply);
// The positions of an all-position reply, flat rows dropped, order kept.
std::vector<Position> parsePositions(const Json &reply);
// What a cancel-all or close-all reply lists as not done, as "<order id> (<reason>)"; empty when
// all went through. Classic replies list them under "data.failureList" ("errorMsg", else
// "errorCode"); unified replies list every entry under "data.list", a failed one with its own
// "code" other than success ("msg"). For a cancel (`goneIsDone`) an entry the venue answers
// with "does not exist" (saysNotExist()) is left out: the order no longer stands, which is what
// the cancel was for.
std::vector<QString> listedFailures(const Json &reply, bool goneIsDone = false);
// Whether a listed entry's reason says the order does not exist: its message, read without case,
// spaces or punctuation, holds "notexist" (the pages' own examples write "notExistend" and
// "notExisted", the error tables "... does not exist"), or its code is one of the tables' "does not
// exist" codes (planGoneCodes(), orderNotFoundCodes()).
bool saysNotExist(const Json &entry);
// Whether one of those entries failed with a code that leaves its outcome open
// (undecidedWriteCodes()).
bool listsUndecided(const Json &reply);
// The orders of an orders-pending reply: "data.entrustedList", else "data" as an array;
// a null or missing list gives none.
std::vector<Order> parseOrders(const Json &reply);

// ---- Unified Trading Account (v3) ----
// A unified account trades through /api/v3 with "category" "USDT-FUTURES" and the live contract
// names (a unified demo account too: only the "paptrading" header marks it). Its position exits
// are strategy orders of type "tpsl" (one order may hold both a take-profit and a stop-loss).

inline const QString unifiedCategory = QStringLiteral("USDT-FUTURES");

// A v3 place-order body: base-coin "qty", "timeInForce" "gtc" on a limit ("price" then too),
// "reduceOnly" "yes"/"no", the client id as "clientOid"; attached exits trigger on the mark price
// and close at market, and only an order that opens carries them (the venue refuses a reduce-only
// order with preset exits whole, 25612).
Json unifiedPlaceBody(const OrderRequest &request);
Json unifiedCancelBody(const QString &orderId);
// POST /api/v3/trade/cancel-strategy-order: one position exit, by its order id.
Json unifiedCancelExitBody(const QString &orderId);
// The body of cancel-symbol-order and close-positions: the category and the contract.
Json unifiedSymbolBody(const QString &symbol);
// True when an account-settings reply says the account holds separate long and short positions.
bool unifiedHedgeMode(const Json &settingsReply);

// One standing position exit (a "tpsl" strategy order) of the venue.
struct UnifiedExit {
    QString orderId;
    QString symbol;     // the desk's name, upper case
    QString posSide;    // "long" / "short" as listed (lower case)
    QString qty;        // as listed
    std::optional<double> takeProfit;
    std::optional<double> stopLoss;
    QString tpTriggerBy; // as listed ("market" / "mark")
    QString slTriggerBy;
    QString tpOrderType; // as listed ("market" / "limit")
    QString slOrderType;
    QString tpLimitPrice; // as listed: the price a limit leg closes at
    QString slLimitPrice;
    // Whether it stands on the position of desk contract `symbol` held on `side` (a row naming no
    // side stands on either).
    bool standsOn(const QString &symbol, Side side) const;
};
// The rows of an unfilled-strategy-orders reply ("data" as a list, or "data.list"), in the
// listed order; rows without an order id are skipped. A leg reads only when its price is above 0.
std::vector<UnifiedExit> unifiedExits(const Json &reply);
// What one exit request asks for: the legs it sets, each at a trigger price.
struct UnifiedExitLegs {
    std::optional<double> takeProfit;
    std::optional<double> stopLoss;
};
// A new full-position exit for the position on `posSide` of `qty` (base coin).
Json unifiedPlaceExitBody(const QString &symbol, Side posSide, double qty, const UnifiedExitLegs &legs);
// The standing exit moved: the legs asked at their new prices on the mark price, closing at
// market; a leg the standing order holds and the request leaves alone is sent again as it stands
// (its trigger type, its order type and, for a limit leg, its limit price), so moving one leg never
// drops or changes the other.
Json unifiedModifyExitBody(const UnifiedExit &standing, const UnifiedExitLegs &legs, double positionQty);

// Positions of a current-position reply ("data.list"): size "total", side "posSide", margin
// "positionBalance"; each position's exits from the standing strategy orders of its contract and
// side (the last listed of each leg).
std::vector<Position> unifiedPositions(const Json &reply, const std::vector<UnifiedExit> &exits);
// Orders of an unfilled-orders reply ("data.list"); status "orderStatus" through orderStatus().
std::vector<Order> unifiedOrders(const Json &reply);
// Balance from an account-assets reply: equity "usdtEquity", open P&L "usdtUnrealisedPnl", free
// to open the USDT asset's "available"; each kept when absent.
void applyUnifiedAssets(Balance &balance, const Json &reply);

// ---- Public data ----

// The REST book and ticker of one poll, applied in one go. The book's time stamp is left alone.
void applyPublic(EngineSnapshot &snapshot, const Json &bookReply, const Json &tickerReply);
// The current funding rate ("fundingRate") and the time of the next settlement ("nextUpdate",
// milliseconds) of a current-fund-rate reply; each left alone when it does not read.
void applyFunding(Ticker &ticker, const Json &fundingReply);
// The recent fills of the REST seed, in the reverse of the reply's order (oldest first).
std::vector<TradePrint> seedTrades(const Json &fillsReply);

// One parsed stream message.
struct StreamUpdate {
    enum class Kind { none, book, ticker, trades };
    Kind kind = Kind::none;
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
    Json tickerRow;                 // Kind::ticker
    std::vector<TradePrint> trades; // Kind::trades, oldest first
};
// Reads one text frame of the v2 stream ("arg.channel": books*, ticker, trade) or of the unified
// account's v3 stream ("arg.topic": books* with "a"/"b", ticker with "lastPrice" and its kin,
// publicTrade with "p"/"v"/"S"/"T"/"i"). The plain "pong" keep-alive reply, non-JSON texts,
// subscribe acknowledgements and unknown channels give Kind::none. `now` stamps trades without a
// time.
StreamUpdate parseStream(const QByteArray &text, Date now);
// Applies a book, ticker or the last trade price to the snapshot (call inside the lock).
// Trades themselves go through the runtime's trade list.
void applyStream(EngineSnapshot &snapshot, const StreamUpdate &update, Date now);

} // namespace vellandor::bitget
