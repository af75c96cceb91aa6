// The credential store on the real QtKeychain backend when no Secret Service exists: every call
// fails naming the cause, and nothing is written anywhere else.

#include "platform/ExchangeError.h"
#include "platform/SecretStore.h"
#include "services/KeychainStore.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellandor;
using vellandor::test::await;

namespace {

QString errorOf(QCoro::Task<void> &&task)
{
    try {
        await(std::move(task));
    } catch (const ExchangeError &e) {
        return e.description();
    }
    return QStringLiteral("<no error>");
}

QStringList filesUnder(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

} // namespace

TEST(KeyringAbsent, EveryCallFailsNamingTheMissingKeyring)
{
    // A session bus that does not exist: set before anything in this process touches D-Bus.
    QTemporaryDir runtime;
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + runtime.filePath(QStringLiteral("no-bus")).toUtf8());
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QStringList before = filesUnder(config);

    KeychainStore store;
    const QString refreshText = errorOf(store.refresh());
    EXPECT_TRUE(refreshText.contains(QStringLiteral("No system keyring"))) << refreshText.toStdString();
    EXPECT_FALSE(store.hasKeys(ExchangeID::binance));
    EXPECT_THROW((void)store.load(ExchangeID::binance), ExchangeError);

    Credentials c;
    c.apiKey = QStringLiteral("absent-key");
    c.apiSecret = QStringLiteral("absent-secret-value");
    const QString saveText = errorOf(store.save(ExchangeID::binance, c));
    EXPECT_TRUE(saveText.contains(QStringLiteral("No system keyring"))) << saveText.toStdString();
    EXPECT_FALSE(saveText.contains(c.apiSecret));
    const QString removeText = errorOf(store.remove(ExchangeID::binance));
    EXPECT_TRUE(removeText.contains(QStringLiteral("No system keyring"))) << removeText.toStdString();

    // No plain-text fallback file appeared.
    EXPECT_EQ(filesUnder(config), before);
}
