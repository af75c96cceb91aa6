#include "LoopbackDesk.h"

#include "exchanges/ExchangeFactory.h"
#include "platform/SecretStore.h"
#include "services/CandleBook.h"
#include "services/InstrumentDirectory.h"
#include "services/KeychainStore.h"
#include "services/TickerBook.h"

#include <QFile>

namespace vellandor::soak {

BrinmoralAppServices loopbackServices(const VenueEndpoints &bybit, const QString &settingsDir)
{
    // Every venue points at the loopback server: only Bybit answers there, the others fail
    // quickly with a refused or unreadable reply, as an unreachable venue would.
    auto hosts = [bybit](ExchangeID venue) {
        VenueEndpoints e = bybit;
        e.venue = venue;
        return e;
    };
    BrinmoralAppServices s;
    s.model.adapterFactory = [hosts](ExchangeID venue) { return ExchangeFactory::liveAdapter(venue, hosts(venue)); };
    s.model.fetchInstruments = [hosts](ExchangeID venue) { return InstrumentDirectory::fetch(venue, hosts(venue)); };
    s.model.fetchWatchQuotes = [hosts](ExchangeID venue, QStringList symbols, CancelTokenPtr cancel) {
        return TickerBook::fetch(venue, std::move(symbols), hosts(venue), std::move(cancel));
    };
    s.model.fetchCandles = [hosts](ExchangeID venue, QString symbol, ChartInterval interval, int limit,
                                   CancelTokenPtr cancel) {
        return CandleBook::fetch(venue, std::move(symbol), interval, limit, hosts(venue), std::move(cancel));
    };
    s.depthBook = [hosts](ExchangeID venue, QString symbol, CancelTokenPtr cancel) {
        return TickerBook::fetchBook(venue, std::move(symbol), hosts(venue), std::move(cancel));
    };
    s.keychain = std::make_shared<KeychainStore>(std::make_shared<MemorySecretStore>());
    s.settings = std::make_shared<SettingsStore>(settingsDir + QStringLiteral("/settings.ini"));
    return s;
}

long residentKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Read in one go: QFile on /proc reports size 0, so no line API that relies on the size.
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf(field);
    if (at < 0)
        return 0;
    const qsizetype end = text.indexOf('\n', at);
    return text.mid(at + qsizetype(qstrlen(field)), end - at - qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLong();
}

} // namespace vellandor::soak
