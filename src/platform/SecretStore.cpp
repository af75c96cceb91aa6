#include "platform/SecretStore.h"

#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <qt6keychain/keychain.h>

namespace vellandor {

namespace {
int defaultStatus(SecretStoreError::Kind kind)
{
    switch (kind) {
    case SecretStoreError::Kind::noKeyring: return QKeychain::NoBackendAvailable;
    case SecretStoreError::Kind::accessDenied: return QKeychain::AccessDenied;
    case SecretStoreError::Kind::failed: break;
    }
    return QKeychain::OtherError;
}
} // namespace

SecretStoreError::SecretStoreError(Kind kind, QString message, std::optional<int> status)
    : m_kind(kind), m_message(std::move(message)), m_status(status.value_or(defaultStatus(kind))),
      m_what(m_message.toStdString())
{
}

SecretStoreError SecretStoreError::noKeyring()
{
    return {Kind::noKeyring,
            QStringLiteral("No system keyring is available: no Secret Service (such as gnome-keyring) is "
                           "running on the session bus, so API keys can be neither read nor stored.")};
}

// ---- QtKeychain ------------------------------------------------------------------------------

namespace {

const QString secretServiceName = QStringLiteral("org.freedesktop.secrets");

struct DeleteLater {
    void operator()(QObject *o) const { o->deleteLater(); }
};
template <typename J> using JobPtr = std::unique_ptr<J, DeleteLater>;

template <typename J> JobPtr<J> makeJob(const QString &service, const QString &account)
{
    JobPtr<J> job(new J(service));
    job->setAutoDelete(false);
    // Never let QtKeychain write the secret to a plain settings file when no keyring answers.
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

// Starts the job and waits for its end. A job can finish inside start() (no backend at all),
// so the result is caught by a connection made before starting.
QCoro::Task<void> run(QKeychain::Job *job)
{
    auto done = std::make_shared<bool>(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [done] { *done = true; });
    job->start();
    if (!*done)
        co_await qCoro(job, &QKeychain::Job::finished);
}

// Translates a failed job into the store's error. The keyring's own texts describe the bus or
// the collection, never the item's data.
SecretStoreError failure(const QKeychain::Job &job, const QString &action)
{
    switch (job.error()) {
    case QKeychain::NoBackendAvailable:
        return SecretStoreError::noKeyring();
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return {SecretStoreError::Kind::accessDenied,
                QStringLiteral("The system keyring refused access while %1 (it may be locked).").arg(action),
                int(job.error())};
    default:
        break;
    }
    // libsecret reports a missing Secret Service as a generic error: ask the bus.
    if (!KeyringSecretStore::secretServiceReachable())
        return SecretStoreError::noKeyring();
    QString detail = job.errorString().trimmed();
    if (detail.isEmpty())
        detail = QStringLiteral("unknown error");
    return {SecretStoreError::Kind::failed,
            QStringLiteral("The system keyring failed while %1: %2").arg(action, detail), int(job.error())};
}

} // namespace

bool KeyringSecretStore::secretServiceReachable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusConnectionInterface *iface = bus.interface();
    if (!iface)
        return false;
    const QDBusReply<bool> registered = iface->isServiceRegistered(secretServiceName);
    if (registered.isValid() && registered.value())
        return true;
    const QDBusReply<QStringList> activatable = iface->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(secretServiceName);
}

QCoro::Task<std::optional<QByteArray>> KeyringSecretStore::read(QString service, QString account)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, account);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw failure(*job, QStringLiteral("reading an item"));
    co_return job->binaryData();
}

QCoro::Task<void> KeyringSecretStore::write(QString service, QString account, QByteArray data)
{
    // The Secret Service stores with "replace": the old item stays until the new one is in.
    auto job = makeJob<QKeychain::WritePasswordJob>(service, account);
    job->setBinaryData(data);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError)
        throw failure(*job, QStringLiteral("saving an item"));
}

QCoro::Task<void> KeyringSecretStore::remove(QString service, QString account)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, account);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw failure(*job, QStringLiteral("deleting an item"));
}

// ---- memory ----------------------------------------------------------------------------------

QCoro::Task<std::optional<QByteArray>> MemorySecretStore::read(QString service, QString account)
{
    if (m_unavailable)
        throw SecretStoreError::noKeyring();
    if (m_readFailure)
        throw *m_readFailure;
    co_return item(service, account);
}

QCoro::Task<void> MemorySecretStore::write(QString service, QString account, QByteArray data)
{
    if (m_unavailable)
        throw SecretStoreError::noKeyring();
    if (m_writeFailure)
        throw *m_writeFailure;
    ++m_writes;
    m_items[{service, account}] = std::move(data);
    co_return;
}

QCoro::Task<void> MemorySecretStore::remove(QString service, QString account)
{
    if (m_unavailable)
        throw SecretStoreError::noKeyring();
    m_items.erase({service, account});
    co_return;
}

std::optional<QByteArray> MemorySecretStore::item(const QString &service, const QString &account) const
{
    auto it = m_items.find({service, account});
    if (it == m_items.end())
        return std::nullopt;
    return it->second;
}

} // namespace vellandor
