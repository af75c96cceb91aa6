#include "models/Records.h"
#include "platform/ExchangeError.h"
#include "platform/NumberText.h"

#include <nlohmann/json.hpp>
#include <algorithm>
#include <cmath>
#include <limits>

namespace vellandor {

// ---- venue facts ---------------------------------------------------------------------------

namespace {
struct VenueFacts {
    const char *name;
    bool passphrase;
    const char *web;
    const char *signup;
    const char *apiKeys;
};

const VenueFacts &facts(ExchangeID id)
{
    static const VenueFacts table[] = {
        {"Binance", false, "https://www.binance.com", "/en/register", "/en/my/settings/api-management"},
        {"OKX", true, "https://www.okx.com", "/account/register", "/account/my-api"},
        {"Bybit", false, "https://www.bybit.com", "/register", "/app/user/api-management"},
        {"Bitget", true, "https://www.bitget.com", "/register", "/account/newapi"},
        {"BingX", false, "https://bingx.com", "/en/register", "/en/account/api/"},
    };
    return table[static_cast<int>(id)];
}
} // namespace

QString displayName(ExchangeID id) { return QString::fromLatin1(facts(id).name); }
bool needsPassphrase(ExchangeID id) { return facts(id).passphrase; }
QString signupURL(ExchangeID id) { return QString::fromLatin1(facts(id).web) + QLatin1String(facts(id).signup); }
QString apiKeyURL(ExchangeID id) { return QString::fromLatin1(facts(id).web) + QLatin1String(facts(id).apiKeys); }

int seconds(ChartInterval interval)
{
    switch (interval) {
    case ChartInterval::m1: return 60;
    case ChartInterval::m5: return 300;
    case ChartInterval::m15: return 900;
    case ChartInterval::h1: return 3600;
    }
    return 60;
}

// ---- rounding ------------------------------------------------------------------------------

namespace {

// A decimal price or quantity that lies exactly halfway between two ticks (95250.15 on a 0.1
// tick) is seldom halfway in binary: its quotient comes out a hair below or above x.5. Within a
// few units in the last place of x.5 it counts as the tie it was typed as, so it goes away from
// zero like every other half.
double awayFromTie(double quotient)
{
    const double frac = std::abs(quotient - std::trunc(quotient));
    if (std::abs(frac - 0.5) <= 8 * std::numeric_limits<double>::epsilon() * std::max(1.0, std::abs(quotient)))
        return std::trunc(quotient) + std::copysign(0.5, quotient);
    return quotient;
}

} // namespace

double roundToTick(double price, double tick)
{
    if (!std::isfinite(price) || !(tick > 0))
        return price;
    return std::round(awayFromTie(price / tick)) * tick;
}

double priceSlack(double price)
{
    return std::max(1e-12, std::abs(price) * 1e-10);
}

double roundToStep(double qty, double step)
{
    const double s = std::max(step, 1e-12);
    if (!std::isfinite(qty))
        return s;
    const double r = std::round(awayFromTie(qty / s)) * s;
    if (!std::isfinite(r) || r < s)
        return s;
    return r;
}

int stepDecimals(double step)
{
    if (!(step > 0 && step < 0.999999999999))
        return 0;
    int n = 0;
    double s = step;
    while (s < 0.999999999999 && n < 12) {
        s *= 10.0;
        ++n;
    }
    return n;
}

int exactDecimals(double step)
{
    if (!usableIncrement(step))
        return 0;
    double scaled = step;
    // A step below 1e-9 is itself within the tolerance of 0: only a whole number of at least
    // one counts, or a tick of 1e-9 would need no decimals at all.
    for (int n = 0; n < 12; ++n, scaled *= 10.0)
        if (std::round(scaled) >= 1 && std::abs(scaled - std::round(scaled)) <= 1e-9 * std::max(1.0, scaled))
            return n;
    return 12;
}

bool usableIncrement(double step)
{
    return std::isfinite(step) && step > 0;
}

// ---- instruments ---------------------------------------------------------------------------

const std::vector<Instrument> &Instrument::catalog()
{
    static const std::vector<Instrument> list = {
        {QStringLiteral("BTCUSDT"), 0.1, 0.001, 3, 1, 0.01, 95250},
        {QStringLiteral("ETHUSDT"), 0.01, 0.01, 2, 2, 0.1, 3180},
        {QStringLiteral("SOLUSDT"), 0.01, 0.1, 1, 2, 1.0, 178.5},
    };
    return list;
}

Instrument Instrument::named(const QString &symbol, const std::vector<Instrument> &list)
{
    for (const auto &i : list)
        if (i.symbol == symbol)
            return i;
    for (const auto &i : catalog())
        if (i.symbol == symbol)
            return i;
    if (!list.empty())
        return list.front();
    return catalog().front();
}

std::vector<double> Instrument::sizePresetValues(int count) const
{
    std::vector<double> out;
    if (count <= 0)
        return out;
    static const double multipliers[] = {1, 2, 5, 10, 20};
    const double step = std::max(qtyStep, 1e-12);
    const double base = std::max(defaultQty, step);
    out.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const double value = multipliers[std::min(i, 4)] * base;
        double rounded = std::round(value / step) * step;
        if (!std::isfinite(value) || !std::isfinite(rounded) || rounded < step)
            rounded = step;
        out.push_back(rounded);
    }
    return out;
}

// ---- orders --------------------------------------------------------------------------------

QString newClientOrderId(RandomSource &random)
{
    return QStringLiteral("VD") + random.token(22);
}

QString newClientOrderId()
{
    static RandomSource source;
    return newClientOrderId(source);
}

Order Order::accepted(const OrderRequest &request, QString id, QString clientId, Date createdAt)
{
    Order o;
    o.id = std::move(id);
    o.clientId = std::move(clientId);
    o.symbol = request.symbol;
    o.side = request.side;
    o.type = request.type;
    o.qty = request.qty;
    o.filledQty = 0;
    o.price = request.price.value_or(0);
    o.status = OrderStatus::new_;
    o.reduceOnly = request.reduceOnly;
    o.takeProfit = request.takeProfit;
    o.stopLoss = request.stopLoss;
    o.createdAt = createdAt;
    return o;
}

// ---- book and ticker -----------------------------------------------------------------------

QString BookLevel::id() const { return shortestText(price); }

double OrderBook::mid() const
{
    if (bids.empty() || asks.empty())
        return 0;
    const double b = bids.front().price, a = asks.front().price;
    if (!(b > 0) || !(a > 0))
        return 0;
    // Halved first when the sum would overflow: two quotes near the largest double still have a
    // finite mid.
    const double sum = b + a;
    return std::isfinite(sum) ? sum / 2.0 : b / 2.0 + a / 2.0;
}

double OrderBook::spread() const
{
    // Only a two-sided book has a spread; a lone side must not read as a price gap.
    if (bids.empty() || asks.empty())
        return 0;
    const double s = asks.front().price - bids.front().price;
    if (!(s >= 0) || !std::isfinite(s))
        return 0;
    return s;
}

Ticker Ticker::idle(Date now)
{
    Ticker t;
    t.funding = 0.0001;
    t.nextFunding = now + 8 * 3600;
    return t;
}

// ---- credentials ---------------------------------------------------------------------------

QByteArray Credentials::toJson() const
{
    nlohmann::json j;
    j["apiKey"] = apiKey.toStdString();
    j["apiSecret"] = apiSecret.toStdString();
    if (passphrase)
        j["passphrase"] = passphrase->toStdString();
    j["testnet"] = testnet;
    return QByteArray::fromStdString(j.dump());
}

std::optional<Credentials> Credentials::fromJson(const QByteArray &json)
{
    const auto j = nlohmann::json::parse(json.toStdString(), nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    auto key = j.find("apiKey");
    auto secret = j.find("apiSecret");
    auto testnet = j.find("testnet");
    if (key == j.end() || !key->is_string() || secret == j.end() || !secret->is_string() || testnet == j.end()
        || !testnet->is_boolean())
        return std::nullopt;
    Credentials c;
    c.apiKey = QString::fromStdString(key->get<std::string>());
    c.apiSecret = QString::fromStdString(secret->get<std::string>());
    c.testnet = testnet->get<bool>();
    auto pass = j.find("passphrase");
    if (pass != j.end() && !pass->is_null()) {
        if (!pass->is_string())
            return std::nullopt;
        c.passphrase = QString::fromStdString(pass->get<std::string>());
    }
    return c;
}

} // namespace vellandor
