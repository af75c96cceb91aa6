#include "platform/ExchangeError.h"

namespace vellandor {

ExchangeError::ExchangeError(Kind kind, const QString &payload)
    : m_kind(kind), m_payload(payload), m_what(description().toStdString())
{
}

QString ExchangeError::description() const
{
    switch (m_kind) {
    case Kind::missingCredentials:
        return QStringLiteral("No API keys in the system keyring for this exchange. Open Keys to add them.");
    case Kind::decoding:
        return QStringLiteral("Unexpected payload from exchange.");
    default:
        return m_payload;
    }
}

} // namespace vellandor
