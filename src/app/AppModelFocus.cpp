// Focusing the desk on a symbol named elsewhere (a watchlist row, a secondary book window): only
// the very contract the venue lists, never a stand-in from the list.

#include "app/AppModel.h"

namespace vellandor {

std::optional<Instrument> AppModel::listedInstrument(const QString &symbol) const
{
    const std::vector<Instrument> &list = m_instruments.empty() ? Instrument::catalog() : m_instruments;
    for (const Instrument &i : list)
        if (i.symbol == symbol)
            return i;
    return std::nullopt;
}

bool AppModel::focusSymbol(const QString &symbol)
{
    const std::optional<Instrument> listed = listedInstrument(symbol);
    if (!listed) {
        setLastError(t(QStringLiteral("error.notListed"), {symbol, displayName(m_exchange)}));
        return false;
    }
    changeSymbol(*listed);
    return true;
}

} // namespace vellandor
