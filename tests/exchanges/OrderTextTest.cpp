// Every venue's order and exit bodies carry prices and quantities exactly as the order ticket
// shows them, down to the finest ticks.

#include "exchanges/binance/BinanceWire.h"
#include "exchanges/bingx/BingXWire.h"
#include "exchanges/bitget/BitgetWire.h"
#include "exchanges/bybit/BybitWire.h"
#include "exchanges/okx/OKXWire.h"
#include "services/Fmt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vellandor;

namespace {

// Which of the request's figures a text carries.
enum class Figure { price, takeProfit, stopLoss, qty };

// One number text as it went into a venue's body: which venue and field, the figure, the text.
struct Sent {
    std::string where;
    Figure figure;
    std::string text;
};

std::string jsonText(const LiveCrypto::Json &body, const char *key)
{
    const LiveCrypto::Json *v = LiveCrypto::field(body, key);
    return v && v->is_string() ? v->get<std::string>() : std::string("<absent or not text>");
}

std::string paramText(const std::map<QString, QString> &params, const char *key)
{
    auto it = params.find(QString::fromLatin1(key));
    return it == params.end() ? std::string("<absent>") : it->second.toStdString();
}

// BingX carries an attached exit as a JSON object text whose "stopPrice" is a bare number.
std::string bingxStopPrice(const QString &exitObject)
{
    const auto parsed = LiveCrypto::parse(exitObject.toUtf8());
    if (!parsed)
        return "<not JSON: " + exitObject.toStdString() + ">";
    const LiveCrypto::Json *stop = LiveCrypto::field(*parsed, "stopPrice");
    if (!stop || !stop->is_number())
        return "<no bare stopPrice>";
    // The number's own text as written, not a re-formatting of the parsed double.
    const std::string text = exitObject.toStdString();
    const std::string key = "\"stopPrice\":";
    const std::size_t at = text.find(key);
    const std::size_t end = text.find(',', at);
    return text.substr(at + key.size(), end - at - key.size());
}

// Every price text of the five venues' bodies for a limit order at `price` with a take-profit
// and a stop-loss, and for the exits set on an open position.
std::vector<Sent> priceTexts(double price, double takeProfit, double stopLoss)
{
    OrderRequest r;
    r.symbol = QStringLiteral("PEPEUSDT");
    r.side = Side::buy;
    r.type = OrderType::limit;
    r.qty = 1000;
    r.price = price;
    r.takeProfit = takeProfit;
    r.stopLoss = stopLoss;

    std::vector<Sent> out;
    const auto binanceOrder = binance::orderParams(r);
    out.push_back({"binance price", Figure::price, paramText(binanceOrder, "price")});
    out.push_back({"binance take-profit trigger", Figure::takeProfit,
                   paramText(binance::protectiveParams(r.symbol, Side::sell, QStringLiteral("TAKE_PROFIT_MARKET"),
                                                       takeProfit),
                             "triggerPrice")});
    out.push_back({"binance stop-loss trigger", Figure::stopLoss,
                   paramText(binance::protectiveParams(r.symbol, Side::sell, QStringLiteral("STOP_MARKET"), stopLoss),
                             "triggerPrice")});

    const auto bybitOrder = bybit::orderBody(r);
    out.push_back({"bybit price", Figure::price, jsonText(bybitOrder, "price")});
    out.push_back({"bybit takeProfit", Figure::takeProfit, jsonText(bybitOrder, "takeProfit")});
    out.push_back({"bybit stopLoss", Figure::stopLoss, jsonText(bybitOrder, "stopLoss")});
    const auto bybitStop = bybit::stopBody(r.symbol, takeProfit, stopLoss);
    out.push_back({"bybit trading-stop takeProfit", Figure::takeProfit, jsonText(bybitStop, "takeProfit")});
    out.push_back({"bybit trading-stop stopLoss", Figure::stopLoss, jsonText(bybitStop, "stopLoss")});

    const auto okxOrder = okx::orderBody(r, QStringLiteral("PEPE-USDT-SWAP"), QStringLiteral("1"));
    out.push_back({"okx px", Figure::price, jsonText(okxOrder, "px")});
    const LiveCrypto::Json *attached = LiveCrypto::field(okxOrder, "attachAlgoOrds");
    const LiveCrypto::Json noExits = LiveCrypto::Json::object();
    const LiveCrypto::Json &exits = attached && attached->is_array() && !attached->empty() ? (*attached)[0] : noExits;
    out.push_back({"okx attached tpTriggerPx", Figure::takeProfit, jsonText(exits, "tpTriggerPx")});
    out.push_back({"okx attached slTriggerPx", Figure::stopLoss, jsonText(exits, "slTriggerPx")});
    const auto okxExits = okx::tpslBody(QStringLiteral("PEPE-USDT-SWAP"), Side::sell, takeProfit, stopLoss);
    out.push_back({"okx algo tpTriggerPx", Figure::takeProfit, jsonText(okxExits, "tpTriggerPx")});
    out.push_back({"okx algo slTriggerPx", Figure::stopLoss, jsonText(okxExits, "slTriggerPx")});
    const auto okxMove = okx::amendAlgoBody(QStringLiteral("PEPE-USDT-SWAP"), QStringLiteral("1"), takeProfit, stopLoss);
    out.push_back({"okx amend newTpTriggerPx", Figure::takeProfit, jsonText(okxMove, "newTpTriggerPx")});
    out.push_back({"okx amend newSlTriggerPx", Figure::stopLoss, jsonText(okxMove, "newSlTriggerPx")});

    const auto bitgetOrder = bitget::placeBody(r);
    out.push_back({"bitget price", Figure::price, jsonText(bitgetOrder, "price")});
    out.push_back({"bitget presetStopSurplusPrice", Figure::takeProfit, jsonText(bitgetOrder, "presetStopSurplusPrice")});
    out.push_back({"bitget presetStopLossPrice", Figure::stopLoss, jsonText(bitgetOrder, "presetStopLossPrice")});
    out.push_back({"bitget pos_profit triggerPrice", Figure::takeProfit,
                   jsonText(bitget::tpslBody(r.symbol, QStringLiteral("pos_profit"), takeProfit, Side::buy),
                            "triggerPrice")});
    out.push_back({"bitget pos_loss triggerPrice", Figure::stopLoss,
                   jsonText(bitget::tpslBody(r.symbol, QStringLiteral("pos_loss"), stopLoss, Side::buy),
                            "triggerPrice")});
    out.push_back({"bitget moved exit triggerPrice", Figure::stopLoss,
                   jsonText(bitget::modifyTpslBody(r.symbol, QStringLiteral("1"), stopLoss), "triggerPrice")});

    const auto bingxOrder = bingx::orderParams(r, QStringLiteral("PEPE-USDT"));
    out.push_back({"bingx price", Figure::price, paramText(bingxOrder, "price")});
    auto bingxExit = [&](const char *key) {
        auto it = bingxOrder.find(QString::fromLatin1(key));
        return it == bingxOrder.end() ? std::string("<absent>") : bingxStopPrice(it->second);
    };
    out.push_back({"bingx attached takeProfit stopPrice", Figure::takeProfit, bingxExit("takeProfit")});
    out.push_back({"bingx attached stopLoss stopPrice", Figure::stopLoss, bingxExit("stopLoss")});
    out.push_back({"bingx exit stopPrice", Figure::stopLoss,
                   paramText(bingx::exitParams(QStringLiteral("PEPE-USDT"), Side::sell, QStringLiteral("STOP_MARKET"),
                                               stopLoss),
                             "stopPrice")});
    return out;
}

// Every quantity text of the venues that take the quantity in coins (OKX sends contracts).
std::vector<Sent> quantityTexts(double qty)
{
    OrderRequest r;
    r.symbol = QStringLiteral("BTCUSDT");
    r.type = OrderType::market;
    r.qty = qty;
    return {
        {"binance quantity", Figure::qty, paramText(binance::orderParams(r), "quantity")},
        {"bybit qty", Figure::qty, jsonText(bybit::orderBody(r), "qty")},
        {"bitget size", Figure::qty, jsonText(bitget::placeBody(r), "size")},
        {"bingx quantity", Figure::qty, paramText(bingx::orderParams(r, QStringLiteral("BTC-USDT")), "quantity")},
    };
}

// The ticket's text with its trailing zeros (and a bare point) dropped: the same decimal number.
std::string withoutTrailingZeros(QString text)
{
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text.toStdString();
}

Instrument instrumentWith(double tick, double step = 1)
{
    Instrument i;
    i.symbol = QStringLiteral("PEPEUSDT");
    i.tickSize = tick;
    i.qtyStep = step;
    // As the instrument directory sets them.
    i.pricePrecision = stepDecimals(tick);
    i.qtyPrecision = stepDecimals(step);
    return i;
}

} // namespace

TEST(OrderText, FineTickPricesGoOutWithEveryDecimal)
{
    // Typed price, take-profit and stop-loss on the tick, and the texts every body must carry.
    struct Case {
        double tick;
        double price, takeProfit, stopLoss;
        const char *priceText, *takeProfitText, *stopLossText;
    };
    const Case cases[] = {
        {1e-9, 0.000000625, 0.000000701, 0.000000519, "0.000000625", "0.000000701", "0.000000519"},
        {1e-9, 0.000012345, 0.000013999, 0.000011001, "0.000012345", "0.000013999", "0.000011001"},
        {1e-10, 1.3e-9, 0.0000000125, 1e-10, "0.0000000013", "0.0000000125", "0.0000000001"},
        {1e-10, 0.0000004567, 0.0000005001, 0.0000004, "0.0000004567", "0.0000005001", "0.0000004"},
        // Coarse ticks keep their short texts, without the binary noise of the rounded double.
        {0.1, 95250.2, 96000.3, 94000.7, "95250.2", "96000.3", "94000.7"},
        {0.01, 0.30000000000000004, 0.35, 0.25, "0.3", "0.35", "0.25"},
    };
    for (const Case &c : cases) {
        // The desk rounds to the tick before the adapter sees the request.
        const double price = roundToTick(c.price, c.tick);
        const double tp = roundToTick(c.takeProfit, c.tick);
        const double sl = roundToTick(c.stopLoss, c.tick);
        const Instrument inst = instrumentWith(c.tick);
        // What the ticket shows is what the literal says.
        ASSERT_EQ(withoutTrailingZeros(Fmt::orderPrice(price, inst)), c.priceText) << c.price;
        ASSERT_EQ(withoutTrailingZeros(Fmt::orderPrice(tp, inst)), c.takeProfitText) << c.takeProfit;
        ASSERT_EQ(withoutTrailingZeros(Fmt::orderPrice(sl, inst)), c.stopLossText) << c.stopLoss;

        for (const Sent &sent : priceTexts(price, tp, sl)) {
            const char *want = sent.figure == Figure::takeProfit ? c.takeProfitText
                               : sent.figure == Figure::stopLoss ? c.stopLossText
                                                                 : c.priceText;
            EXPECT_EQ(sent.text, want) << sent.where << " on tick " << c.tick;
        }
    }
}

TEST(OrderText, EveryTickedPriceMatchesTheTicket)
{
    // A sweep of prices on fine and coarse ticks: each body carries the ticket's own digits.
    const double ticks[] = {1e-10, 1e-9, 1e-8, 0.00001, 0.001, 0.1, 0.5};
    for (const double tick : ticks) {
        const Instrument inst = instrumentWith(tick);
        for (int n = 1; n < 400; n += 37) {
            for (const double scale : {1.0, 7.0, 1000.0, 123457.0}) {
                const double price = roundToTick(tick * n * scale + tick * 0.4, tick);
                const std::string shown = withoutTrailingZeros(Fmt::orderPrice(price, inst));
                for (const Sent &sent : priceTexts(price, price, price))
                    EXPECT_EQ(sent.text, shown) << sent.where << " price " << price << " tick " << tick;
            }
        }
    }
}

TEST(OrderText, QuantitiesGoOutAsTheTicketShowsThem)
{
    struct Case {
        double step;
        double qty;
        const char *want;
    };
    const Case cases[] = {
        {0.001, 0.015, "0.015"},
        {0.1, 0.30000000000000004, "0.3"},
        {1, 2500000, "2500000"},
        {0.000000001, 0.000000123, "0.000000123"},
        {0.0001, 12.3457, "12.3457"},
    };
    for (const Case &c : cases) {
        const double qty = roundToStep(c.qty, c.step);
        ASSERT_EQ(withoutTrailingZeros(Fmt::orderQty(qty, instrumentWith(0.1, c.step))), c.want) << c.qty;
        for (const Sent &sent : quantityTexts(qty))
            EXPECT_EQ(sent.text, c.want) << sent.where << " qty " << c.qty;
    }
}
