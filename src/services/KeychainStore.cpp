#include "services/KeychainStore.h"
#include "platform/ExchangeError.h"

#include <QPointer>

namespace vellandor {

namespace {

KeyringFailure unavailable(ExchangeID venue, const SecretStoreError &e)
{
    return {KeyringFailure::Step::unavailable, venue, e, e.message()};
}

// What a failed read leaves in the cache: an unreadable item counts as no keys.
std::optional<Credentials> decode(const std::optional<QByteArray> &data)
{
    if (!data)
        return std::nullopt;
    return Credentials::fromJson(*data);
}

} // namespace

KeychainStore::KeychainStore(SecretStorePtr store, QObject *parent) : QObject(parent), m_store(std::move(store)) {}

static QString readFailureText(const SecretStoreError &e)
{
    // The keyring's own text names the bus or the collection, never the item's data.
    return QStringLiteral("The system keyring could not be read (%1): %2").arg(e.status()).arg(e.message());
}

void KeychainStore::forgetEntry(ExchangeID exchange, const SecretStoreError &error)
{
    const QString text = readFailureText(error);
    const bool had = m_cache.erase(exchange) > 0;
    const auto it = m_readFailures.find(exchange);
    if (!had && it != m_readFailures.end() && it->second == text)
        return;
    m_readFailures[exchange] = text;
    emit changed();
}

std::optional<QString> KeychainStore::readFailure(ExchangeID exchange) const
{
    if (m_unavailable)
        return m_unavailable;
    const auto it = m_readFailures.find(exchange);
    if (it == m_readFailures.end())
        return std::nullopt;
    return it->second;
}

void KeychainStore::storeEntry(ExchangeID exchange, std::optional<Credentials> credentials)
{
    const bool hadFailure = m_readFailures.erase(exchange) > 0;
    Entry entry{std::move(credentials)};
    auto it = m_cache.find(exchange);
    if (it != m_cache.end() && it->second == entry) {
        if (hadFailure)
            emit changed();
        return;
    }
    m_cache[exchange] = std::move(entry);
    emit changed();
}

void KeychainStore::setUnavailable(std::optional<QString> reason)
{
    if (m_unavailable == reason)
        return;
    m_unavailable = std::move(reason);
    if (m_unavailable)
        m_cache.clear();
    emit changed();
}

QCoro::Task<void> KeychainStore::refresh()
{
    QPointer<KeychainStore> self(this);
    SecretStorePtr store = m_store;
    std::map<ExchangeID, std::optional<Credentials>> read;
    std::map<ExchangeID, SecretStoreError> failed;
    std::optional<SecretStoreError> noKeyring;
    for (ExchangeID exchange : allCases<ExchangeID>()) {
        try {
            read[exchange] = decode(co_await store->read(service, rawValue(exchange)));
        } catch (const SecretStoreError &e) {
            if (e.kind() == SecretStoreError::Kind::noKeyring) {
                noKeyring = e;
                break;
            }
            // A locked or failing item is left unread (no keys for now); the next read retries.
            failed.emplace(exchange, e);
        }
        if (!self)
            co_return;
    }
    if (!self)
        co_return;
    m_loaded = true;
    if (noKeyring) {
        setUnavailable(noKeyring->message());
        throw unavailable(ExchangeID::bybit, *noKeyring); // no venue in particular: none can be read
    }
    setUnavailable(std::nullopt);
    for (auto &[exchange, credentials] : read)
        storeEntry(exchange, std::move(credentials));
    for (const auto &[exchange, error] : failed)
        forgetEntry(exchange, error);
}

QCoro::Task<std::optional<Credentials>> KeychainStore::loadFresh(ExchangeID exchange)
{
    QPointer<KeychainStore> self(this);
    SecretStorePtr store = m_store;
    std::optional<QByteArray> data;
    try {
        data = co_await store->read(service, rawValue(exchange));
    } catch (const SecretStoreError &e) {
        if (self) {
            if (e.kind() == SecretStoreError::Kind::noKeyring)
                setUnavailable(e.message());
            else
                forgetEntry(exchange, e);
        }
        if (e.kind() == SecretStoreError::Kind::noKeyring)
            throw unavailable(exchange, e);
        throw KeyringFailure(KeyringFailure::Step::read, exchange, e, readFailureText(e));
    }
    std::optional<Credentials> credentials = decode(data);
    if (self) {
        setUnavailable(std::nullopt);
        storeEntry(exchange, credentials);
    }
    co_return credentials;
}

std::optional<Credentials> KeychainStore::load(ExchangeID exchange) const
{
    if (m_unavailable)
        throw KeyringFailure(KeyringFailure::Step::unavailable, exchange,
                             SecretStoreError(SecretStoreError::Kind::noKeyring, *m_unavailable), *m_unavailable);
    auto it = m_cache.find(exchange);
    if (it == m_cache.end())
        return std::nullopt;
    return it->second.credentials;
}

bool KeychainStore::usable(ExchangeID exchange, const Credentials &c)
{
    if (c.apiKey.isEmpty() || c.apiSecret.isEmpty())
        return false;
    if (needsPassphrase(exchange))
        return c.passphrase.has_value() && !c.passphrase->isEmpty();
    return true;
}

bool KeychainStore::hasKeys(ExchangeID exchange) const
{
    if (m_unavailable)
        return false;
    auto it = m_cache.find(exchange);
    return it != m_cache.end() && it->second.credentials && usable(exchange, *it->second.credentials);
}

QCoro::Task<void> KeychainStore::rereadAfterChange(ExchangeID exchange, bool changeFailed,
                                                  std::optional<Credentials> written)
{
    QPointer<KeychainStore> self(this);
    SecretStorePtr store = m_store;
    try {
        auto data = co_await store->read(service, rawValue(exchange));
        if (!self)
            co_return;
        setUnavailable(std::nullopt);
        storeEntry(exchange, decode(data));
    } catch (const SecretStoreError &e) {
        if (!self)
            co_return;
        if (e.kind() == SecretStoreError::Kind::noKeyring)
            setUnavailable(e.message());
        else if (!changeFailed)
            storeEntry(exchange, std::move(written)); // changed, just not readable right now
    }
}

QCoro::Task<void> KeychainStore::save(ExchangeID exchange, Credentials credentials)
{
    QPointer<KeychainStore> self(this);
    SecretStorePtr store = m_store;
    const QString account = rawValue(exchange);
    std::optional<SecretStoreError> failure;
    try {
        co_await store->write(service, account, credentials.toJson());
    } catch (const SecretStoreError &e) {
        failure = e;
    }
    if (!self)
        co_return;
    co_await rereadAfterChange(exchange, failure.has_value(), std::move(credentials));
    if (!self)
        co_return;

    if (failure) {
        if (failure->kind() == SecretStoreError::Kind::noKeyring)
            throw unavailable(exchange, *failure);
        // The trader sees this on the key sheet, worded by the desk; the keys there stay as typed.
        throw KeyringFailure(KeyringFailure::Step::save, exchange, *failure,
                             QStringLiteral("System keyring save failed (%1).").arg(failure->status()));
    }
}

QCoro::Task<void> KeychainStore::remove(ExchangeID exchange)
{
    QPointer<KeychainStore> self(this);
    SecretStorePtr store = m_store;
    const QString account = rawValue(exchange);
    const QString venue = displayName(exchange);
    std::optional<SecretStoreError> failure;
    try {
        co_await store->remove(service, account);
    } catch (const SecretStoreError &e) {
        failure = e;
    }
    if (!self)
        co_return;
    co_await rereadAfterChange(exchange, failure.has_value(), std::nullopt);
    if (!self)
        co_return;
    if (failure) {
        if (failure->kind() == SecretStoreError::Kind::noKeyring)
            throw unavailable(exchange, *failure);
        throw KeyringFailure(KeyringFailure::Step::remove, exchange, *failure,
                             QStringLiteral("The %1 keys were not deleted. %2").arg(venue, failure->message()));
    }
}

} // namespace vellandor
