#pragma once
// OKX v5 wire forms: symbol and contract conversions, request signing, request bodies, and the
// readers that turn OKX replies and stream messages into the desk's records. All pure, so the
// adapter only decides what to request and when.

#include "models/Records.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <chrono>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace vellandor::okx {

using Json = nlohmann::json;

// ---- Symbols and contracts ----

// BTCUSDT -> BTC-USDT-SWAP (every "USDT" removed, then the swap suffix).
QString instId(const QString &deskSymbol);
// BTC-USDT-SWAP -> BTCUSDT ("-USDT-SWAP" first, then "-USDT").
QString deskSymbol(const QString &instId);
// The contract value used for the public feed when the venue's instruments list gives none: 0.01
// for BTC, 0.1 for ETH, 1 for everything else. Never used to size an order.
double fallbackContractValue(const QString &deskSymbol);
// The "ctVal" of `instrument` in an instruments reply, when it reads as a finite number above 0.
std::optional<double> contractValueFrom(const Json &instrumentsReply, const QString &instrument);

// What the venue says about sizing orders on one swap: every order size ("sz") is counted in
// contracts of `ctVal` coins and must be a whole number of lots of `lotSz` contracts, at least
// `minSz` contracts. The lot may be a fraction of a contract (0.1, 0.01).
struct ContractSpec {
    double ctVal = 0;
    double lotSz = 0;
    double minSz = 0;    // 0 when the venue gives none
    int lotDecimals = 0; // decimals the lot is written with
    bool operator==(const ContractSpec &) const = default;
};
// The spec of `instrument` in an instruments reply; nothing unless both "ctVal" and "lotSz" read
// as finite numbers above 0.
std::optional<ContractSpec> contractSpecFrom(const Json &instrumentsReply, const QString &instrument);

// An order size in coins as the venue's "sz": baseQty / ctVal contracts on the lot grid, written
// with the lot's decimals. A size off the grid, below one lot or below the venue's minimum is
// never rounded to another size: the fault says which.
struct OrderSize {
    enum class Fault { none, unusable, belowMinimum, offGrid };
    Fault fault = Fault::unusable;
    QString sz; // only without a fault
};
OrderSize orderSize(double baseQty, const ContractSpec &spec);

// ---- Signing ----

// ISO 8601 UTC with exactly three fractional digits: 2024-05-01T12:34:56.789Z.
QString isoTimestamp(const QDateTime &time);
// Prehash text: timestamp + method + path + query text ("?a=1&b=2" or empty) + body text.
QString prehash(const QString &timestamp, const QString &method, const QString &path,
                const QString &queryText, const QString &bodyText);
// "?" + key=value pairs in ascending key order without percent-encoding; empty for no pairs.
QString queryText(const std::map<QString, QString> &query);
// Compact JSON with every object's keys in ascending order: the signed text and the HTTP body.
QByteArray bodyBytes(const Json &body);
// Base64 HMAC-SHA256 of the prehash keyed with the secret.
QString signature(const QString &secret, const QString &prehashText);

// ---- Request bodies ----

// The two margin modes a swap position is held in ("mgnMode" of a position row, the "tdMode" of
// an order or algo order that acts on it, the "mgnMode" of a close): "cross" and "isolated".
inline const QString crossMode = QStringLiteral("cross");
inline const QString isolatedMode = QStringLiteral("isolated");
// A position row's margin mode: "isolated" when its "mgnMode" says so, else "cross".
QString marginMode(const Json &positionRow);
// The margin modes `instrument` holds a position in, per a positions reply (rows with a "pos" of
// something other than 0), each once, in reply order: a net-mode account may hold a cross and an
// isolated position of one contract side by side.
std::vector<QString> positionMarginModes(const Json &positionsReply, const QString &instrument);
// The venue's answer to a close of a position it does not hold in that margin mode ("Position
// doesn't exist.").
inline const QString positionNotFoundCode = QStringLiteral("51023");

// POST /api/v5/trade/order. The request's client id goes out as "clOrdId" (the caller makes one
// when it is empty). A reduce-only order carries no exits: the venue refuses a reduce-only order
// with attached TP/SL in one-way mode (51333), and the position's own exits close it anyway.
// `tdMode` is the margin mode it trades in ("cross" unless told).
Json orderBody(const OrderRequest &request, const QString &instrument, const QString &sz,
               const QString &tdMode = crossMode);
// The query of GET /api/v5/trade/order for the order sent with `clientId` on `instrument`.
std::map<QString, QString> orderQuery(const QString &instrument, const QString &clientId);
// The venue's answer that it holds no order with that id ("Order does not exist").
inline const QString orderNotFoundCode = QStringLiteral("51603");
// The venue's answers that leave a write's outcome open, each written "(does not mean that the
// request was successful or failed, please check the request result)": its gateway's time-out,
// 50004 "API endpoint request timeout" (HTTP 400), and an order's own, 51149 "Order timed out.
// Please try again." (HTTP 500). A write answered so may have been carried out.
inline const QString requestTimeoutCode = QStringLiteral("50004");
inline const QString orderTimeoutCode = QStringLiteral("51149");
QStringList undecidedCodes();
// The reply's code when the request failed and each entry carries its own ("sCode", "sMsg").
inline const QString entriesFailedCode = QStringLiteral("1");
// A reply's "code" (or an entry's "sCode") as one text however the venue spells it: 51603,
// "51603" and 51603.0 are "51603"; empty when absent.
QString codeOf(const Json &object, const char *key = "code");
// Whether the reply, or one of its entries, answers with a code that leaves the outcome open.
bool undecided(const Json &reply);
// The request header that bounds a write: the venue does not process a place (or amend) request
// that reaches it after this time (Unix milliseconds, as text). Other writes take none.
inline const QByteArray expiryHeader = QByteArrayLiteral("expTime");
QByteArray expiryTime(qint64 sentMillis, std::chrono::milliseconds window);
// How long after the window has passed the venue's order look-up may still not show an order it
// took. The venue documents no figure; the desk waits this long before taking a silence as an
// answer.
inline constexpr std::chrono::milliseconds orderListingLag{10000};
Json cancelBody(const QString &instrument, const QString &orderId);
// The venue's answer to a cancel of an order that no longer works ("Order cancellation failed as
// the order has been filled, canceled or does not exist."), in the reply's entry under code 1.
inline const QString orderGoneCode = QStringLiteral("51400");
// POST /api/v5/trade/close-position of the position held in margin mode `mgnMode`.
Json closePositionBody(const QString &instrument, const QString &mgnMode = crossMode);
// A close-position algo order (POST /api/v5/trade/order-algo) on the whole position:
// "side" = the closing side, "closeFraction" = "1" with "reduceOnly" (one-way, net position)
// instead of a size, "cxlOnClosePos" so that the venue cancels it with the position, each leg
// triggered on the mark price ("tpTriggerPxType" / "slTriggerPxType"). A take-profit and a
// stop-loss together are one "oco" order, since a "conditional" order carrying both would only
// ever act on its stop-loss.
// `tdMode` is the margin mode of the position it closes.
Json tpslBody(const QString &instrument, Side closingSide, std::optional<double> takeProfit,
              std::optional<double> stopLoss, const QString &tdMode = crossMode);
// POST /api/v5/trade/amend-algos: the standing exit `algoId` moved to these prices in place; only
// the legs given are sent (each at market on the mark price, as placed).
Json amendAlgoBody(const QString &instrument, const QString &algoId, std::optional<double> takeProfit,
                   std::optional<double> stopLoss);
// POST /api/v5/trade/cancel-algos: [{"algoId","instId"}, ...], one entry per algo order.
// The venue's answer to a cancel of an algo order that no longer stands ("has been filled,
// canceled or does not exist").
inline const QString algoGoneCode = QStringLiteral("51400");
Json cancelAlgosBody(const QString &instrument, const std::vector<QString> &algoIds);
// {"op":"subscribe","args":[books5, tickers, mark-price, funding-rate, trades]} for one contract.
Json subscription(const QString &instrument);

// ---- Replies ----

// A member of an object, or null when the value is not an object or lacks the key.
const Json &member(const Json &object, const char *key);
// The first object of a reply's "data" array; an empty object when there is none. Read in place,
// never copied: the reference lives as long as `reply`.
const Json &firstData(const Json &reply);
// The objects of a reply's "data" array (other entries skipped), read in place like firstData.
std::vector<std::reference_wrapper<const Json>> dataObjects(const Json &reply);

// Sizes. On swaps the venue counts every size in contracts: book rows, trades' "sz", the
// ticker's "vol24h", orders and positions. The desk counts coins, so each is multiplied by the
// contract value ("ctVal" of the instrument) on the way in. A product that is not finite (a
// hostile size on a large contract) drops its level, print, order or position: it is never shown.
std::vector<BookLevel> coinLevels(const Json &rows, double contractValue);
// The ticker's 24 h volume in coins: "volCcy24h" (the venue's figure in the base currency for
// derivatives), else "vol24h" contracts times the contract value; nothing when neither reads.
std::optional<double> coinVolume24h(const Json &ticker, double contractValue);

std::optional<TradePrint> parseTrade(const Json &row, double contractValue);
// A position row: the exits the venue holds on it are read from its "closeOrderAlgo" list (the
// close-position algo orders), the margin from "margin" (isolated) or "imr" (cross).
std::optional<Position> parsePosition(const Json &row, double contractValue);
// An order row (pending list, order details): status from "state" ("live" new, "partially_filled"
// partial, "filled" filled, "canceled" and "mmp_canceled" cancelled; anything else new), sizes in
// coins.
std::optional<Order> parseOrder(const Json &row, double contractValue);

// A pending TP/SL algo order ("conditional" or "oco") of one contract, as the venue lists it. The
// venue holds a position's exits in two forms: a close-position exit ("closeFraction" "1", one per
// position, the one the desk places) and sized ones ("closeFraction" "", a size in "sz"), which
// is how it holds the TP/SL attached to an order once that order has filled.
struct ExitOrder {
    QString algoId;
    QString side;       // "buy" / "sell": the closing side
    bool wholePosition = false; // closeFraction "1"
    std::optional<double> takeProfit, stopLoss;
    Date createdAt = 0;
};
// The exits of `instrument` in a GET /api/v5/trade/orders-algo-pending reply, in listed order;
// other contracts' rows and rows without an algo id are left out.
std::vector<ExitOrder> exitOrders(const Json &pendingReply, const QString &instrument);
// The query of that read: both order types an exit can have, at once.
std::map<QString, QString> exitOrdersQuery(const QString &instrument);
// Writes onto `position` the exits the venue holds for it: the exits of its closing side, each
// leg from the close-position exit when one holds it, else from the newest sized exit holding it.
// A leg no listed exit holds keeps what the position row gave.
void applyExits(Position &position, const std::vector<ExitOrder> &exits);

// The margin the account's positions hold, in USDT: the account's cross initial margin ("imr" of
// the balance's USDT detail, all contracts) when the detail gives it, else the cross positions'
// own "imr"; plus each isolated position's "margin". Rows without a position count nothing, and a
// sum past the largest double reads 0 (never an infinite figure).
double usedMargin(const Json &positionsReply, const std::optional<Json> &usdtDetail);

// Whether a GET /api/v5/account/config reply shows the account in long/short (hedge) position
// mode ("posMode" "long_short_mode"); "net_mode" and anything else read as one-way.
bool hedgeMode(const Json &configReply);

// The USDT entry of a balance reply's first "details" list; nothing when there is no USDT
// entry (another coin's equity must never be shown as USDT).
std::optional<Json> usdtDetail(const Json &balanceReply);
// Equity and available keep their value when unreadable; the open P&L reads 0 when absent.
void applyBalanceDetail(Balance &balance, const Json &detail);

// The four public reads of one poll, applied in one go (the book's time stamp is left alone);
// sizes in coins.
void applyPublic(EngineSnapshot &snapshot, const Json &book, const Json &ticker, const Json &mark,
                 const Json &funding, double contractValue);

// One stream message, already parsed. `channel` is arg.channel, `first` the first data object.
QString streamChannel(const Json &message);
// Applies a non-trade channel to the snapshot (books*, tickers, mark-price, funding-rate);
// other channels change nothing. `now` stamps the book; sizes in coins.
void applyStream(EngineSnapshot &snapshot, const QString &channel, const Json &first, Date now,
                 double contractValue);
// Prints of a "trades" message in data order, sizes in coins.
std::vector<TradePrint> streamTrades(const Json &message, double contractValue);

} // namespace vellandor::okx
