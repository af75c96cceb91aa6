#pragma once
// A small asynchronous store of secrets keyed by (service, account): the system keyring through
// QtKeychain (Secret Service), or memory for tests.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace vellandor {

// A failure of the secret store. Its text never carries the stored data.
class SecretStoreError : public std::exception {
public:
    enum class Kind {
        noKeyring,    // no Secret Service provider is reachable on this machine
        accessDenied, // the keyring is locked or the user refused access
        failed,       // anything else the keyring reported
    };
    // `status`: the keyring's own error code (QtKeychain's error number); without one, the code
    // that QtKeychain gives for such a failure.
    SecretStoreError(Kind kind, QString message, std::optional<int> status = std::nullopt);
    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }
    int status() const { return m_status; }
    const char *what() const noexcept override { return m_what.c_str(); }

    static SecretStoreError noKeyring();

private:
    Kind m_kind;
    QString m_message;
    int m_status;
    std::string m_what;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The item's data, or absent when there is no item. Throws SecretStoreError.
    virtual QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) = 0;
    // Creates or replaces the item in one step: when it fails the previous data stays.
    virtual QCoro::Task<void> write(QString service, QString account, QByteArray data) = 0;
    // Removes the item; succeeds as well when there is none.
    virtual QCoro::Task<void> remove(QString service, QString account) = 0;
};

using SecretStorePtr = std::shared_ptr<SecretStore>;

// The system keyring through QtKeychain (Secret Service on Linux). It never falls back to a
// plain-text file: without a keyring every call fails with SecretStoreError::Kind::noKeyring.
class KeyringSecretStore : public SecretStore {
public:
    QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) override;
    QCoro::Task<void> write(QString service, QString account, QByteArray data) override;
    QCoro::Task<void> remove(QString service, QString account) override;

    // Whether a Secret Service provider is registered or activatable on the session bus.
    static bool secretServiceReachable();
};

// Items in memory, with failures on demand for tests.
class MemorySecretStore : public SecretStore {
public:
    QCoro::Task<std::optional<QByteArray>> read(QString service, QString account) override;
    QCoro::Task<void> write(QString service, QString account, QByteArray data) override;
    QCoro::Task<void> remove(QString service, QString account) override;

    // Every call fails as if no keyring were installed.
    void setUnavailable(bool unavailable) { m_unavailable = unavailable; }
    // Writes fail with this error (reads and removes still work) until cleared.
    void setWriteFailure(std::optional<SecretStoreError> error) { m_writeFailure = std::move(error); }
    // Reads fail with this error until cleared.
    void setReadFailure(std::optional<SecretStoreError> error) { m_readFailure = std::move(error); }

    std::optional<QByteArray> item(const QString &service, const QString &account) const;
    std::size_t itemCount() const { return m_items.size(); }
    int writeCount() const { return m_writes; }

private:
    std::map<std::pair<QString, QString>, QByteArray> m_items;
    bool m_unavailable = false;
    std::optional<SecretStoreError> m_writeFailure;
    std::optional<SecretStoreError> m_readFailure;
    int m_writes = 0;
};

} // namespace vellandor
