// The desk's sheets and settings form on the offscreen platform: the key sheet talks to the
// keyring store only and never shows a stored secret, the missing-key prompt leads to the venue's
// pages and the key sheet, the hotkey sheet lists its thirteen keys in every language, and the
// settings form writes the model and the risk guard both ways and refuses what is not a number.

#include "ShellTestSupport.h"
#include "app/DeskFixture.h"
#include "platform/Tasks.h"
#include "services/L10n.h"
#include "services/RiskGuard.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"
#include "views/shell/APIKeysSheet.h"
#include "views/shell/DeskSettings.h"
#include "views/shell/HotkeyCheatSheet.h"
#include "views/shell/MissingKeysSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QToolButton>

using namespace vellandor;
using namespace vellandor::test;

namespace {

// Records the pages the desktop was asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~UrlRecorder() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    QStringList opened;
public slots:
    void open(const QUrl &url) { opened.append(url.toString()); }
};

// A keyring whose writes wait (as a locked one does while its unlock prompt is on its way) until
// the test lets them through.
class SlowSecretStore : public MemorySecretStore {
public:
    CancelTokenPtr gate = makeToken();
    QCoro::Task<void> write(QString service, QString account, QByteArray data) override
    {
        const CancelTokenPtr held = gate;
        co_await sleepFor(std::chrono::minutes(10), held);
        co_await MemorySecretStore::write(std::move(service), std::move(account), std::move(data));
    }
};

struct KeySheet {
    Desk d;
    AppModel *m = nullptr;
    std::unique_ptr<APIKeysSheet> sheet;

    void open()
    {
        if (!m)
            m = &d.build();
        sheet = std::make_unique<APIKeysSheet>(*m, d.keychain);
        sheet->show();
    }
    QLineEdit *field(const char *name) const { return child<QLineEdit>(sheet.get(), name); }
    QLabel *line(const char *name) const { return child<QLabel>(sheet.get(), name); }
    void type(const char *name, const QString &text) const { field(name)->setText(text); }
    void press(const char *button)
    {
        click(sheet.get(), button);
        ASSERT_TRUE(spinUntil([&] { return !sheet->isBusy(); }));
    }
    std::optional<Credentials> stored(ExchangeID venue) const
    {
        const auto data = d.secrets->item(KeychainStore::service, rawValue(venue));
        return data ? Credentials::fromJson(*data) : std::nullopt;
    }
};

} // namespace

// ---- API-key sheet -----------------------------------------------------------------------------

TEST(KeySheet, SaveGoesStraightToTheKeyringTrimmedAndRefreshesTheFlag)
{
    darkLook();
    KeySheet k;
    k.open();
    EXPECT_FALSE(k.m->hasKeysForSelection());
    for (const char *name : {"keys.apiKey", "keys.apiSecret", "keys.passphrase"})
        EXPECT_EQ(k.field(name)->echoMode(), QLineEdit::Password) << name;
    EXPECT_FALSE(k.field("keys.passphrase")->isVisible()) << "Bybit needs no passphrase";
    EXPECT_EQ(k.line("keys.stored")->text(), QStringLiteral("No keys stored for Bybit."));

    k.type("keys.apiKey", QStringLiteral("  key-1\t "));
    k.type("keys.apiSecret", QStringLiteral(" secret-1 "));
    child<QCheckBox>(k.sheet.get(), "keys.testnet")->setChecked(false);
    k.press("keys.saveButton");

    const auto c = k.stored(ExchangeID::bybit);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->apiKey, QStringLiteral("key-1"));
    EXPECT_EQ(c->apiSecret, QStringLiteral("secret-1"));
    EXPECT_FALSE(c->passphrase.has_value());
    EXPECT_FALSE(c->testnet);
    EXPECT_TRUE(k.m->hasKeysForSelection());
    EXPECT_TRUE(k.line("keys.saved")->isVisible());
    EXPECT_FALSE(k.line("keys.error")->isVisible());
    EXPECT_EQ(k.line("keys.stored")->text(), QStringLiteral("Keys for Bybit are stored in the system keyring."));
    // The typed text is not rewritten (and stays masked).
    EXPECT_EQ(k.field("keys.apiKey")->text(), QStringLiteral("  key-1\t "));
    saveGrab(k.sheet.get(), QStringLiteral("keys-sheet-saved"));
}

TEST(KeySheet, NeverFillsStoredSecretsBackInAndShowsWhetherKeysAreStored)
{
    darkLook();
    KeySheet k;
    k.d.saveKeys(ExchangeID::bybit, {QStringLiteral("bk"), QStringLiteral("bs"), std::nullopt, false});
    k.d.saveKeys(ExchangeID::okx, {QStringLiteral("ok"), QStringLiteral("os"), QStringLiteral("op"), true});
    k.open();
    EXPECT_EQ(k.sheet->exchange(), ExchangeID::bybit) << "opens on the desk's venue";
    for (const char *name : {"keys.apiKey", "keys.apiSecret", "keys.passphrase"})
        EXPECT_TRUE(k.field(name)->text().isEmpty()) << name;
    EXPECT_EQ(k.line("keys.stored")->text(), QStringLiteral("Keys for Bybit are stored in the system keyring."));
    EXPECT_FALSE(child<QCheckBox>(k.sheet.get(), "keys.testnet")->isChecked()) << "the stored testnet flag";

    // Unsaved edits go with a venue switch; OKX shows its passphrase field, still empty.
    k.type("keys.apiKey", QStringLiteral("typed"));
    auto *picker = child<QComboBox>(k.sheet.get(), "keys.exchange");
    picker->setCurrentIndex(picker->findText(QStringLiteral("OKX")));
    emit picker->activated(picker->currentIndex());
    EXPECT_EQ(k.sheet->exchange(), ExchangeID::okx);
    EXPECT_TRUE(k.field("keys.passphrase")->isVisible());
    for (const char *name : {"keys.apiKey", "keys.apiSecret", "keys.passphrase"})
        EXPECT_TRUE(k.field(name)->text().isEmpty()) << name;
    EXPECT_EQ(k.line("keys.help")->text(), k.m->t(QStringLiteral("help.okx")));
    EXPECT_TRUE(child<QCheckBox>(k.sheet.get(), "keys.testnet")->isChecked());

    k.sheet->setExchange(ExchangeID::binance);
    EXPECT_FALSE(k.field("keys.passphrase")->isVisible());
    EXPECT_EQ(k.line("keys.stored")->text(), QStringLiteral("No keys stored for Binance."));
    EXPECT_EQ(k.line("keys.help")->text(), k.m->t(QStringLiteral("help.binance")));
    saveGrab(k.sheet.get(), QStringLiteral("keys-sheet-binance"));
}

TEST(KeySheet, PassphraseIsKeptAsTypedAndAnEmptyOneIsNone)
{
    darkLook();
    KeySheet k;
    k.open();
    k.sheet->setExchange(ExchangeID::okx);
    k.type("keys.apiKey", QStringLiteral("k"));
    k.type("keys.apiSecret", QStringLiteral("s"));
    k.type("keys.passphrase", QStringLiteral("pass "));
    k.press("keys.saveButton");
    ASSERT_TRUE(k.stored(ExchangeID::okx));
    EXPECT_EQ(k.stored(ExchangeID::okx)->passphrase, QStringLiteral("pass "));
    EXPECT_FALSE(k.m->hasKeysForSelection()) << "keys of another venue leave the desk's flag alone";

    k.sheet->setExchange(ExchangeID::bitget);
    k.type("keys.apiKey", QStringLiteral("k"));
    k.type("keys.apiSecret", QStringLiteral("s"));
    k.press("keys.saveButton");
    ASSERT_TRUE(k.stored(ExchangeID::bitget));
    EXPECT_FALSE(k.stored(ExchangeID::bitget)->passphrase.has_value());
    EXPECT_TRUE(k.line("keys.saved")->isVisible());
}

TEST(KeySheet, FailedSaveShowsItsErrorAndKeepsTheOldKeys)
{
    darkLook();
    KeySheet k;
    k.d.saveKeys(ExchangeID::bybit, {QStringLiteral("old"), QStringLiteral("old-secret"), std::nullopt, false});
    k.open();
    ASSERT_TRUE(k.m->hasKeysForSelection());

    k.d.secrets->setWriteFailure(SecretStoreError(SecretStoreError::Kind::failed, QStringLiteral("refused"), 5));
    k.type("keys.apiKey", QStringLiteral("new"));
    k.type("keys.apiSecret", QStringLiteral("new-secret"));
    k.press("keys.saveButton");
    EXPECT_TRUE(k.line("keys.error")->isVisible());
    // A plain sentence, the keyring's code after it.
    EXPECT_EQ(k.line("keys.error")->text(), QStringLiteral("The keys were not saved: the system keyring reported an "
                                                            "error. Keys stored before stay as they were. (code 5)"));
    EXPECT_FALSE(k.line("keys.saved")->isVisible());
    EXPECT_EQ(k.stored(ExchangeID::bybit)->apiKey, QStringLiteral("old"));
    EXPECT_TRUE(k.m->hasKeysForSelection()) << "the flag is read back from the keyring";
    EXPECT_EQ(k.field("keys.apiKey")->text(), QStringLiteral("new")) << "the fields stay for another try";

    // A save that works, then one that fails: both lines show.
    k.d.secrets->setWriteFailure(std::nullopt);
    k.press("keys.saveButton");
    EXPECT_TRUE(k.line("keys.saved")->isVisible());
    EXPECT_FALSE(k.line("keys.error")->isVisible());
    k.d.secrets->setWriteFailure(SecretStoreError(SecretStoreError::Kind::failed, QStringLiteral("refused"), 7));
    k.press("keys.saveButton");
    EXPECT_TRUE(k.line("keys.saved")->isVisible());
    EXPECT_TRUE(k.line("keys.error")->isVisible());
    EXPECT_EQ(k.stored(ExchangeID::bybit)->apiKey, QStringLiteral("new"));
    saveGrab(k.sheet.get(), QStringLiteral("keys-sheet-error"));
}

// While the keyring is asked the sheet says so (a locked keyring answers only once its prompt has
// come and been dealt with), and what it says of where keys live is true for a trader.
TEST(KeySheet, SaysTheKeyringIsAskedWhileItWaitsAndWhereTheKeysLive)
{
    darkLook();
    KeySheet k;
    auto slow = std::make_shared<SlowSecretStore>();
    k.d.secrets = slow;
    k.d.keychain = std::make_shared<KeychainStore>(slow);
    k.open();
    for (AppLanguage lang : allCases<AppLanguage>()) {
        k.m->setLanguage(lang);
        const QString body = k.line("keys.body")->text();
        EXPECT_EQ(body, L10n::t(QStringLiteral("keys.body"), lang));
        // A developer's word has no place there.
        for (const char *repo : {"repo", "仓库", "程式碼庫", "リポジトリ", "저장소", "репозитор"})
            EXPECT_FALSE(body.contains(QString::fromUtf8(repo), Qt::CaseInsensitive)) << body.toStdString();
    }
    k.m->setLanguage(AppLanguage::en);
    EXPECT_EQ(k.line("keys.body")->text(),
              QStringLiteral("Kept only in this computer's system keyring: never in the desk's settings, a log or any "
                             "other file."));
    EXPECT_FALSE(k.line("keys.busy")->isVisible());

    k.type("keys.apiKey", QStringLiteral("key"));
    k.type("keys.apiSecret", QStringLiteral("secret"));
    click(k.sheet.get(), "keys.saveButton");
    ASSERT_TRUE(k.sheet->isBusy());
    EXPECT_FALSE(child<QPushButton>(k.sheet.get(), "keys.saveButton")->isEnabled());
    EXPECT_TRUE(k.line("keys.busy")->isVisible());
    EXPECT_EQ(k.line("keys.busy")->text(), QStringLiteral("Asking the system keyring… If it is locked it asks you to "
                                                          "unlock it first, and its prompt can take a while to appear."));
    k.m->setLanguage(AppLanguage::ru);
    EXPECT_EQ(k.line("keys.busy")->text(), L10n::t(QStringLiteral("keys.asking"), AppLanguage::ru));
    saveGrab(k.sheet.get(), QStringLiteral("keys-sheet-asking-ru"));
    spinFor(50);
    EXPECT_TRUE(k.line("keys.busy")->isVisible()) << "the line stays for as long as the keyring takes";

    slow->gate->cancel();
    ASSERT_TRUE(spinUntil([&] { return !k.sheet->isBusy(); }));
    EXPECT_FALSE(k.line("keys.busy")->isVisible());
    EXPECT_TRUE(k.line("keys.saved")->isVisible());
    EXPECT_EQ(k.stored(ExchangeID::bybit)->apiKey, QStringLiteral("key"));
}

// A failed save is said in the trader's language, the keyring's code after the sentence.
TEST(KeySheet, AFailedSaveIsAPlainSentenceInTheTradersLanguage)
{
    darkLook();
    KeySheet k;
    k.open();
    k.m->setLanguage(AppLanguage::ja);
    k.d.secrets->setWriteFailure(SecretStoreError(SecretStoreError::Kind::accessDenied, QStringLiteral("locked"), 4));
    k.type("keys.apiKey", QStringLiteral("k"));
    k.type("keys.apiSecret", QStringLiteral("s"));
    k.press("keys.saveButton");
    EXPECT_EQ(k.line("keys.error")->text(), L10n::t(QStringLiteral("keyring.saveLocked"), AppLanguage::ja, {4}));
    EXPECT_TRUE(k.line("keys.error")->text().endsWith(QStringLiteral("（コード 4）")));
    saveGrab(k.sheet.get(), QStringLiteral("keys-sheet-save-failed-ja"));
}

TEST(KeySheet, DeleteRemovesTheKeysAndAFailedDeleteChangesNothing)
{
    darkLook();
    KeySheet k;
    k.d.saveKeys(ExchangeID::bybit);
    k.open();
    k.type("keys.apiKey", QStringLiteral("typed"));

    // No keyring answering: the error shows, the fields and the stored item stay.
    k.d.secrets->setUnavailable(true);
    k.press("keys.deleteButton");
    EXPECT_TRUE(k.line("keys.error")->isVisible());
    EXPECT_FALSE(k.line("keys.error")->text().isEmpty());
    EXPECT_EQ(k.field("keys.apiKey")->text(), QStringLiteral("typed"));
    k.d.secrets->setUnavailable(false);
    await(k.d.keychain->refresh());
    ASSERT_TRUE(k.stored(ExchangeID::bybit).has_value());
    EXPECT_TRUE(k.m->hasKeysForSelection());

    k.press("keys.deleteButton");
    EXPECT_FALSE(k.stored(ExchangeID::bybit).has_value());
    EXPECT_FALSE(k.m->hasKeysForSelection());
    EXPECT_TRUE(k.field("keys.apiKey")->text().isEmpty());
    EXPECT_FALSE(k.line("keys.saved")->isVisible());
    EXPECT_EQ(k.line("keys.stored")->text(), QStringLiteral("No keys stored for Bybit."));
}

TEST(KeySheet, AnUntouchedSaveNeverWipesStoredKeys)
{
    darkLook();
    KeySheet k;
    k.d.saveKeys(ExchangeID::bybit);
    k.open();
    const int writes = k.d.secrets->writeCount();
    // Return presses Save, the default button.
    QTest::keyClick(k.sheet.get(), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return !k.sheet->isBusy(); }));
    EXPECT_EQ(k.d.secrets->writeCount(), writes);
    EXPECT_EQ(k.stored(ExchangeID::bybit)->apiKey, QStringLiteral("key"));
    EXPECT_EQ(k.line("keys.error")->text(), k.m->t(QStringLiteral("keys.emptyRefused")));

    // With nothing stored, an empty save goes through and the desk still has no usable keys.
    k.sheet->setExchange(ExchangeID::binance);
    k.press("keys.saveButton");
    EXPECT_TRUE(k.stored(ExchangeID::binance).has_value());
    EXPECT_TRUE(k.line("keys.saved")->isVisible());
}

TEST(KeySheet, APartialSaveOverStoredKeysIsRefusedAndKeepsThemAll)
{
    darkLook();
    struct Case {
        ExchangeID venue;
        const char *key, *secret, *passphrase;
        const char *refusal; // nullptr: saved
    };
    const Case cases[] = {
        {ExchangeID::bybit, "new-key", "", "", "keys.partialRefused"},
        {ExchangeID::bybit, "", "new-secret", "", "keys.partialRefused"},
        {ExchangeID::bybit, "  ", " ", "", "keys.emptyRefused"},
        {ExchangeID::okx, "new-key", "new-secret", "", "keys.partialRefusedPassphrase"},
        {ExchangeID::okx, "", "", "new-pass", "keys.partialRefusedPassphrase"},
        {ExchangeID::okx, "", "", "", "keys.emptyRefused"},
        {ExchangeID::bitget, "new-key", "", "new-pass", "keys.partialRefusedPassphrase"},
        {ExchangeID::bybit, "new-key", "new-secret", "", nullptr},
        {ExchangeID::okx, "new-key", "new-secret", "new-pass", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "/" + c.secret + "/" + c.passphrase + " on " + rawValue(c.venue).toStdString());
        KeySheet k;
        const Credentials old{QStringLiteral("old-key"), QStringLiteral("old-secret"),
                              needsPassphrase(c.venue) ? std::optional(QStringLiteral("old-pass")) : std::nullopt, false};
        k.d.saveKeys(c.venue, old);
        k.open();
        k.sheet->setExchange(c.venue);
        const int writes = k.d.secrets->writeCount();
        k.type("keys.apiKey", QString::fromLatin1(c.key));
        k.type("keys.apiSecret", QString::fromLatin1(c.secret));
        k.type("keys.passphrase", QString::fromLatin1(c.passphrase));
        k.press("keys.saveButton");
        const std::optional<Credentials> now = k.stored(c.venue);
        ASSERT_TRUE(now.has_value());
        if (c.refusal) {
            EXPECT_EQ(k.d.secrets->writeCount(), writes);
            EXPECT_EQ(now->apiKey, old.apiKey);
            EXPECT_EQ(now->apiSecret, old.apiSecret);
            EXPECT_EQ(now->passphrase, old.passphrase);
            EXPECT_TRUE(k.line("keys.error")->isVisible());
            EXPECT_EQ(k.line("keys.error")->text(), k.m->t(QString::fromLatin1(c.refusal)));
            EXPECT_FALSE(k.line("keys.saved")->isVisible());
            EXPECT_EQ(k.field("keys.apiKey")->text(), QString::fromLatin1(c.key)) << "the typing stays for another try";
        } else {
            EXPECT_EQ(now->apiKey, QStringLiteral("new-key"));
            EXPECT_EQ(now->apiSecret, QStringLiteral("new-secret"));
            EXPECT_TRUE(k.line("keys.saved")->isVisible());
            EXPECT_FALSE(k.line("keys.error")->isVisible());
        }
    }
}

// ---- Missing-key prompt ------------------------------------------------------------------------

TEST(MissingKeysSheet, NamesTheVenueOpensItsPagesAndLeadsToTheKeySheet)
{
    darkLook();
    Desk d;
    AppModel &m = d.build();
    m.changeExchange(ExchangeID::bitget);
    UrlRecorder urls;
    MissingKeysSheet sheet(m);
    sheet.show();
    EXPECT_TRUE(child<QLabel>(&sheet, "missing.body")->text().contains(QStringLiteral("Live trading on Bitget")));
    EXPECT_TRUE(child<QLabel>(&sheet, "missing.signupLink")->text().contains(signupURL(ExchangeID::bitget)));
    EXPECT_TRUE(child<QLabel>(&sheet, "missing.apiLink")->text().contains(apiKeyURL(ExchangeID::bitget)));
    EXPECT_EQ(child<QLabel>(&sheet, "missing.help")->text(), m.t(QStringLiteral("help.bitget")));

    click(&sheet, "missing.openSignup");
    click(&sheet, "missing.openSignup");
    click(&sheet, "missing.openApi");
    EXPECT_EQ(urls.opened, (QStringList{signupURL(ExchangeID::bitget), signupURL(ExchangeID::bitget),
                                        apiKeyURL(ExchangeID::bitget)}));
    EXPECT_TRUE(sheet.isVisible());
    saveGrab(&sheet, QStringLiteral("missing-keys"));

    m.setLanguage(AppLanguage::ja);
    EXPECT_EQ(sheet.locale().name(), QStringLiteral("ja_JP"));
    EXPECT_EQ(child<QLabel>(&sheet, "missing.title")->text(), L10n::t(QStringLiteral("alert.missingKeysTitle"), AppLanguage::ja));

    m.setShowMissingKeys(true);
    click(&sheet, "missing.addKeys");
    EXPECT_FALSE(m.showMissingKeys());
    EXPECT_TRUE(m.showKeys());
}

TEST(MissingKeysSheet, EveryCaptionAndLineShowsWholeInEveryLanguage)
{
    darkLook();
    Desk d;
    AppModel &m = d.build();
    MissingKeysSheet sheet(m);
    sheet.show();
    for (AppLanguage language : allCases<AppLanguage>()) {
        m.setLanguage(language);
        QCoreApplication::processEvents();
        for (const char *name : {"missing.openSignup", "missing.openApi", "missing.addKeys", "missing.cancel"}) {
            const auto *button = child<QPushButton>(&sheet, name);
            EXPECT_GE(button->width(), button->sizeHint().width()) << name << " " << qPrintable(rawValue(language));
        }
        for (const char *name : {"missing.title", "missing.body", "missing.help"}) {
            const auto *label = child<QLabel>(&sheet, name);
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << name << " " << qPrintable(rawValue(language));
        }
        for (const char *name : {"missing.signupLink", "missing.apiLink"}) {
            const auto *link = child<QLabel>(&sheet, name);
            EXPECT_GE(link->height(), link->fontMetrics().lineSpacing()) << name << " " << qPrintable(rawValue(language));
        }
        saveGrab(&sheet, QStringLiteral("missing-keys-") + rawValue(language));
    }
}

// ---- Hotkey cheat sheet ------------------------------------------------------------------------

TEST(HotkeyCheatSheet, ListsTheThirteenKeysInEveryLanguage)
{
    darkLook();
    // The key column in English; rows 3 and 4 read "C or F" and "X or Esc" in each language's words.
    const QStringList keys{QStringLiteral("B / S"), QStringLiteral("Q / W"), QStringLiteral("E / R"),
                           QStringLiteral("C or F"), QStringLiteral("X or Esc"), QStringLiteral("Z / V"),
                           QStringLiteral("T"), QStringLiteral("L / K"), QStringLiteral("1\u20135"),
                           QStringLiteral("[ / ]"), QStringLiteral("- / +"), QStringLiteral("?"),
                           QStringLiteral("Ctrl+K")};
    Desk d;
    AppModel &m = d.build();
    HotkeyCheatSheet sheet(m);
    sheet.show();
    for (AppLanguage lang : allCases<AppLanguage>()) {
        SCOPED_TRACE(rawValue(lang).toStdString());
        m.setLanguage(lang);
        for (int i = 0; i < keys.size(); ++i) {
            const QString index = QString::number(i);
            auto *key = sheet.findChild<QLabel *>(QStringLiteral("hotkeys.key.") + index);
            auto *action = sheet.findChild<QLabel *>(QStringLiteral("hotkeys.action.") + index);
            ASSERT_TRUE(key && action);
            // Key names stay as they are; a row that joins two with "or" says it in the language.
            const QString joined = i == 3 ? L10n::t(QStringLiteral("hot.key.cf"), lang)
                                 : i == 4 ? L10n::t(QStringLiteral("hot.key.xesc"), lang)
                                          : keys[i];
            EXPECT_EQ(key->text(), joined);
            EXPECT_EQ(key->width(), HotkeyCheatSheet::keyColumnWidth);
            EXPECT_EQ(action->text(), L10n::t(HotkeyCheatSheet::rows()[i].actionKey, lang));
        }
        EXPECT_EQ(child<QLabel>(&sheet, "hotkeys.title")->text(), L10n::t(QStringLiteral("hotkeys.title"), lang));
        if (lang == AppLanguage::ja) {
            EXPECT_EQ(child<QLabel>(&sheet, "hotkeys.key.3")->text(), QStringLiteral("C または F"));
            EXPECT_EQ(child<QLabel>(&sheet, "hotkeys.key.4")->text(), QStringLiteral("X または Esc"));
            saveGrab(&sheet, QStringLiteral("hotkeys-ja"));
        }
    }
    m.setLanguage(AppLanguage::en);
    saveGrab(&sheet, QStringLiteral("hotkeys-en"));
}

// ---- Settings ----------------------------------------------------------------------------------

TEST(DeskSettings, SteppersStopAtTheirBounds)
{
    darkLook();
    Desk d;
    AppModel &m = d.build();
    DeskSettings form(m);
    form.show();
    auto *leverage = child<Stepper>(&form, "settings.leverage");
    auto *losses = child<Stepper>(&form, "settings.riskMaxLosses");
    struct Case {
        Stepper *stepper;
        std::function<void(int)> set;
        std::function<int()> get;
        int low, high;
    };
    const Case cases[] = {
        {leverage, [&](int v) { m.setLeverage(v); }, [&] { return m.leverage(); }, 1, 125},
        {losses, [&](int v) { m.risk().setMaxConsecutiveLosses(v); }, [&] { return int(m.risk().maxConsecutiveLosses()); }, 1, 20},
    };
    for (const Case &c : cases) {
        c.set(c.low);
        EXPECT_EQ(c.stepper->value(), c.low);
        QTest::mouseClick(c.stepper->decrementButton(), Qt::LeftButton);
        EXPECT_EQ(c.get(), c.low);
        QTest::mouseClick(c.stepper->incrementButton(), Qt::LeftButton);
        EXPECT_EQ(c.get(), c.low + 1);
        c.set(c.high);
        QTest::mouseClick(c.stepper->incrementButton(), Qt::LeftButton);
        EXPECT_EQ(c.get(), c.high);
        QTest::mouseClick(c.stepper->decrementButton(), Qt::LeftButton);
        EXPECT_EQ(c.get(), c.high - 1);
    }
    EXPECT_EQ(child<QLabel>(&form, "settings.leverageTitle")->text(), QStringLiteral("Leverage 124x"));
    EXPECT_EQ(child<QLabel>(&form, "settings.riskMaxLossesTitle")->text(), QStringLiteral("Max consecutive losses: 19"));
    EXPECT_EQ(d.settings->intValue(RiskGuard::maxLossesKey), 19);
}

// The daily loss field reads and shows amounts like every money figure (the locale's decimal
// mark and grouping, cents), and refuses with a visible line what does not read as an amount or
// is not above 0, keeping the last good limit: a limit of 0 or below would switch the halt off.
TEST(DeskSettings, DailyLossFieldTakesOnlyAmountsAboveZeroInTheLocalesFormat)
{
    darkLook();
    struct Case {
        const char *typed;
        std::optional<double> stored; // nothing: refused
        const char *shown;            // what the field shows after a stored amount
    };
    const Case refusedEverywhere[] = {
        {"0", {}, ""},     {"-5", {}, ""},  {"1e308", {}, ""}, {"1E3", {}, ""},
        {"nan", {}, ""},   {"inf", {}, ""}, {"abc", {}, ""},   {"", {}, ""},      {"12abc", {}, ""},
        {"2000000000", {}, ""},
    };
    struct LocaleCases {
        QLocale locale;
        std::vector<Case> cases;
    };
    const LocaleCases locales[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates),
         {{"150.5", 150.5, "150.5"},
          {"1,250.75", 1250.75, "1,250.75"},
          {"1250.75", 1250.75, "1,250.75"},
          {"12.3456", 12.35, "12.35"},
          {" 75 ", 75, "75"},
          {"0.004", {}, ""},
          {"1.234,5", {}, ""}}},
        {QLocale(QLocale::Russian, QLocale::Russia),
         {{"150,5", 150.5, "150,5"},
          {"1 250,75", 1250.75, "1\u00a0250,75"},
          {"1\u00a0250,75", 1250.75, "1\u00a0250,75"},
          {"150.5", 150.5, "150,5"},
          {"-0,001", {}, ""}}},
        {QLocale(QLocale::German, QLocale::Germany),
         {{"1.250,75", 1250.75, "1.250,75"}, {"150,5", 150.5, "150,5"}, {"300", 300, "300"}, {"0,004", {}, ""}}},
    };
    for (const LocaleCases &l : locales) {
        SCOPED_TRACE(l.locale.name().toStdString());
        Desk d;
        AppModel &m = d.build();
        DeskSettings form(m, nullptr, l.locale);
        form.show();
        auto *field = child<NumberField>(&form, "settings.riskDailyLoss");
        auto *line = child<QLabel>(&form, "settings.riskDailyLossError");
        EXPECT_EQ(field->text(), QStringLiteral("200"));
        m.risk().setDailyLossLimit(150.5);
        EXPECT_EQ(field->text(), l.locale.toString(150.5, 'f', 1));
        m.risk().setDailyLossLimit(200);
        std::vector<Case> cases(std::begin(refusedEverywhere), std::end(refusedEverywhere));
        cases.insert(cases.end(), l.cases.begin(), l.cases.end());
        for (const Case &c : cases) {
            const QString typed = QString::fromUtf8(c.typed);
            SCOPED_TRACE(typed.toStdString());
            const double before = m.risk().dailyLossLimit();
            const std::optional<double> storedBefore = d.settings->doubleValue(RiskGuard::dailyLossKey);
            field->setFocus();
            field->selectAll();
            QTest::keyClick(field, Qt::Key_Backspace);
            QTest::keyClicks(field, typed);
            QTest::keyClick(field, Qt::Key_Return);
            if (c.stored) {
                EXPECT_FALSE(field->hasError()) << field->error().toStdString();
                EXPECT_EQ(m.risk().dailyLossLimit(), *c.stored);
                EXPECT_EQ(d.settings->doubleValue(RiskGuard::dailyLossKey), *c.stored);
                EXPECT_EQ(field->text(), QString::fromUtf8(c.shown));
                EXPECT_TRUE(line->isHidden());
            } else {
                EXPECT_TRUE(field->hasError());
                EXPECT_EQ(m.risk().dailyLossLimit(), before) << "the last good limit stays";
                EXPECT_EQ(d.settings->doubleValue(RiskGuard::dailyLossKey), storedBefore);
                EXPECT_FALSE(line->isHidden());
                EXPECT_EQ(line->text(), field->error());
                EXPECT_FALSE(line->text().isEmpty());
            }
        }
        // What does not read says so; what reads but is no limit says what is wanted.
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("abc"));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(line->text(), m.t(QStringLiteral("settings.notANumber")));
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("-5"));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(line->text(), m.t(QStringLiteral("settings.riskDailyLossRange"),
                                    {l.locale.toString(RiskGuard::maxDailyLoss, 'f', 0)}));
        saveGrab(&form, QStringLiteral("settings-refused-%1").arg(l.locale.name()));
    }
}

// Escape on the desk cancels orders, so the settings window closes with its own button.
TEST(DeskSettings, TheCloseButtonClosesTheWindow)
{
    darkLook();
    Desk d;
    AppModel &m = d.build();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *form = new DeskSettings(m);
    layout->addWidget(form);
    QObject::connect(form, &DeskSettings::closeRequested, &window, &QWidget::close);
    window.show();
    auto *close = child<QPushButton>(form, "settings.close");
    EXPECT_EQ(close->text(), QStringLiteral("Close"));
    m.setLanguage(AppLanguage::ru);
    EXPECT_EQ(close->text(), L10n::t(QStringLiteral("ui.close"), AppLanguage::ru));
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
}

TEST(DeskSettings, EveryControlFollowsTheModelBothWays)
{
    darkLook();
    Desk d;
    AppModel &m = d.build();
    DeskSettings form(m);
    form.show();
    auto *oneClick = child<QCheckBox>(&form, "settings.oneClick");
    auto *confirm = child<QCheckBox>(&form, "settings.confirmLive");
    auto *riskOn = child<QCheckBox>(&form, "settings.riskEnabled");
    oneClick->click();
    EXPECT_FALSE(m.oneClick());
    m.setOneClick(true);
    EXPECT_TRUE(oneClick->isChecked());
    m.setConfirmLive(false);
    EXPECT_FALSE(confirm->isChecked());
    confirm->click();
    EXPECT_TRUE(m.confirmLive());
    m.setLeverage(25);
    EXPECT_EQ(child<QLabel>(&form, "settings.leverageTitle")->text(), QStringLiteral("Leverage 25x"));
    riskOn->click();
    EXPECT_FALSE(m.risk().enabled());
    EXPECT_EQ(d.settings->boolValue(RiskGuard::enabledKey), false);

    // The day's figures: a loss shows signed in the ask colour, zero in the neutral colour.
    auto *day = child<QLabel>(&form, "settings.riskDayPnL");
    EXPECT_EQ(day->palette().color(QPalette::WindowText), Theme::secondary());
    m.risk().setEnabled(true);
    m.risk().resetSession(1000);
    m.risk().observe(964.8);
    EXPECT_EQ(day->text(), Fmt::usd(-35.2, true));
    EXPECT_EQ(day->palette().color(QPalette::WindowText), Palette::ask());
    EXPECT_EQ(child<QLabel>(&form, "settings.riskStreak")->text(), QStringLiteral("1"));

    // Halt rows only while halted; resume clears them.
    auto *halted = child<QLabel>(&form, "settings.riskHalted");
    auto *resume = child<QAbstractButton>(&form, "settings.riskResume");
    EXPECT_FALSE(halted->isVisible());
    EXPECT_FALSE(resume->isVisible());
    m.risk().setHaltReason(RiskGuard::HaltReason::streak);
    m.risk().setHalted(true);
    EXPECT_TRUE(halted->isVisible());
    EXPECT_EQ(halted->text(), QStringLiteral("Halted: consecutive loss limit hit"));
    saveGrab(&form, QStringLiteral("settings-halted"));
    // Switching the halt off lifts it for orders: the rows go at once, and come back with it.
    auto *enabled = child<QCheckBox>(&form, "settings.riskEnabled");
    enabled->click();
    ASSERT_FALSE(m.risk().enabled());
    EXPECT_FALSE(halted->isVisible());
    EXPECT_FALSE(resume->isVisible());
    enabled->click();
    ASSERT_TRUE(m.risk().enabled());
    EXPECT_TRUE(halted->isVisible());
    QTest::mouseClick(resume, Qt::LeftButton);
    EXPECT_FALSE(m.risk().halted());
    EXPECT_FALSE(halted->isVisible());

    // The language picker changes every text at once.
    auto *language = child<QComboBox>(&form, "settings.language");
    const int ja = language->findText(QStringLiteral("日本語"));
    language->setCurrentIndex(ja);
    emit language->activated(ja);
    EXPECT_EQ(m.language(), AppLanguage::ja);
    EXPECT_EQ(oneClick->text(), L10n::t(QStringLiteral("settings.oneClick"), AppLanguage::ja));
    EXPECT_EQ(form.locale().name(), QStringLiteral("ja_JP"));
    saveGrab(&form, QStringLiteral("settings-ja"));
    m.setLanguage(AppLanguage::ru);
    EXPECT_EQ(language->currentText(), QStringLiteral("Русский"));
}

#include "ShellSheetsTest.moc"
