// The desk model: construction, start-up and shut-down, the paper reset, language and keys,
// the status line, the error and flash banners, and the risk halt.

#include "app/AppModel.h"

#include "exchanges/ExchangeFactory.h"
#include "services/FlowBook.h"
#include "services/InstrumentDirectory.h"
#include "services/KeychainStore.h"
#include "services/PaperEngine.h"
#include "services/RiskGuard.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <utility>
#include <variant>

namespace vellandor {

namespace {

// The key monitor of a desk that was given none: it takes the handler and never calls it.
class SilentKeyMonitor : public KeyMonitor {
public:
    void install(Handler) override { m_installed = true; }
    void remove() override { m_installed = false; }
    bool isInstalled() const override { return m_installed; }

private:
    bool m_installed = false;
};

} // namespace

AppModel::AppModel(AppModelServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services))
{
    m_clock = m_services.clock ? m_services.clock : Clock::system();
    m_random = m_services.random ? m_services.random : std::make_shared<RandomSource>();
    m_ledger = OrderLedger([random = m_random] { return newClientOrderId(*random); });
    m_periods = m_services.periods;
    if (!m_services.settings)
        m_services.settings = SettingsStore::standard();
    // The application's real services where none were injected (tests always inject fakes).
    if (!m_services.adapterFactory)
        m_services.adapterFactory = [](ExchangeID venue) { return ExchangeFactory::liveAdapter(venue); };
    if (!m_services.fetchInstruments)
        m_services.fetchInstruments = [](ExchangeID venue) { return InstrumentDirectory::fetch(venue); };
    if (!m_services.keyMonitor)
        m_services.keyMonitor = std::make_shared<SilentKeyMonitor>();

    m_instrument = Instrument::named(QStringLiteral("BTCUSDT"), Instrument::catalog());
    m_instruments = Instrument::catalog();
    m_status = QStringLiteral("Paper · Bybit · BTCUSDT");
    m_ticker = Ticker::idle(now());
    m_book.ts = now();
    m_balance.equity = m_startingEquity;
    m_balance.available = m_startingEquity;
    m_qty = m_instrument.defaultQty;
    m_sizePresets = m_instrument.sizePresetValues(5);
    m_risk = std::make_unique<RiskGuard>(m_services.settings, m_clock);
    m_language = AppLanguageUtil::loadPersisted(*m_services.settings);
    m_flowBook = std::make_unique<FlowBook>();
    m_paper = std::make_unique<PaperEngine>(m_instrument, m_startingEquity, m_random, m_clock);

    if (m_services.keychain)
        QObject::connect(m_services.keychain.get(), &KeychainStore::changed, this, &AppModel::refreshKeyFlag);
    // The halt notice goes by its own clear or by the banner's close button.
    QObject::connect(this, &AppModel::lastFlashChanged, this, &AppModel::releaseAfterHalt);
    // An error and a failed connection's status line are set in many places; how each was made
    // is taken when it comes, so a language switch can make it again.
    QObject::connect(this, &AppModel::lastErrorChanged, this, [this] {
        if (!m_followingLanguage)
            m_errorRendering = m_lastError ? renderingOf(*m_lastError) : nullptr;
    });
    QObject::connect(this, &AppModel::statusChanged, this, [this] {
        if (!m_followingLanguage)
            m_statusRendering = renderingOf(m_status);
    });
    QObject::connect(this, &AppModel::modeChanged, this, &AppModel::syncLiveNotConnected);
    QObject::connect(this, &AppModel::connectionChanged, this, &AppModel::syncLiveNotConnected);
    // A ticket switch does what it shows: turning a leg off stops it at once.
    QObject::connect(this, &AppModel::trailTPEnabledChanged, this, [this] { trailSwitchChanged(true); });
    QObject::connect(this, &AppModel::trailSLEnabledChanged, this, [this] { trailSwitchChanged(false); });

    setQty(m_instrument.defaultQty);
    m_risk->switchAccount(riskAccount());
    pullPaper();
    m_risk->resetSession(m_startingEquity);
    loadWatchlist();
    refreshKeyFlag();
    const QString languageKey = QString::fromLatin1(AppLanguageUtil::settingKey);
    if (!m_services.settings->stringValue(languageKey))
        m_services.settings->setString(languageKey, rawValue(m_language));
    updateStatus();
}

AppModel::~AppModel()
{
    // Loops check their token before touching the model, so cancelling here ends them safely.
    m_slots.cancelAll();
    m_lifetime->cancel();
    removeHotkeys();
}

void AppModel::setLanguage(AppLanguage language)
{
    if (language == m_language)
        return;
    m_language = language;
    followLanguage();
    emit languageChanged();
    m_services.settings->setString(QString::fromLatin1(AppLanguageUtil::settingKey), rawValue(language));
    updateStatus();
}

QString AppModel::t(const QString &key, std::initializer_list<L10n::Arg> args) const
{
    QString text = L10n::t(key, m_language, args);
    rememberRendering(key, args, text);
    return text;
}

// ---- Texts that follow the language -----------------------------------------------------------

struct AppModel::Rendering {
    QString key;
    std::vector<std::variant<L10n::Arg, RenderingPtr>> args;
};

void AppModel::rememberRendering(const QString &key, std::initializer_list<L10n::Arg> args, const QString &text) const
{
    auto rendering = std::make_shared<Rendering>();
    rendering->key = key;
    rendering->args.reserve(args.size());
    for (const L10n::Arg &arg : args) {
        // An argument the lookup gave just before (a side, a reason, a transport failure) is made
        // again with the text around it.
        const QString *argText = std::get_if<QString>(&arg.value());
        RenderingPtr inner = argText ? renderingOf(*argText) : nullptr;
        if (inner)
            rendering->args.emplace_back(std::move(inner));
        else
            rendering->args.emplace_back(arg);
    }
    m_recentTexts[m_recentNext] = {text, std::move(rendering)};
    m_recentNext = (m_recentNext + 1) % m_recentTexts.size();
}

AppModel::RenderingPtr AppModel::renderingOf(const QString &text) const
{
    if (text.isEmpty())
        return nullptr;
    // Newest first: of two keys giving the same text, the one just used is the one meant.
    for (std::size_t i = 1; i <= m_recentTexts.size(); ++i) {
        const auto &[shown, rendering] = m_recentTexts[(m_recentNext + m_recentTexts.size() - i) % m_recentTexts.size()];
        if (rendering && shown == text)
            return rendering;
    }
    if (m_statusRendering && text == m_status)
        return m_statusRendering; // a failed connection's line, named again by a refusal
    return nullptr;
}

QString AppModel::render(const RenderingPtr &rendering) const
{
    std::vector<L10n::Arg> args;
    args.reserve(rendering->args.size());
    for (const auto &arg : rendering->args) {
        if (const auto *inner = std::get_if<RenderingPtr>(&arg))
            args.emplace_back(render(*inner));
        else
            args.push_back(std::get<L10n::Arg>(arg));
    }
    return L10n::t(rendering->key, m_language, std::span<const L10n::Arg>(args));
}

void AppModel::followLanguage()
{
    const QScopedValueRollback following(m_followingLanguage, true);
    // The notice first: the flash that shows it must still be recognised as it.
    if (m_haltNotice && m_haltRendering)
        m_haltNotice = render(m_haltRendering);
    if (m_afterHalt && m_afterHaltRendering)
        m_afterHalt = render(m_afterHaltRendering);
    if (m_lastFlash && m_flashRendering)
        setLastFlash(render(m_flashRendering));
    if (m_lastError && m_errorRendering)
        setLastError(render(m_errorRendering));
    // Only a failed live connection keeps its line; every other status is rebuilt anyway.
    if (m_mode == TradingMode::live && m_connection == ConnectionState::error && m_statusRendering)
        setStatus(render(m_statusRendering));
}

// ---- Start-up and shut-down -----------------------------------------------------------------

void AppModel::start()
{
    if (m_didStart)
        return;
    m_didStart = true;
    installHotkeys();
    startWatchQuotePoll();
    ++m_startupTasks;
    QPointer<AppModel> self(this);
    const ExchangeID venue = m_exchange;
    runAction([self, venue]() -> QCoro::Task<void> {
        if (!self)
            co_return;
        if (self->m_services.keychain && !self->m_services.keychain->isLoaded()) {
            const auto keychain = self->m_services.keychain;
            try {
                co_await keychain->refresh();
            } catch (const std::exception &) {
                // No keyring: every venue reads as without keys; live mode says so.
            }
            if (!self)
                co_return;
            self->refreshKeyFlag();
        }
        co_await self->refreshInstruments(venue);
        if (!self)
            co_return;
        co_await self->reconnectCurrent();
    });
}

void AppModel::stop()
{
    m_didStart = false;
    // A reconnection still waiting for its adapter must not start a loop after the stop.
    ++m_connectGeneration;
    for (const QString &slot : {tickTaskSlot, livePumpSlot, candleTaskSlot, candlePollSlot, watchPollSlot})
        m_slots.cancel(slot);
    removeHotkeys();
    // A stopped desk trades through nothing: the adapter is being disconnected.
    m_linkedAdapter.reset();
    if (m_live)
        dropAdapter(m_live);
}

void AppModel::dropAdapter(ExchangePtr adapter)
{
    if (!adapter)
        return;
    // The task holds the adapter until its disconnect has finished; nobody waits for it.
    detach([adapter]() -> QCoro::Task<void> { co_await adapter->disconnect(); }, {});
}

void AppModel::resetPaper()
{
    m_paper->reset(m_instrument, m_startingEquity);
    // The paper account starts a fresh day, halt lifted. In live mode the model shows, and the
    // guard measures, the venue's account: its session stays as it is and the paper wallet never
    // reaches the guard in its place.
    m_risk->resetSession(paperRiskAccount(), m_startingEquity);
    if (m_mode == TradingMode::paper)
        pullPaper();
    flash(t(QStringLiteral("flash.paperReset")));
}

QString AppModel::paperRiskAccount()
{
    return QStringLiteral("paper");
}

QString AppModel::liveRiskAccount(ExchangeID venue, bool testnet)
{
    // A venue's demo account and its real one are two accounts.
    return QStringLiteral("live:") + rawValue(venue) + (testnet ? QStringLiteral(":demo") : QString());
}

QString AppModel::riskAccount() const
{
    if (m_mode == TradingMode::paper)
        return paperRiskAccount();
    const auto creds = loadCredentials(m_exchange);
    return liveRiskAccount(m_exchange, creds && creds->testnet);
}

std::optional<Credentials> AppModel::loadCredentials(ExchangeID venue) const
{
    if (!m_services.keychain)
        return std::nullopt;
    try {
        return m_services.keychain->load(venue);
    } catch (const std::exception &) {
        return std::nullopt; // no keyring: no credentials
    }
}

void AppModel::refreshKeyFlag()
{
    setHasKeysForSelection(m_services.keychain && m_services.keychain->hasKeys(m_exchange));
}

QCoro::Task<std::optional<QString>> AppModel::rereadKeys()
{
    QPointer<AppModel> self(this);
    const auto keychain = m_services.keychain;
    if (!keychain)
        co_return std::nullopt;
    std::optional<QString> cannotLook;
    try {
        co_await keychain->loadFresh(m_exchange);
    } catch (const std::exception &e) {
        cannotLook = self ? self->localizeError(e) : QString::fromUtf8(e.what());
    }
    if (self)
        self->refreshKeyFlag();
    co_return cannotLook;
}

// ---- Status line ----------------------------------------------------------------------------

void AppModel::updateStatus()
{
    const QString name = displayName(m_exchange);
    const QString symbol = m_instrument.symbol;
    // Orders whose reply was lost stay in sight until each is settled, whatever the desk shows.
    const int unknownCount = m_ledger.unknownCount();
    const QString unknown = unknownCount == 0 ? QString()
                                              : QStringLiteral(" · ") + t(QStringLiteral("status.unknownOrders"), {unknownCount});
    if (m_connection == ConnectionState::connecting) {
        setStatus(t(QStringLiteral("status.connecting"), {name}) + unknown);
        return;
    }
    if (m_mode == TradingMode::live) {
        if (m_connection == ConnectionState::error)
            return; // the failed connection's text stays
        const auto creds = loadCredentials(m_exchange);
        const QString word = (creds && creds->testnet) ? t(QStringLiteral("status.testnet"))
                                                       : t(QStringLiteral("status.mainnet"));
        setStatus(t(QStringLiteral("status.live"), {name, word, symbol}) + unknown);
        return;
    }
    setStatus(t(m_paper->usingLiveMarket() ? QStringLiteral("status.paperLive") : QStringLiteral("status.paper"),
                {name, symbol})
              + unknown);
}

// ---- Errors and flashes ---------------------------------------------------------------------

QString AppModel::localizeError(const std::exception &error) const
{
    if (const auto *keyring = dynamic_cast<const KeyringFailure *>(&error))
        return keyringText(*keyring);
    if (const auto *ex = dynamic_cast<const ExchangeError *>(&error)) {
        switch (ex->kind()) {
        case ExchangeError::Kind::missingCredentials:
            return t(QStringLiteral("error.missingKeys"));
        case ExchangeError::Kind::decoding:
            return t(QStringLiteral("error.decoding"));
        case ExchangeError::Kind::network:
        case ExchangeError::Kind::outcomeUnknown: // a write whose reply the transport lost
            // The transport's fixed failures ("Host not found") read in the trader's language.
            if (const std::optional<QString> key = L10n::transportKey(ex->payload()))
                return t(*key);
            return ex->description();
        case ExchangeError::Kind::rejected:
            // The paper engine's own refusal is the desk's text: made through the tables, so it
            // reads in the trader's language and follows a change of it on the banner.
            if (ex->payload() == QLatin1String("No position"))
                return t(QStringLiteral("error.noPosition"));
            return ex->description();
        default:
            return ex->description();
        }
    }
    return QString::fromUtf8(error.what());
}

QString AppModel::keyringText(const KeyringFailure &failure) const
{
    const bool locked = failure.cause() == SecretStoreError::Kind::accessDenied;
    switch (failure.step()) {
    case KeyringFailure::Step::unavailable:
        return t(QStringLiteral("keyring.unavailable"));
    case KeyringFailure::Step::read:
        return t(locked ? QStringLiteral("keyring.readLocked") : QStringLiteral("keyring.readFailed"),
                 {failure.status()});
    case KeyringFailure::Step::save:
        return t(locked ? QStringLiteral("keyring.saveLocked") : QStringLiteral("keyring.saveFailed"),
                 {failure.status()});
    case KeyringFailure::Step::remove:
        return t(locked ? QStringLiteral("keyring.removeLocked") : QStringLiteral("keyring.removeFailed"),
                 {displayName(failure.venue()), failure.status()});
    }
    return failure.description();
}

QString AppModel::notConnectedText() const
{
    const QString venue = displayName(m_exchange);
    return m_connection == ConnectionState::connecting ? t(QStringLiteral("status.connecting"), {venue})
                                                       : t(QStringLiteral("live.notConnected"), {venue});
}

QString AppModel::localizeError(const std::exception_ptr &error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return localizeError(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

void AppModel::showError(const std::exception_ptr &error)
{
    setLastError(localizeError(error));
}

void AppModel::followRiskAccount(const QString &account)
{
    m_risk->switchAccount(account);
    // A halt of that account that ended with its day while the desk was away takes its cancels
    // with it: they stand only while the halt does.
    if (!m_risk->halted())
        perform(m_ledger.withdrawHaltCancels(account));
}

void AppModel::flash(const QString &text)
{
    // The action that tripped a halt ends with its own confirmation: it must not take the halt's
    // place in the banner, so it shows after. A halt already lifted (a new day, a paper reset)
    // holds nothing back.
    if (m_haltNotice && m_lastFlash == m_haltNotice && m_risk->halted()) {
        m_afterHalt = text;
        m_afterHaltRendering = renderingOf(text);
        return;
    }
    showFlash(text);
}

void AppModel::flashHalt(const QString &text)
{
    m_haltNotice = text;
    m_haltRendering = renderingOf(text);
    showFlash(text, m_haltRendering);
}

void AppModel::releaseAfterHalt()
{
    if (!m_haltNotice || m_lastFlash == m_haltNotice)
        return;
    m_haltNotice.reset();
    m_haltRendering.reset();
    const std::optional<QString> waiting = std::exchange(m_afterHalt, std::nullopt);
    RenderingPtr waitingRendering = std::exchange(m_afterHaltRendering, nullptr);
    if (waiting && !m_lastFlash && !m_lastError)
        showFlash(*waiting, std::move(waitingRendering));
}

void AppModel::showFlash(const QString &text)
{
    showFlash(text, renderingOf(text));
}

void AppModel::showFlash(const QString &text, RenderingPtr rendering)
{
    m_flashOrigin = text;
    m_flashRendering = std::move(rendering);
    setLastFlash(text);
    setLastError(std::nullopt);
    QPointer<AppModel> self(this);
    const auto pause = m_periods.flash;
    const CancelTokenPtr lifetime = m_lifetime;
    detach(
        [self, text, pause, lifetime]() -> QCoro::Task<void> {
            const bool elapsed = co_await sleepFor(pause, lifetime);
            // Matched by the text as it was first shown: a language switch since has written the
            // same flash in other words.
            if (elapsed && self && self->lastFlash() && self->m_flashOrigin == text)
                self->setLastFlash(std::nullopt);
        },
        {});
}

ErrorSink AppModel::errorSink()
{
    QPointer<AppModel> self(this);
    return [self](const std::exception_ptr &error) {
        if (!self)
            return;
        ++self->m_escapedFailures;
        self->showError(error);
    };
}

void AppModel::runAction(std::function<QCoro::Task<void>()> body)
{
    detach(std::move(body), errorSink());
}

// ---- Risk -----------------------------------------------------------------------------------

QString AppModel::riskHaltText() const
{
    const QString reasonKey = m_risk->haltReasonKey().value_or(QStringLiteral("risk.haltDaily"));
    return t(QStringLiteral("error.riskHalt"), {t(reasonKey)});
}

bool AppModel::riskRefuses(bool reduceOnly)
{
    if (m_risk->enabled() && m_risk->halted() && !reduceOnly) {
        setLastError(riskHaltText());
        return true;
    }
    return false;
}

void AppModel::evaluateRisk(bool accountRead)
{
    // The guard follows wallets read from the account it measures. A snapshot not filled from it
    // yet (right after a connect, a reconnect, a mode or venue change) would read as a wallet of 0:
    // the day would start at 0, or a day started earlier would lose the whole wallet and halt.
    if (!accountRead)
        return;
    const bool wasHalted = m_risk->halted();
    const bool halted = m_risk->observe(m_balance.equity - m_balance.upnl);
    const bool tripped = halted && !wasHalted;
    // Ended without the trader's resume (a new risk day): its cancels stand no longer either.
    if (wasHalted && !halted)
        perform(m_ledger.withdrawHaltCancels(riskAccount()));
    if (tripped) {
        // The venue's answers to this trip's cancels tell the banner what the halt stopped.
        m_haltTripCancels = 0;
        m_haltTripCancelled = 0;
        m_haltTripRetry.clear();
        m_haltTripFailed = false;
    }
    // A standing halt is kept on every account read, not only when it trips.
    std::vector<Order> venueCancels;
    const int cancelledNow = keepHalt(venueCancels);
    const QString reason = t(m_risk->haltReasonKey().value_or(QStringLiteral("risk.haltDaily")));
    if (!tripped) {
        if (cancelledNow > 0)
            flashHalt(t(QStringLiteral("flash.riskHaltCancelled"), {reason, cancelledNow}));
        startHaltCancels(venueCancels);
        return;
    }
    if (m_mode == TradingMode::live)
        mergeLiveOrders();
    m_haltTripCancelled = cancelledNow;
    if (venueCancels.empty()) {
        m_haltTripCancels = -1;
        flashHalt(cancelledNow > 0 ? t(QStringLiteral("flash.riskHaltCancelled"), {reason, cancelledNow})
                                   : t(QStringLiteral("flash.riskHalt"), {reason}));
        return;
    }
    // The venue's orders are being cancelled: the count follows once the venue has answered.
    flashHalt(t(QStringLiteral("flash.riskHalt"), {reason}));
    startHaltCancels(venueCancels);
}

void AppModel::resumeRisk()
{
    m_risk->resume();
    // The halt is over: what waited behind its notice is old news.
    m_haltNotice.reset();
    m_haltRendering.reset();
    m_afterHalt.reset();
    m_afterHaltRendering.reset();
    showFlash(t(QStringLiteral("flash.riskResume")));
    // The halt's cancels stand only while it does: those of this account's orders not gone yet are
    // withdrawn, and the orders work as the trader sent them.
    perform(m_ledger.withdrawHaltCancels(riskAccount()));
}

} // namespace vellandor
