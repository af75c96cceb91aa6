// Focusing the desk on a symbol named elsewhere (a watchlist row, a secondary book window): only
// the very contract the venue lists, never a stand-in from the list.

#include "app/AppModel.h"

namespace vellandor {

std::optional<Instrument> AppModel::listedInstrument(const QString &symbol) const
{
    // After a venue change the list on hand is the old venue's until the new one arrives: a
    // contract is looked up in the current venue's own list (or its cached one), never another's.
    const std::vector<Instrument> *own = nullptr;
    if (!m_instrumentsVenue || *m_instrumentsVenue == m_exchange)
        own = m_instruments.empty() ? &Instrument::catalog() : &m_instruments;
    else if (const auto it = m_instrumentCache.find(m_exchange); it != m_instrumentCache.end() && !it->second.empty())
        own = &it->second;
    if (!own)
        return std::nullopt;
    const std::vector<Instrument> &list = *own;
    for (const Instrument &i : list)
        if (i.symbol == symbol)
            return i;
    return std::nullopt;
}

QString AppModel::unlistedText(const QString &symbol) const
{
    // Only a list the venue itself sent can say a contract is missing; the built-in catalog used
    // while none came (or after the venue failed to send one) cannot.
    return t(instrumentListRead() ? QStringLiteral("error.notListed") : QStringLiteral("error.listUnread"),
             {symbol, displayName(m_exchange)});
}

bool AppModel::instrumentListRead() const
{
    const auto it = m_instrumentCache.find(m_exchange);
    return it != m_instrumentCache.end() && !it->second.empty();
}

bool AppModel::focusSymbol(const QString &symbol)
{
    const std::optional<Instrument> listed = listedInstrument(symbol);
    if (!listed) {
        setLastError(unlistedText(symbol));
        return false;
    }
    changeSymbol(*listed);
    return true;
}

} // namespace vellandor
