// The credential store against a real Secret Service (gnome-keyring), started by scripts/test
// inside its own D-Bus session with a fresh data folder.

#include "platform/ExchangeError.h"
#include "platform/SecretStore.h"
#include "services/KeychainStore.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>
#include <gtest/gtest.h>
#include <iostream>

using namespace vellandor;
using vellandor::test::await;

namespace {

// Why the test cannot run here, or empty when a keyring answers.
QString unavailableReason()
{
    if (qEnvironmentVariable("VELLANDOR_KEYRING_TEST") != QLatin1String("1"))
        return QStringLiteral("VELLANDOR_KEYRING_TEST is not 1 (scripts/test sets it after starting gnome-keyring)");
    if (!KeyringSecretStore::secretServiceReachable())
        return QStringLiteral("no Secret Service on the session bus: gnome-keyring-daemon could not be reached");
    return {};
}

#define REQUIRE_KEYRING()                                                                                  \
    do {                                                                                                   \
        const QString reason = unavailableReason();                                                        \
        if (!reason.isEmpty()) {                                                                           \
            std::cout << "Skipping the keyring test: " << reason.toStdString() << std::endl;               \
            GTEST_SKIP() << reason.toStdString();                                                          \
        }                                                                                                  \
    } while (0)

} // namespace

TEST(KeyringDaemon, SecretStoreRoundTripReplaceAndDelete)
{
    REQUIRE_KEYRING();
    KeyringSecretStore store;
    const QString service = QStringLiteral("com.brinmoral.credentials.test");
    const QString account = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QByteArray first("{\"a\":1,\"bytes\":\"\xc3\xa9\"}");
    const QByteArray second("second value\n with a newline");

    EXPECT_FALSE(await(store.read(service, account)));
    await(store.write(service, account, first));
    EXPECT_EQ(await(store.read(service, account)), first);
    await(store.write(service, account, second));
    EXPECT_EQ(await(store.read(service, account)), second);
    await(store.remove(service, account));
    EXPECT_FALSE(await(store.read(service, account)));
    await(store.remove(service, account)); // nothing left: still fine
}

TEST(KeyringDaemon, CredentialStoreOnTheRealKeyring)
{
    REQUIRE_KEYRING();
    KeychainStore store;
    await(store.refresh());
    EXPECT_FALSE(store.unavailableReason());

    Credentials c;
    c.apiKey = QStringLiteral("daemon-key-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    c.apiSecret = QStringLiteral("daemon-secret-%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    c.passphrase = QStringLiteral("daemon-pass");
    await(store.save(ExchangeID::okx, c));
    EXPECT_TRUE(store.hasKeys(ExchangeID::okx));

    Credentials replaced = c;
    replaced.passphrase.reset();
    replaced.testnet = true;
    await(store.save(ExchangeID::okx, replaced));
    EXPECT_FALSE(store.hasKeys(ExchangeID::okx)); // okx needs a passphrase

    // A fresh store (a new start of the desk) reads what the keyring holds.
    KeychainStore restarted;
    await(restarted.refresh());
    EXPECT_EQ(restarted.load(ExchangeID::okx), replaced);

    // The secret went to the keyring only: QtKeychain's plain-text fallback wrote nothing.
    QDirIterator it(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(f.readAll().contains(c.apiSecret.toUtf8())) << f.fileName().toStdString();
        }
    }

    await(restarted.remove(ExchangeID::okx));
    EXPECT_FALSE(restarted.load(ExchangeID::okx));
    await(store.refresh());
    EXPECT_FALSE(store.load(ExchangeID::okx));
}
