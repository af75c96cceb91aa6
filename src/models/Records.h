#pragma once
// The records every part of the desk exchanges: plain values, equal when all fields are equal.

#include "models/Enums.h"
#include "platform/Clock.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace vellandor {

struct Instrument {
    QString symbol;
    double tickSize = 0;
    double qtyStep = 0;
    int qtyPrecision = 0;
    int pricePrecision = 0;
    double defaultQty = 0;
    double paperStart = 0;

    bool operator==(const Instrument &) const = default;
    const QString &id() const { return symbol; }

    // The built-in short list: BTCUSDT, ETHUSDT, SOLUSDT.
    static const std::vector<Instrument> &catalog();
    // The instrument of `symbol` in `list`, else in the catalog, else the list's first, else
    // the catalog's BTCUSDT. Never fails.
    static Instrument named(const QString &symbol, const std::vector<Instrument> &list);
    // Quantity presets of the order ticket: multiples 1, 2, 5, 10, 20 of the default quantity.
    std::vector<double> sizePresetValues(int count) const;
};

// Rounding rules shared by the engine, the desk and the flow book.
// A finite price with a tick above 0 becomes round(price / tick) * tick (halves away from zero).
double roundToTick(double price, double tick);
// How far apart two prices may be and still be one price: a price rounded to its tick and the
// same price read from a venue's text can differ in their last binary digits, more than a fixed
// 1e-12 at prices in the tens of thousands, yet far less than any tick.
double priceSlack(double price);
// A quantity rounded to the step, never below one step (non-finite gives one step).
double roundToStep(double qty, double step);
// Decimals of a step: 0.001 -> 3, 0.0005 -> 4, at most 12.
int stepDecimals(double step);
// Decimals a multiple of `step` needs to be written exactly: 0.25 -> 2, 0.001 -> 3, 5 -> 0, at
// most 12 (0 for a step that is not a finite number above 0).
int exactDecimals(double step);
// A tick or step that can round a price or quantity: a finite number above 0.
bool usableIncrement(double step);

// The market a price on screen was drawn from: the venue and the contract of that book, ladder
// or chart. A click carries it so the desk can tell a price of another market from its own.
struct MarketRef {
    ExchangeID venue = ExchangeID::bybit;
    QString symbol;
    bool operator==(const MarketRef &) const = default;
};

struct BookLevel {
    double price = 0;
    double qty = 0;
    bool operator==(const BookLevel &) const = default;
    QString id() const;
};

struct OrderBook {
    std::vector<BookLevel> bids; // highest price first
    std::vector<BookLevel> asks; // lowest price first
    Date ts = 0;
    bool operator==(const OrderBook &) const = default;

    double mid() const;
    double spread() const;
};

struct Ticker {
    double last = 0;
    double mark = 0;
    double index = 0;
    double high24h = 0;
    double low24h = 0;
    double volume24h = 0;
    double change24h = 0;
    double funding = 0;
    Date nextFunding = 0;
    bool operator==(const Ticker &) const = default;

    // All zeros but funding 0.0001 and the next funding eight hours from `now`.
    static Ticker idle(Date now);
};

struct TradePrint {
    QString id;
    double price = 0;
    double qty = 0;
    bool isBuy = false;
    Date ts = 0;
    bool operator==(const TradePrint &) const = default;
};

struct ClusterLevel {
    double price = 0;
    double buyQty = 0;
    double sellQty = 0;
    bool operator==(const ClusterLevel &) const = default;
    double id() const { return price; }
};

struct Candle {
    Date openTime = 0;
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    double volume = 0;
    bool operator==(const Candle &) const = default;
    double id() const { return openTime; }
};

struct WatchQuote {
    double last = 0;
    double change24h = 0;
    double bid = 0;
    double ask = 0;
    bool operator==(const WatchQuote &) const = default;
};

struct OrderRequest;

struct Order {
    QString id;
    QString clientId;
    QString symbol;
    Side side = Side::buy;
    OrderType type = OrderType::market;
    double qty = 0;
    double filledQty = 0;
    double price = 0;
    OrderStatus status = OrderStatus::new_;
    bool reduceOnly = false;
    std::optional<double> takeProfit;
    std::optional<double> stopLoss;
    Date createdAt = 0;
    std::optional<QString> message;
    // Placed, but the venue refused the exits asked with it (take-profit, stop-loss): why. The
    // order stands and is treated as placed; the trader is told what is missing.
    std::optional<QString> exitRefusal;
    bool operator==(const Order &) const = default;

    // The order a venue has just accepted for `request`: its fields from the request, price 0
    // for a market order, nothing filled yet, status new.
    static Order accepted(const OrderRequest &request, QString id, QString clientId, Date createdAt);
};

struct OrderRequest {
    // The desk's own id of the order, sent in the venue's client-order-id field, so that an order
    // whose reply was lost can be found again by it. Empty: the adapter makes one.
    QString clientId;
    QString symbol;
    Side side = Side::buy;
    OrderType type = OrderType::market;
    double qty = 0;
    std::optional<double> price;
    bool reduceOnly = false;
    std::optional<double> takeProfit;
    std::optional<double> stopLoss;
    std::optional<double> trailingTPOffset;
    std::optional<double> trailingSLOffset;
    QString timeInForce = QStringLiteral("GTC");
    bool operator==(const OrderRequest &) const = default;
};

// A client order id as the desk makes them: "VD" and 22 characters of [A-Z0-9]. Letters and
// digits only, 24 long: every venue takes it as it is (the strictest, OKX, allows 32 letters and
// digits; Binance 36 of [.A-Z:/a-z0-9_-]; Bybit 36; Bitget and BingX 40 and more).
QString newClientOrderId(RandomSource &random);
// The same from a process-wide source seeded from the system's entropy (adapters' own orders).
QString newClientOrderId();

struct Fill {
    QString id;
    QString orderId;
    QString symbol;
    Side side = Side::buy;
    double qty = 0;
    double price = 0;
    double fee = 0;
    bool isMaker = false;
    Date ts = 0;
    bool operator==(const Fill &) const = default;
};

struct Position {
    QString id;
    QString symbol;
    Side side = Side::buy;
    double qty = 0;
    double entry = 0;
    double mark = 0;
    int leverage = 1;
    double margin = 0;
    double liqPrice = 0;
    double upnl = 0;
    double realized = 0;
    std::optional<double> takeProfit;
    std::optional<double> stopLoss;
    std::optional<double> trailingTPOffset;
    std::optional<double> trailingSLOffset;
    std::optional<double> trailExtreme;
    bool operator==(const Position &) const = default;
};

struct Balance {
    QString currency = QStringLiteral("USDT");
    double equity = 0;
    double available = 0;
    double usedMargin = 0;
    double upnl = 0;
    double sessionPnl = 0;
    bool operator==(const Balance &) const = default;
};

struct Credentials {
    QString apiKey;
    QString apiSecret;
    std::optional<QString> passphrase;
    bool testnet = false;
    bool operator==(const Credentials &) const = default;

    // JSON object with "apiKey", "apiSecret", "testnet" and "passphrase" only when present.
    QByteArray toJson() const;
    // Nothing when the text is not such an object (a missing required key included).
    static std::optional<Credentials> fromJson(const QByteArray &json);
};

struct EngineSnapshot {
    Ticker ticker;
    OrderBook book;
    std::vector<Position> positions;
    std::vector<Order> orders;
    Balance balance;
    std::vector<Fill> fills;
    std::vector<TradePrint> trades;
    ConnectionState connection = ConnectionState::disconnected;
    QString status;
    // The account part (balance, positions, orders) comes from a read of the venue's account.
    // False until the adapter's first private read has answered: a balance of 0 then is no
    // observation of the account, only a snapshot not filled yet.
    bool accountRead = false;
    // Which account read the balance, positions and orders come from: its number, counted per
    // adapter (larger is later), and the adapter's clock when that read was asked (the start of
    // its pass, before its first request left). Both change only when a new account read is
    // applied: a read that failed, or no read since, leaves them (and the account) as they were.
    // 0 and 0 until the adapter has applied one.
    std::uint64_t accountPass = 0;
    Date accountReadAskedAt = 0;
    // The adapter's clock (the one accountReadAskedAt is told in) when this copy was handed out: a
    // read asked after it was asked after the copy was, which lets the desk tell, in its own terms,
    // what such a read can have seen.
    Date takenAt = 0;
};

} // namespace vellandor
