// What the four runtime adapters (Binance, OKX, Bitget, BingX) let out of a signed request that
// the venue refuses. A venue may echo the signed text, headers included, in its refusal; the
// desk shows that text, so the key, secret, passphrase and signature must be gone from it.

#include "exchanges/ExchangeFactory.h"
#include "fakes/FakeHttpServer.h"
#include "platform/ExchangeError.h"
#include "services/VenueEndpoints.h"
#include "TestSupport.h"

#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace vellandor;
using namespace vellandor::test;

namespace {

const QString kKey = QStringLiteral("KEY7f3a9cE1");
const QString kSecret = QStringLiteral("SECRETb41d77");
// Characters that percent-encoding changes, so an encoded echo differs from the plain text.
const QString kPassphrase = QStringLiteral("Pa ss/w+rd=9");

struct Probe {
    ExchangeID venue;
    QByteArray method;
    QString path; // the first signed request of a keyed connect
};

const Probe kProbes[] = {
    {ExchangeID::binance, "GET", QStringLiteral("/fapi/v2/account")},
    {ExchangeID::okx, "GET", QStringLiteral("/api/v5/account/balance")},
    {ExchangeID::bitget, "GET", QStringLiteral("/api/v2/mix/account/accounts")},
    {ExchangeID::bingx, "GET", QStringLiteral("/openApi/swap/v2/user/balance")},
};

// The signature as the request carried it: in the query or in a header.
QString signatureOf(const RecordedRequest &request)
{
    if (const QString q = request.queryValue(QStringLiteral("signature")); !q.isEmpty())
        return q;
    for (const char *name : {"OK-ACCESS-SIGN", "ACCESS-SIGN"})
        if (request.hasHeader(name))
            return QString::fromUtf8(request.header(name));
    return {};
}

// The encoded forms a venue's echo of the request may use: percent-encoded (upper- and
// lowercase hex), form-encoded (a space as "+"), and Base64's URL-safe alphabet.
QStringList encodedForms(const QString &value)
{
    const QString percent = QString::fromLatin1(QUrl::toPercentEncoding(value));
    QString lower = percent;
    for (qsizetype i = 0; i + 2 < lower.size(); ++i)
        if (lower[i] == QLatin1Char('%')) {
            lower[i + 1] = lower[i + 1].toLower();
            lower[i + 2] = lower[i + 2].toLower();
        }
    QString form = percent;
    form.replace(QStringLiteral("%20"), QStringLiteral("+"));
    QString urlSafe = value;
    urlSafe.replace(QLatin1Char('+'), QLatin1Char('-')).replace(QLatin1Char('/'), QLatin1Char('_'));
    QString unpadded = urlSafe;
    while (unpadded.endsWith(QLatin1Char('=')))
        unpadded.chop(1);
    return {percent, lower, form, urlSafe, unpadded};
}

// A refusal whose message repeats everything the request carried, plainly and encoded (a venue
// that echoes the signed text does no less).
FakeReply echoRefusal(const RecordedRequest &request, int status)
{
    std::string echo = "Signature for this request is not valid. origin_string[" + request.rawQuery.toStdString();
    for (const auto &[name, value] : request.headers)
        echo += " " + name.toStdString() + "=" + value.toStdString();
    echo += " " + request.body.toStdString() + "]";
    // The same request as an encoded query: every header value and query value in every form.
    echo += " encoded[" + QUrl::toPercentEncoding(QString::fromUtf8(request.rawQuery)).toStdString();
    for (const auto &[name, value] : request.headers)
        for (const QString &form : encodedForms(QString::fromUtf8(value)))
            echo += "&" + name.toStdString() + "=" + form.toStdString();
    for (const auto &[k, v] : request.query().queryItems(QUrl::FullyDecoded))
        for (const QString &form : encodedForms(v))
            echo += "&" + k.toStdString() + "=" + form.toStdString();
    echo += "]";
    const nlohmann::json body = {{"code", -1022}, {"msg", echo}};
    return FakeReply::json(QByteArray::fromStdString(body.dump()), status);
}

} // namespace

TEST(VenueSecrets, RefusalsThatEchoTheSignedRequestShowNoSecret)
{
    // 200 with a refusal code is read by the adapter; 401 by the runtime's status check.
    for (const Probe &probe : kProbes) {
        for (const int status : {200, 401}) {
            SCOPED_TRACE(rawValue(probe.venue).toStdString() + " status " + std::to_string(status));
            FakeHttpServer server;
            server.setHandler(probe.method, probe.path,
                              [status](const RecordedRequest &r) { return echoRefusal(r, status); });
            // OKX signs nothing before it knows the contract size and lot its orders are counted in.
            if (probe.venue == ExchangeID::okx)
                server.setReply("GET", "/api/v5/public/instruments",
                                FakeReply::json(R"({"code":"0","msg":"","data":[{"instId":"BTC-USDT-SWAP","ctVal":"0.01","lotSz":"1"}]})"));
            auto adapter = ExchangeFactory::liveAdapter(probe.venue,
                                                        VenueEndpoints::loopback(probe.venue, server.port(), 9));
            QString text;
            try {
                await(adapter->connect(QStringLiteral("BTCUSDT"), Credentials{kKey, kSecret, kPassphrase, false}));
                ADD_FAILURE() << "the refused connect succeeded";
            } catch (const ExchangeError &e) {
                text = e.description() + QLatin1Char('|') + QString::fromUtf8(e.what());
            }
            const auto signed_ = server.requests(probe.path);
            ASSERT_EQ(signed_.size(), 1);
            const QString signature = signatureOf(signed_.front());
            ASSERT_FALSE(signature.isEmpty());
            // The venue's own words still reach the trader.
            EXPECT_TRUE(text.contains(QStringLiteral("Signature for this request is not valid"))) << text.toStdString();
            for (const QString &secret : {kKey, kSecret, kPassphrase, signature}) {
                EXPECT_FALSE(text.contains(secret)) << "shows " << secret.toStdString();
                for (const QString &form : encodedForms(secret))
                    EXPECT_FALSE(text.contains(form)) << "shows " << form.toStdString() << "\n" << text.toStdString();
            }
            adapter.reset();
            drainEvents();
        }
    }
}
