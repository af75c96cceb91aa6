#include "services/KeychainStore.h"
#include "platform/ExchangeError.h"
#include "services/RiskGuard.h"
#include "TestSupport.h"

#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vellandor;
using vellandor::test::await;

namespace {

Credentials creds(const QString &key, const QString &secret, std::optional<QString> pass = std::nullopt,
                  bool testnet = false)
{
    Credentials c;
    c.apiKey = key;
    c.apiSecret = secret;
    c.passphrase = std::move(pass);
    c.testnet = testnet;
    return c;
}

struct Fixture {
    std::shared_ptr<MemorySecretStore> memory = std::make_shared<MemorySecretStore>();
    KeychainStore store{memory};

    std::optional<QByteArray> raw(ExchangeID e) const { return memory->item(KeychainStore::service, rawValue(e)); }
    void put(ExchangeID e, const QByteArray &data) { await(memory->write(KeychainStore::service, rawValue(e), data)); }
};

// Runs `task` and returns the text of the ExchangeError it throws (empty when it succeeds).
QString errorOf(QCoro::Task<void> &&task)
{
    try {
        await(std::move(task));
    } catch (const ExchangeError &e) {
        return e.description();
    }
    return {};
}

} // namespace

TEST(KeychainStore, RoundTripAndItemLayout)
{
    Fixture f;
    await(f.store.refresh());
    EXPECT_FALSE(f.store.load(ExchangeID::binance));

    await(f.store.save(ExchangeID::binance, creds("k1", "s1", std::nullopt, true)));
    EXPECT_EQ(f.store.load(ExchangeID::binance), creds("k1", "s1", std::nullopt, true));
    // One item: service, account = raw value, data = the JSON without a passphrase member.
    const auto data = f.raw(ExchangeID::binance);
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->contains("passphrase"));
    EXPECT_EQ(Credentials::fromJson(*data), creds("k1", "s1", std::nullopt, true));
    EXPECT_EQ(f.memory->itemCount(), 1u);

    await(f.store.save(ExchangeID::okx, creds("k2", "s2", QStringLiteral("p2"))));
    EXPECT_EQ(f.store.load(ExchangeID::okx)->passphrase, QStringLiteral("p2"));
    EXPECT_TRUE(f.raw(ExchangeID::okx)->contains("\"passphrase\""));

    // A second store over the same keyring sees them after its start-up refresh.
    KeychainStore other(f.memory);
    EXPECT_FALSE(other.load(ExchangeID::okx));
    await(other.refresh());
    EXPECT_EQ(other.load(ExchangeID::okx), creds("k2", "s2", QStringLiteral("p2")));
    EXPECT_TRUE(other.isLoaded());
}

TEST(KeychainStore, SaveReplacesAndDeleteOfAMissingItemSucceeds)
{
    Fixture f;
    await(f.store.refresh());
    await(f.store.save(ExchangeID::bybit, creds("old", "old-secret")));
    QSignalSpy changed(&f.store, &KeychainStore::changed);
    await(f.store.save(ExchangeID::bybit, creds("new", "new-secret")));
    EXPECT_EQ(f.store.load(ExchangeID::bybit)->apiKey, QStringLiteral("new"));
    EXPECT_EQ(f.memory->itemCount(), 1u);
    EXPECT_EQ(changed.count(), 1);

    EXPECT_EQ(errorOf(f.store.remove(ExchangeID::bybit)), QString());
    EXPECT_FALSE(f.store.load(ExchangeID::bybit));
    EXPECT_FALSE(f.store.hasKeys(ExchangeID::bybit));
    EXPECT_EQ(errorOf(f.store.remove(ExchangeID::bybit)), QString()); // nothing left to delete
    EXPECT_EQ(errorOf(f.store.remove(ExchangeID::bingx)), QString());
}

TEST(KeychainStore, FailedSaveKeepsTheOldKeysAndRefreshesHasKeys)
{
    Fixture f;
    await(f.store.refresh());
    await(f.store.save(ExchangeID::bitget, creds("old-key", "old-secret", QStringLiteral("old-pass"))));

    f.memory->setWriteFailure(SecretStoreError(SecretStoreError::Kind::failed, QStringLiteral("collection is read-only")));
    // Another program removed the item meanwhile: the cache must follow the keyring, not itself.
    await(f.memory->remove(KeychainStore::service, QStringLiteral("bitget")));
    const QString text = errorOf(f.store.save(ExchangeID::bitget, creds("new-key", "new-secret", QStringLiteral("p"))));
    // The keyring's error number, as the desk words every failed save.
    EXPECT_EQ(text, QStringLiteral("System keyring save failed (7).")) << text.toStdString();
    EXPECT_FALSE(f.store.hasKeys(ExchangeID::bitget));

    f.memory->setWriteFailure(std::nullopt);
    await(f.store.save(ExchangeID::bitget, creds("old-key", "old-secret", QStringLiteral("old-pass"))));
    f.memory->setWriteFailure(SecretStoreError(SecretStoreError::Kind::accessDenied, QStringLiteral("locked")));
    EXPECT_EQ(errorOf(f.store.save(ExchangeID::bitget, creds("new-key", "new-secret", QStringLiteral("p")))),
              QStringLiteral("System keyring save failed (4)."));
    EXPECT_EQ(f.store.load(ExchangeID::bitget)->apiKey, QStringLiteral("old-key"));
    EXPECT_TRUE(f.store.hasKeys(ExchangeID::bitget));
    EXPECT_EQ(Credentials::fromJson(*f.raw(ExchangeID::bitget))->apiKey, QStringLiteral("old-key"));

    // The keyring's own code travels as a signed number.
    f.memory->setWriteFailure(SecretStoreError(SecretStoreError::Kind::failed, QStringLiteral("x"), -25299));
    EXPECT_EQ(errorOf(f.store.save(ExchangeID::bitget, creds("k", "s", QStringLiteral("p")))),
              QStringLiteral("System keyring save failed (-25299)."));
}

TEST(KeychainStore, HasKeysPerVenue)
{
    struct Case {
        ExchangeID venue;
        Credentials stored;
        bool usable;
    };
    const Case cases[] = {
        {ExchangeID::binance, creds("k", "s"), true},
        {ExchangeID::bybit, creds("k", "s", QStringLiteral("")), true}, // passphrase not consulted
        {ExchangeID::bingx, creds("k", ""), false},
        {ExchangeID::binance, creds("", "s"), false},
        {ExchangeID::okx, creds("k", "s"), false},
        {ExchangeID::okx, creds("k", "s", QStringLiteral("")), false},
        {ExchangeID::okx, creds("k", "s", QStringLiteral("p")), true},
        {ExchangeID::bitget, creds("k", "s"), false},
        {ExchangeID::bitget, creds("k", "", QStringLiteral("p")), false},
        {ExchangeID::bitget, creds("k", "s", QStringLiteral("p")), true},
    };
    for (const auto &c : cases) {
        Fixture f;
        await(f.store.refresh());
        await(f.store.save(c.venue, c.stored));
        EXPECT_EQ(f.store.hasKeys(c.venue), c.usable) << rawValue(c.venue).toStdString() << " key="
                                                      << c.stored.apiKey.toStdString();
        for (ExchangeID other : allCases<ExchangeID>())
            if (other != c.venue) {
                EXPECT_FALSE(f.store.hasKeys(other));
            }
    }
}

TEST(KeychainStore, UndecodableItemsLoadAsAbsent)
{
    Fixture f;
    f.put(ExchangeID::binance, R"({"apiKey":"k","apiSecret":"s"})");
    f.put(ExchangeID::okx, R"({"apiKey":"k","apiSecret":"s","testnet":"yes","passphrase":"p"})");
    f.put(ExchangeID::bybit, "not json");
    f.put(ExchangeID::bingx, R"({"apiKey":"k","apiSecret":"s","testnet":false,"passphrase":null})");
    await(f.store.refresh());
    EXPECT_FALSE(f.store.load(ExchangeID::binance));
    EXPECT_FALSE(f.store.load(ExchangeID::okx));
    EXPECT_FALSE(f.store.load(ExchangeID::bybit));
    ASSERT_TRUE(f.store.load(ExchangeID::bingx));
    EXPECT_FALSE(f.store.load(ExchangeID::bingx)->passphrase);
    EXPECT_TRUE(f.store.hasKeys(ExchangeID::bingx));
}

TEST(KeychainStore, NoKeyringFailsEveryCallNamingTheCause)
{
    Fixture f;
    f.memory->setUnavailable(true);
    const QString refreshText = errorOf(f.store.refresh());
    EXPECT_TRUE(refreshText.contains(QStringLiteral("No system keyring"))) << refreshText.toStdString();
    EXPECT_EQ(f.store.unavailableReason(), refreshText);
    try {
        (void)f.store.load(ExchangeID::binance);
        ADD_FAILURE() << "load must fail without a keyring";
    } catch (const ExchangeError &e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("No system keyring")));
    }
    EXPECT_FALSE(f.store.hasKeys(ExchangeID::binance));
    EXPECT_TRUE(errorOf(f.store.save(ExchangeID::binance, creds("k", "s"))).contains(QStringLiteral("No system keyring")));
    EXPECT_TRUE(errorOf(f.store.remove(ExchangeID::binance)).contains(QStringLiteral("No system keyring")));
    EXPECT_EQ(f.memory->writeCount(), 0);

    // The keyring comes back: the next refresh clears the cause.
    f.memory->setUnavailable(false);
    await(f.store.refresh());
    EXPECT_FALSE(f.store.unavailableReason());
    EXPECT_FALSE(f.store.load(ExchangeID::binance));
}

// A collection still locked when the desk first reads it must not read as "no keys" for good:
// the venue stays unread, and the next read of it asks the keyring again.
TEST(KeychainStore, AFailedReadNeverSticks)
{
    Fixture f;
    f.put(ExchangeID::bybit, creds("k1", "s1").toJson());
    f.memory->setReadFailure(SecretStoreError(SecretStoreError::Kind::accessDenied, QStringLiteral("collection is locked")));
    await(f.store.refresh());
    EXPECT_FALSE(f.store.hasKeys(ExchangeID::bybit));
    ASSERT_TRUE(f.store.readFailure(ExchangeID::bybit));
    EXPECT_TRUE(f.store.readFailure(ExchangeID::bybit)->contains(QStringLiteral("could not be read")));
    EXPECT_FALSE(f.store.unavailableReason()); // a keyring is there, its item just did not open

    // Still locked: a fresh read fails again, naming the keyring rather than missing keys.
    try {
        (void)await(f.store.loadFresh(ExchangeID::bybit));
        ADD_FAILURE() << "a locked item must not read as without keys";
    } catch (const ExchangeError &e) {
        EXPECT_TRUE(e.description().contains(QStringLiteral("collection is locked"))) << e.description().toStdString();
    }

    // Unlocked: the next fresh read answers, the cache and the flag follow at once.
    f.memory->setReadFailure(std::nullopt);
    QSignalSpy changed(&f.store, &KeychainStore::changed);
    EXPECT_EQ(await(f.store.loadFresh(ExchangeID::bybit)), creds("k1", "s1"));
    EXPECT_TRUE(f.store.hasKeys(ExchangeID::bybit));
    EXPECT_FALSE(f.store.readFailure(ExchangeID::bybit));
    EXPECT_GE(changed.count(), 1);

    // An item removed behind the desk's back: a fresh read says so too.
    await(f.memory->remove(KeychainStore::service, rawValue(ExchangeID::bybit)));
    EXPECT_FALSE(await(f.store.loadFresh(ExchangeID::bybit)));
    EXPECT_FALSE(f.store.hasKeys(ExchangeID::bybit));

    // No keyring at all: one clear cause for every venue.
    f.memory->setUnavailable(true);
    EXPECT_THROW((void)await(f.store.loadFresh(ExchangeID::okx)), ExchangeError);
    ASSERT_TRUE(f.store.readFailure(ExchangeID::bitget));
    EXPECT_TRUE(f.store.readFailure(ExchangeID::bitget)->contains(QStringLiteral("No system keyring")));
}

TEST(KeychainStore, StoreGoneDuringAnOperationIsHarmless)
{
    auto memory = std::make_shared<MemorySecretStore>();
    auto store = std::make_unique<KeychainStore>(memory);
    auto task = store->save(ExchangeID::binance, creds("k", "s"));
    store.reset();
    await(std::move(task));
    EXPECT_TRUE(memory->item(KeychainStore::service, QStringLiteral("binance")));
}

// Keys never reach the settings folder, a log line or an error text.
TEST(KeychainStore, NoSecretInSettingsLogsOrErrorTexts)
{
    static QStringList messages;
    messages.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
        messages << m;
    });

    const QString key = QStringLiteral("AKEY-7f3c9e1d2b");
    const QString secret = QStringLiteral("SECRET-a94b1c77e0");
    const QString pass = QStringLiteral("PASS-5d21f0");
    QStringList texts;

    Fixture f;
    QTemporaryDir dir;
    auto settings = std::make_shared<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    RiskGuard guard(settings, std::make_shared<ManualClock>());
    guard.setEnabled(true);
    settings->setString(QStringLiteral("vellandor.language"), QStringLiteral("en"));

    await(f.store.refresh());
    await(f.store.save(ExchangeID::okx, creds(key, secret, pass)));
    f.memory->setWriteFailure(SecretStoreError(SecretStoreError::Kind::failed, QStringLiteral("write refused")));
    texts << errorOf(f.store.save(ExchangeID::okx, creds(key, secret, pass)));
    f.memory->setWriteFailure(SecretStoreError(SecretStoreError::Kind::accessDenied, QStringLiteral("locked")));
    texts << errorOf(f.store.save(ExchangeID::bitget, creds(key, secret, pass)));
    f.memory->setUnavailable(true);
    texts << errorOf(f.store.save(ExchangeID::okx, creds(key, secret, pass)));
    texts << errorOf(f.store.remove(ExchangeID::okx));
    texts << errorOf(f.store.refresh());
    try {
        (void)f.store.load(ExchangeID::okx);
    } catch (const ExchangeError &e) {
        texts << e.description() << QString::fromUtf8(e.what());
    }
    settings->sync();
    qInstallMessageHandler(previous);

    for (const QString &t : texts)
        EXPECT_FALSE(t.isEmpty());
    texts << messages;
    // Every file under the settings folders: the injected one and the user's standard one.
    for (const QString &root : {dir.path(), QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
            texts << QString::fromUtf8(file.readAll());
        }
    }
    EXPECT_TRUE(texts.join('\n').contains(QStringLiteral("vellandor.risk.enabled"))); // the folder was read
    for (const QString &t : texts)
        for (const QString &s : {key, secret, pass})
            EXPECT_FALSE(t.contains(s)) << "secret found in: " << t.toStdString();
}
