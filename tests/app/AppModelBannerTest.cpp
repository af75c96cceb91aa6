// The banner's texts as the trader reads them: transport and keyring failures in the trader's
// language, a risk halt's notice as a warning whichever limit tripped it, and a standing text
// that follows a language switch.

#include "app/DeskFixture.h"
#include "platform/Http.h"

using namespace vellandor;
using namespace vellandor::test;

namespace {

// A paper desk halted by the day's loss: a market buy pays a fee, a limit below it trips the
// halt on the reduce-only sell that follows (whose own confirmation waits behind the notice).
void haltOnTheDaysLoss(AppModel &m)
{
    m.market(Side::buy);
    ASSERT_FALSE(m.risk().halted());
    m.risk().setDailyLossLimit(1e-6);
    m.setReduceOnly(true);
    m.setQty(0.001);
    m.market(Side::sell);
    ASSERT_TRUE(m.risk().halted());
    ASSERT_EQ(m.risk().haltReason(), RiskGuard::HaltReason::daily);
}

// A paper desk halted by its losing streak: one trade whose fee is a wallet step down is a streak
// of one, the limit; the day's loss stays far below its own limit.
void haltOnTheStreak(AppModel &m)
{
    m.risk().setDailyLossLimit(1e6);
    m.risk().setMaxConsecutiveLosses(1);
    m.setQty(1);
    m.market(Side::buy);
    ASSERT_TRUE(m.risk().halted());
    ASSERT_EQ(m.risk().haltReason(), RiskGuard::HaltReason::streak);
}

} // namespace

// The transport's fixed failures read in the trader's language wherever the desk shows an error;
// a venue's own words stay as it wrote them, even when they look the same.
TEST(AppModelBanner, TransportFailuresReadInTheTradersLanguage)
{
    Desk d;
    AppModel &m = d.build();
    struct Case {
        const char *fixed;
        const char *key;
    };
    const Case cases[] = {
        {Http::timedOutText, "net.timedOut"}, {Http::refusedText, "net.refused"},
        {Http::closedText, "net.closed"},     {Http::hostNotFoundText, "net.hostNotFound"},
        {Http::tlsText, "net.tls"},           {Http::networkText, "net.failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixed);
        // Before the request went out, and after it (a write whose reply was lost).
        for (const ExchangeError &failure : {ExchangeError::network(QString::fromLatin1(c.fixed)),
                                             ExchangeError::outcomeUnknown(QString::fromLatin1(c.fixed))}) {
            for (AppLanguage lang : allCases<AppLanguage>()) {
                m.setLanguage(lang);
                EXPECT_EQ(m.localizeError(failure), L10n::t(QString::fromLatin1(c.key), lang)) << int(failure.kind());
            }
            m.setLanguage(AppLanguage::en);
            EXPECT_EQ(m.localizeError(failure), QString::fromLatin1(c.fixed));
        }
    }
    m.setLanguage(AppLanguage::ru);
    EXPECT_EQ(m.localizeError(ExchangeError::network(QString::fromLatin1(Http::hostNotFoundText))),
              QStringLiteral("Узел не найден"));
    // Not one of the transport's texts: as written.
    EXPECT_EQ(m.localizeError(ExchangeError::network(QStringLiteral("HTTP 503"))), QStringLiteral("HTTP 503"));
    EXPECT_EQ(m.localizeError(ExchangeError::rejected(QStringLiteral("Host not found"))), QStringLiteral("Host not found"));
}

// A keyring failure is a plain sentence of what failed and what to do; the keyring's own code
// comes after it, never in its place.
TEST(AppModelBanner, KeyringFailuresInPlainWordsWithTheCodeAfter)
{
    Desk d;
    AppModel &m = d.build();
    using Step = KeyringFailure::Step;
    using Kind = SecretStoreError::Kind;
    struct Case {
        Step step;
        Kind cause;
        int code;
        const char *english;
    };
    const Case cases[] = {
        {Step::save, Kind::failed, 7,
         "The keys were not saved: the system keyring reported an error. Keys stored before stay as they were. "
         "(code 7)"},
        {Step::save, Kind::accessDenied, 4,
         "The keys were not saved: the system keyring is locked or refused access. Unlock it and save again; keys "
         "stored before stay as they were. (code 4)"},
        {Step::read, Kind::accessDenied, 4,
         "The keys could not be read: the system keyring is locked or refused access. Unlock it, then try again. "
         "(code 4)"},
        {Step::read, Kind::failed, 7,
         "The keys could not be read: the system keyring reported an error. Try again. (code 7)"},
        {Step::remove, Kind::accessDenied, 4,
         "The OKX keys were not deleted: the system keyring is locked or refused access. Unlock it, then try "
         "again. (code 4)"},
        {Step::remove, Kind::failed, -25299,
         "The OKX keys were not deleted: the system keyring reported an error. (code -25299)"},
        {Step::unavailable, Kind::noKeyring, 1,
         "No system keyring (such as gnome-keyring) is running, so API keys can be neither read nor stored: live "
         "trading needs one. Paper trading works."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.english);
        const KeyringFailure failure(c.step, ExchangeID::okx, SecretStoreError(c.cause, QStringLiteral("x"), c.code),
                                     QStringLiteral("System keyring save failed (7)."));
        m.setLanguage(AppLanguage::en);
        EXPECT_EQ(m.localizeError(failure), QString::fromUtf8(c.english));
        EXPECT_EQ(m.localizeError(std::make_exception_ptr(failure)), QString::fromUtf8(c.english));
        for (AppLanguage lang : allCases<AppLanguage>()) {
            m.setLanguage(lang);
            const QString text = m.localizeError(failure);
            EXPECT_FALSE(text.contains(QStringLiteral("System keyring save failed"))) << text.toStdString();
            if (c.step != Step::unavailable) { // the code closes the sentence, in parentheses
                const QString code = QString::number(c.code);
                EXPECT_TRUE(text.endsWith(code + QStringLiteral(")")) || text.endsWith(code + QStringLiteral("）")))
                    << text.toStdString();
                EXPECT_FALSE(text.startsWith(code)) << text.toStdString();
            }
        }
    }
}

// A risk halt is announced as a warning, whichever limit tripped it; a confirmation is not.
TEST(AppModelBanner, BothHaltsAreAnnouncedAsWarnings)
{
    for (const bool streak : {false, true}) {
        SCOPED_TRACE(streak ? "streak" : "daily");
        Desk d;
        AppModel &m = d.build();
        if (streak)
            haltOnTheStreak(m);
        else
            haltOnTheDaysLoss(m);
        const QString reason = m.t(streak ? QStringLiteral("risk.haltStreak") : QStringLiteral("risk.haltDaily"));
        ASSERT_TRUE(m.lastFlash());
        EXPECT_TRUE(m.lastFlash()->startsWith(m.t(QStringLiteral("flash.riskHalt"), {reason})))
            << m.lastFlash()->toStdString();
        EXPECT_TRUE(m.flashWarns());
        // Its lifting is good news.
        m.resumeRisk();
        EXPECT_EQ(m.lastFlash(), m.t(QStringLiteral("flash.riskResume")));
        EXPECT_FALSE(m.flashWarns());
    }
    Desk d;
    AppModel &m = d.build();
    m.applyPreset(0);
    ASSERT_TRUE(m.lastFlash());
    EXPECT_FALSE(m.flashWarns());
}

// The banner's text on screen follows a language switch: a halt's notice, the confirmation that
// waits behind it, an error made by the desk. A venue's own words stay as written. A flash made
// again in other words still goes at its own time.
TEST(AppModelBanner, AStandingBannerFollowsALanguageSwitch)
{
    Desk d;
    d.periods.flash = std::chrono::milliseconds(600);
    AppModel &m = d.build();
    haltOnTheDaysLoss(m);
    ASSERT_EQ(m.lastFlash(), m.t(QStringLiteral("flash.riskHalt"), {m.t(QStringLiteral("risk.haltDaily"))}));

    m.setLanguage(AppLanguage::ja);
    const QString notice = L10n::t(QStringLiteral("flash.riskHalt"), AppLanguage::ja,
                                   {L10n::t(QStringLiteral("risk.haltDaily"), AppLanguage::ja)});
    EXPECT_EQ(m.lastFlash(), notice);
    EXPECT_TRUE(m.flashWarns()) << "still the halt's notice";
    // The sell's confirmation, waiting behind the notice, comes in Japanese too.
    const QString confirmation =
        L10n::t(QStringLiteral("flash.order"), AppLanguage::ja,
                {L10n::t(QStringLiteral("side.sell"), AppLanguage::ja), Fmt::qty(0.001, m.instrument()),
                 L10n::t(QStringLiteral("order.market"), AppLanguage::ja)});
    ASSERT_TRUE(spinUntil([&] { return m.lastFlash() == confirmation; }, 20000))
        << (m.lastFlash() ? m.lastFlash()->toStdString() : std::string("none"));
    ASSERT_TRUE(spinUntil([&] { return !m.lastFlash(); }, 20000)) << "a flash made again still goes";

    // An error the desk wrote (the halt refusing an opening order) follows the next switch.
    m.setReduceOnly(false);
    m.market(Side::buy);
    ASSERT_EQ(m.lastError(), m.t(QStringLiteral("error.riskHalt"), {m.t(QStringLiteral("risk.haltDaily"))}));
    m.setLanguage(AppLanguage::ru);
    EXPECT_EQ(m.lastError(), L10n::t(QStringLiteral("error.riskHalt"), AppLanguage::ru,
                                     {L10n::t(QStringLiteral("risk.haltDaily"), AppLanguage::ru)}));

    // A venue's own refusal (here the paper engine's) stays as written.
    m.cancelOne(QStringLiteral("nope"));
    ASSERT_EQ(m.lastError(), QStringLiteral("Unknown order"));
    m.setLanguage(AppLanguage::ko);
    EXPECT_EQ(m.lastError(), QStringLiteral("Unknown order"));
}
