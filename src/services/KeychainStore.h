#pragma once
// API credentials per venue in the system keyring, with a cache so that the desk's frequent
// questions (hasKeys on every status rebuild) never wait on the keyring.

#include "models/Enums.h"
#include "models/Records.h"
#include "platform/ExchangeError.h"
#include "platform/SecretStore.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <map>
#include <optional>

namespace vellandor {

// A failure of the keyring as the store met it. It is the store's ExchangeError (kind api, with
// the store's fixed English text) and also says which step failed, for which venue, why and with
// which code of the keyring, so the desk can word it in the trader's language.
class KeyringFailure : public ExchangeError {
public:
    enum class Step { unavailable, read, save, remove };

    KeyringFailure(Step step, ExchangeID venue, const SecretStoreError &cause, const QString &text)
        : ExchangeError(ExchangeError::api(text)), m_step(step), m_venue(venue), m_cause(cause.kind()),
          m_status(cause.status())
    {
    }

    Step step() const { return m_step; }
    ExchangeID venue() const { return m_venue; }
    SecretStoreError::Kind cause() const { return m_cause; }
    int status() const { return m_status; } // the keyring's own code

private:
    Step m_step;
    ExchangeID m_venue;
    SecretStoreError::Kind m_cause;
    int m_status;
};

// One keyring item per venue: service "com.brinmoral.credentials", account = the venue's raw
// value, data = the Credentials JSON. `load` and `hasKeys` answer from the cache, which
// `refresh()` fills at start, every save or delete refreshes, and `loadFresh` re-reads for one
// venue (the desk does so before every live connection and whenever it rechecks its keys flag:
// a keyring still locked at the first read must not keep the desk out of live trading until a
// restart). A read that fails leaves that venue unread, never "without keys". Failures are
// KeyringFailure (an ExchangeError of kind api) with texts that never carry a key, a secret or a
// passphrase.
class KeychainStore : public QObject {
    Q_OBJECT
public:
    static inline const QString service = QStringLiteral("com.brinmoral.credentials");

    explicit KeychainStore(SecretStorePtr store = std::make_shared<KeyringSecretStore>(), QObject *parent = nullptr);

    // Re-reads every venue's item into the cache. Throws ExchangeError when no keyring is
    // available (then every venue reads as without keys).
    QCoro::Task<void> refresh();
    // Reads the venue's item afresh, caches it and returns it (absent: no item, or one that does
    // not decode). Throws ExchangeError when no keyring is available, or when the item cannot be
    // read right now (a locked collection, a refused prompt): the venue is then left unread
    // (hasKeys false, readFailure set) and the next read tries again.
    QCoro::Task<std::optional<Credentials>> loadFresh(ExchangeID exchange);

    // The venue's cached credentials, or absent (no item, or an item that does not decode).
    // Throws ExchangeError naming the cause when the keyring is unavailable.
    std::optional<Credentials> load(ExchangeID exchange) const;
    // Cached credentials usable for live trading: key and secret non-empty and, on venues that
    // need one, a non-empty passphrase. Never throws; false when the keyring is unavailable.
    bool hasKeys(ExchangeID exchange) const;
    static bool usable(ExchangeID exchange, const Credentials &credentials);

    // Replaces the venue's item in one step; a failed save keeps the previous credentials. The
    // cache is re-read whatever the outcome. Throws ExchangeError.
    QCoro::Task<void> save(ExchangeID exchange, Credentials credentials);
    // Removes the venue's item (no item is fine). Throws ExchangeError.
    QCoro::Task<void> remove(ExchangeID exchange);

    // Whether a refresh has completed (successfully or not).
    bool isLoaded() const { return m_loaded; }
    // The cause when the last keyring access found no keyring.
    std::optional<QString> unavailableReason() const { return m_unavailable; }
    // Why the keyring could not be asked about the venue's keys: no keyring at all, or the last
    // read of its item failed. Absent when the last read answered (keys or none).
    std::optional<QString> readFailure(ExchangeID exchange) const;

Q_SIGNALS:
    // The cache changed: keys appeared, changed or went away, or the keyring's availability did.
    void changed();

private:
    struct Entry {
        std::optional<Credentials> credentials;
        bool operator==(const Entry &) const = default;
    };
    void storeEntry(ExchangeID exchange, std::optional<Credentials> credentials);
    void forgetEntry(ExchangeID exchange, const SecretStoreError &error);
    void setUnavailable(std::optional<QString> reason);
    // After a write or a delete: caches what the keyring now holds for `exchange`, whatever the
    // outcome of the write. When the item cannot be read back but the write went through,
    // `written` is cached (nothing, after a delete).
    QCoro::Task<void> rereadAfterChange(ExchangeID exchange, bool changeFailed, std::optional<Credentials> written);

    SecretStorePtr m_store;
    std::map<ExchangeID, Entry> m_cache;
    std::optional<QString> m_unavailable;
    std::map<ExchangeID, QString> m_readFailures;
    bool m_loaded = false;
};

} // namespace vellandor
