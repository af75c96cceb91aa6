#pragma once
// BingX swap v2 wire forms: symbols, signed and unsigned requests, the reply check, order and
// exit bodies, stream subscriptions, and the readers that turn BingX replies and stream
// messages into the desk's records. All pure, so the adapter only decides what to request,
// when, and under which lock the results land.

#include "exchanges/LiveRuntime.h"
#include "models/Records.h"
#include "services/LiveCrypto.h"
#include "services/VenueEndpoints.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <optional>
#include <vector>

namespace vellandor::bingx {

using Json = nlohmann::json;
using Params = std::map<QString, QString>;

// ---- Paths ----
inline const QString depthPath = QStringLiteral("/openApi/swap/v2/quote/depth");
inline const QString premiumPath = QStringLiteral("/openApi/swap/v2/quote/premiumIndex");
inline const QString tickerPath = QStringLiteral("/openApi/swap/v2/quote/ticker");
inline const QString tradesPath = QStringLiteral("/openApi/swap/v2/quote/trades");
inline const QString balancePath = QStringLiteral("/openApi/swap/v2/user/balance");
inline const QString positionsPath = QStringLiteral("/openApi/swap/v2/user/positions");
inline const QString openOrdersPath = QStringLiteral("/openApi/swap/v2/trade/openOrders");
inline const QString orderPath = QStringLiteral("/openApi/swap/v2/trade/order");
inline const QString cancelAllPath = QStringLiteral("/openApi/swap/v2/trade/allOpenOrders");
inline const QString closeAllPath = QStringLiteral("/openApi/swap/v2/trade/closeAllPositions");
inline const QString positionModePath = QStringLiteral("/openApi/swap/v1/positionSide/dual");
inline const QString streamPath = QStringLiteral("/swap-market");

// ---- Symbols ----

// BTCUSDT -> BTC-USDT (every "USDT" removed, then "-USDT" appended).
QString venueSymbol(const QString &deskSymbol);
// BTC-USDT -> BTCUSDT ("-USDT-SWAP" first, then "-USDT").
QString deskSymbol(const QString &venueSymbol);

// ---- Requests ----

// The receive window the venue takes at most ("recvWindow": "Default is 5000; maximum is 5000").
inline constexpr std::chrono::milliseconds maxRecvWindow{5000};
// How long after the venue took a write its order query may still not list it. The venue gives
// no figure, so this is the desk's own cautious allowance.
inline constexpr std::chrono::milliseconds listingLag{10000};
// The receive window a signed request carries for the desk's `asked` one: never above the
// venue's maximum (a larger one would be refused), never below 1 ms.
std::chrono::milliseconds recvWindowFor(std::chrono::milliseconds asked);

// The signed text: the parameters with "timestamp" (whole milliseconds) and "recvWindow"
// (recvWindowFor(`recvWindow`)) added (overwriting the caller's), key-sorted "k=v" pairs joined
// by "&" without percent-encoding, then "&signature=" and the lowercase hex HMAC-SHA256 of
// everything before it. The signature pair always comes last. Parameters that would change the
// joined text are refused first (requireQuerySafe()).
QString signedPayload(Params params, const QString &secret, qint64 timestampMs,
                      std::chrono::milliseconds recvWindow = maxRecvWindow);

// A signed request: GET and DELETE carry the payload as the query, POST as a form body with
// "Content-Type: application/x-www-form-urlencoded". Every one carries "X-BX-APIKEY". The
// demo REST host is used for credentials with the testnet flag. Its `secrets` are the
// credentials' and the signature (requestSecrets()).
LiveRequest signedRequest(const VenueEndpoints &endpoints, const QByteArray &method, const QString &path,
                          const Params &params, const Credentials &credentials, qint64 timestampMs,
                          std::chrono::milliseconds recvWindow = maxRecvWindow);

// An unsigned request with every parameter percent-encoded into the query, "timestamp" (whole
// milliseconds, which the venue requires on its public reads too) among them; no extra headers.
LiveRequest unsignedRequest(const VenueEndpoints &endpoints, bool demo, const QByteArray &method,
                            const QString &path, Params params, qint64 timestampMs);

// True when a position-mode reply says the account holds separate long and short positions
// ("dualSidePosition" true, as a boolean or as the text "true").
bool dualSidePosition(const Json &reply);

// The reply check shared by both kinds. Returns the reply object; throws ExchangeError:
// decoding for a body that is not JSON or not an object; for a write (`write`: any method but
// GET), outcomeUnknown with the venue's "msg" when "code" is one of undecidedWriteCodes();
// otherwise api with the venue's "msg" when "code" is anything but 0 (read by codeText(), so 0,
// "0" and 0.0 all say success).
Json checkReply(const QByteArray &body, bool write = false);
// The reply's "code" as venueCodeText() reads every venue code (109421, "109421" and 109421.0
// are one code); empty when absent.
QString codeText(const Json &reply);

// The codes a write may be answered with that leave its outcome unknown: 109500 "Internal server
// error", the venue's own server failure. The pages do not call it "unknown", but a server-side
// failure may come after the order was taken, so it is looked up by its client id, never sent
// again and never taken for a refusal.
QStringList undecidedWriteCodes();
// The HTTP statuses that leave a write's outcome unknown whatever its body: 504 ("does not mean
// that the request failed. It refers to an unknown status. The request may have been executed,
// or it may have failed.", Common Error Codes).
std::vector<int> undecidedWriteStatuses();
// The venue's answers that it holds no order with that id: 109421 ("The specified order does
// not exist") and, in the older code list, 80016 ("Order does not exist").
QStringList orderNotFoundCodes();

// ---- Client order ids ----
// The venue keeps a client order id ("clientOrderId", 1 to 40 characters) in lower case,
// whatever it was sent in. The desk's ids ("VD" and 22 of [A-Z0-9]) go out lower-cased, so that
// what is sent is what the venue keeps, and come back in the desk's spelling: an id the venue
// lists as "vd" and 22 of [a-z0-9] is upper-cased; any other id is shown as the venue gives it.
QString venueClientId(const QString &id);
QString deskClientId(const QString &id);
bool sendableClientId(const QString &clientId);
// The query of GET /openApi/swap/v2/trade/order for the order sent with `clientId` on `venueSym`.
Params orderQuery(const QString &venueSym, const QString &clientId);
// The order of a Query Order reply ("data"."order", or "data" itself when it is the order);
// nothing when the reply holds none.
std::optional<Order> queriedOrder(const Json &reply);
// The venue's order status: NEW (and anything unknown) working, PARTIALLY_FILLED partial, FILLED
// filled, CANCELED / CANCELLED and EXPIRED cancelled (in part filled when "executedQty" says so).
OrderStatus orderStatus(const QString &venueStatus);

// ---- Bodies ----

// {"type":"TAKE_PROFIT_MARKET","stopPrice":70000,"workingType":"MARK_PRICE"} as joined text:
// no spaces, the price a bare number.
QString exitText(const QString &type, double stopPrice);

// Parameters of a new order for `venueSym`, its client id (when set) as "clientOrderId". Throws
// ExchangeError::rejected for a quantity or price that is not a positive finite number, or a
// client id the venue does not take.
Params orderParams(const OrderRequest &request, const QString &venueSym);

// Parameters of one protective order that closes `qty` of a position.
Params exitParams(const QString &venueSym, Side closingSide, const QString &type, double stopPrice);

// The three subscription texts (depth20@500ms, ticker, trade), each with a new upper-case UUID.
QStringList subscriptions(const QString &venueSym);

// The order returned by place(): id from the reply ("orderID" first, then "orderId"; a nested
// "order" object is looked into), the client id the reply echoes (in the desk's spelling) or
// else the request's, the rest from the request.
Order placedOrder(const OrderRequest &request, const Json &reply, Date now);

// ---- Market data ----

// The object to read in a reply: data[0] when "data" is a non-empty array of objects, else
// "data" when it is an object, else the reply itself.
const Json &unwrapData(const Json &reply);
// "data" when it is an object, else the reply.
const Json &dataObject(const Json &reply);

// Merges the three public replies (depth, premium index, 24-hour ticker) into the snapshot. Book
// rows read in both of the venue's forms; the premium index and the ticker are `venueSym`'s row
// (the venue answers one object or a list; a ticker row without "symbol" is read as it comes), the
// premium index's "nextFundingTime" the next settlement; the 24-hour change is the venue's
// "priceChangePercent", computed from the open only when that is absent.
void mergePublic(EngineSnapshot &snapshot, const Json &depthReply, const Json &premiumReply,
                 const Json &tickerReply, const QString &venueSym);

// One trade of the REST trade list; nothing when price or quantity is not above 0, or when the
// row does not say whether the buyer was the maker.
std::optional<TradePrint> restTrade(const Json &item, const QString &fallbackId);
// The REST list walked newest-last (the venue gives newest first), unreadable items skipped.
std::vector<TradePrint> seedTrades(const Json &reply);

// One trade of the stream; `nowMs` stamps a trade without a time.
std::optional<TradePrint> streamTrade(const Json &item, double nowMs);

// One stream message, read. A depth frame that yields no level on either side is `ignored`.
struct StreamMessage {
    enum class Kind { ignored, depth, ticker, trades };
    Kind kind = Kind::ignored;
    std::vector<BookLevel> bids;
    std::vector<BookLevel> asks;
    Json tickerPayload;
    std::vector<TradePrint> trades;
};
StreamMessage readStream(const QString &text, double nowMs);

// The stream ticker merge (mark, index and funding come only from REST).
void mergeStreamTicker(Ticker &ticker, const Json &payload);

// True for the venue's heartbeat text, which must be answered with "Pong".
bool isServerPing(const QString &text);

// ---- Account ----

Order parseOrder(const Json &item);
// The rows of an open-orders reply (data.orders, or data as a list); empty when neither.
// Read in place: the references live as long as `reply`.
std::vector<std::reference_wrapper<const Json>> openOrderRows(const Json &reply);
std::optional<Position> parsePosition(const Json &item);

struct AccountCycle {
    std::optional<Json> balance;
    std::vector<Position> positions;
    std::vector<Order> orders;
};
AccountCycle readAccount(const Json &balanceReply, const Json &positionsReply,
                         const Json &ordersReply);
void applyAccount(EngineSnapshot &snapshot, const AccountCycle &cycle);

// The venue keeps no exit on a position: its take-profit and stop-loss are open TAKE_PROFIT(_MARKET)
// and STOP(_MARKET) orders on the closing side. Sets each position's takeProfit and stopLoss from
// those of its contract (of several, the one that triggers first); none when there is none.
void attachExits(std::vector<Position> &positions, const std::vector<std::reference_wrapper<const Json>> &orders);

// Close-all and cancel-all answer code 0 with "success" and "failed" lists. The "failed" entries
// named for the trader ("<orderId> (<errorMessage>)", joined by ", "); nothing when the list is
// absent, null or empty.
std::optional<QString> failedEntries(const Json &reply);

// The first position of `deskSym` (compared in desk form) in the list.
std::optional<Position> findPosition(const std::vector<Position> &positions, const QString &deskSym);

} // namespace vellandor::bingx
