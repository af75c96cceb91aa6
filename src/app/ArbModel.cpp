#include "app/ArbModel.h"

#include "platform/ExchangeError.h"

#include <QPointer>
#include <QUnhandledException>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroFuture>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace vellandor {

namespace {

// A number of the fingerprint: rounded half away from zero, as decimal text.
QString rounded(double value)
{
    return std::isfinite(value) ? QString::number(std::llround(value)) : QStringLiteral("nan");
}

bool isOpenPhase(ArbBookPhase phase)
{
    return phase == ArbBookPhase::open || phase == ArbBookPhase::orphan || phase == ArbBookPhase::reducing;
}

// What a failure says, made again in whatever language is chosen when it is shown: the
// transport's fixed texts ("Host not found") through the tables, anything else as written.
struct FailureWords {
    std::optional<QString> key;
    QString text;

    QString in(AppLanguage lang) const { return key ? L10n::t(*key, lang) : text; }
};

std::optional<QString> transportKeyOf(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const QUnhandledException &e) {
        return transportKeyOf(e.exception());
    } catch (const ExchangeError &e) {
        if (e.kind() == ExchangeError::Kind::network || e.kind() == ExchangeError::Kind::outcomeUnknown)
            return L10n::transportKey(e.payload());
    } catch (...) {
    }
    return std::nullopt;
}

FailureWords failureWords(const std::exception_ptr &error)
{
    return {transportKeyOf(error), exceptionText(error)};
}

} // namespace

ArbModel::ArbModel(ArbModelServices services, QObject *parent)
    : QObject(parent),
      m_clock(services.clock ? services.clock : Clock::system()),
      m_refreshPeriod(services.refreshPeriod),
      m_machine(m_clock),
      m_enabledVenues(ArbFeedHub::supportedVenues())
{
    if (!services.hub.clock)
        services.hub.clock = m_clock;
    m_hub = std::make_unique<ArbFeedHub>(std::move(services.hub));
    if (services.onScan)
        m_onScan = std::make_shared<const std::function<void()>>(std::move(services.onScan));
    const SettingsPtr settings = services.settings ? services.settings : SettingsStore::standard();
    m_language = AppLanguageUtil::loadPersisted(*settings);
    connect(this, &ArbModel::languageChanged, this, &ArbModel::followLanguage);
}

ArbModel::~ArbModel()
{
    m_loopTask.cancel();
    m_requestToken->cancel();
    m_hub->stop();
}

// ---- Settings of the scan and the open -------------------------------------------------------

bool ArbModel::setNotional(double value)
{
    // A notional that is not a number would size every leg as NaN; 0 or less opens nothing real.
    if (!std::isfinite(value) || value <= 0) {
        showError([this] { return t(QStringLiteral("arb.err.notional")); });
        return false;
    }
    assignIfChanged(m_notional, value, [this] { emit notionalChanged(); });
    return true;
}

bool ArbModel::setScanConfig(const ArbScanConfig &config)
{
    if (!std::isfinite(config.minNetApr)) {
        showError([this] { return t(QStringLiteral("arb.err.minApr")); });
        return false;
    }
    assignIfChanged(m_scanConfig, config, [this] { emit scanConfigChanged(); });
    return true;
}

bool ArbModel::setMinNetApr(double value)
{
    ArbScanConfig config = m_scanConfig;
    config.minNetApr = std::isfinite(value) ? std::max(value, 0.0) : value;
    return setScanConfig(config);
}

// ---- Lifecycle -------------------------------------------------------------------------------

void ArbModel::start()
{
    if (m_isRunning)
        return;
    setIsRunning(true);
    setSymbolsLoading(true);
    m_hub->configure(m_enabledVenues, {});
    // Counted before the start: a first cycle may finish inside it.
    m_cyclesAtFeedStart = m_hub->cyclesCompleted();
    m_hub->start();
    setUnreachableVenues({});
    QPointer<ArbModel> self(this);
    const auto period = m_refreshPeriod;
    m_loopTask.start([self, period](CancelTokenPtr token) -> QCoro::Task<void> {
        // A pass that fails says so on the banner; the next one follows after the pause, so the
        // window never goes on showing old quotes as if they were live. (Named before the
        // co_await: GCC 12 mishandles temporaries with captures inside one.)
        const std::function<QCoro::Task<void>()> pass = [self, token]() -> QCoro::Task<void> {
            co_await passOnWorker(self, token, false);
        };
        const ErrorSink onError = refreshFailureSink(self);
        while (self && !token->isCancelled()) {
            co_await survivePass(pass, token, onError);
            if (!self || token->isCancelled())
                co_return;
            co_await sleepFor(period, token);
        }
    });
}

ErrorSink ArbModel::refreshFailureSink(QPointer<ArbModel> self)
{
    return [self](const std::exception_ptr &error) {
        if (self)
            self->showError([model = self.data(), why = failureWords(error)] {
                return model->t(QStringLiteral("arb.err.refresh"), why.in(model->language()));
            });
    };
}

QCoro::Task<void> ArbModel::passOnWorker(QPointer<ArbModel> self, CancelTokenPtr token, bool requested)
{
    // A scan of a full universe takes milliseconds: it runs on a worker over this pass's own
    // copies while the screen stays live.
    // A requested pass stops counting as pending however it ends, a failed one included.
    struct Pending {
        QPointer<ArbModel> model;
        bool counted;
        ~Pending()
        {
            if (counted && model)
                --model->m_refreshesPending;
        }
    } pending{self, requested};
    auto pass = std::make_shared<const Pass>(self->beginPass());
    std::function<ScanResult()> work = [pass] { return runScan(*pass); };
    ScanResult result = co_await QtConcurrent::run(work);
    if (!self)
        co_return;
    if (requested) {
        pending.counted = false;
        --self->m_refreshesPending;
    }
    if (!token->isCancelled())
        self->finishPass(*pass, std::move(result));
}

void ArbModel::requestRefresh()
{
    ++m_refreshesPending;
    QPointer<ArbModel> self(this);
    CancelTokenPtr token = m_requestToken;
    detach(
        [self, token]() -> QCoro::Task<void> { co_await passOnWorker(self, token, true); },
        [self, token](const std::exception_ptr &error) {
            if (!token->isCancelled())
                refreshFailureSink(self)(error);
        });
}

void ArbModel::stop()
{
    m_loopTask.cancel();
    // A requested pass still scanning never lands after a stop, like the loop's own.
    m_requestToken->cancel();
    m_requestToken = makeToken();
    m_hub->stop();
    setIsRunning(false);
    setSymbolsLoading(false);
    setUnreachableVenues({});
}

QString ArbModel::fingerprint(const std::vector<ArbOpportunity> &scan)
{
    const std::size_t n = std::min<std::size_t>(scan.size(), 200);
    qsizetype size = 0;
    for (std::size_t i = 0; i < n; ++i)
        size += scan[i].id.size() + 40;
    QString print;
    print.reserve(size);
    for (std::size_t i = 0; i < n; ++i) {
        const ArbOpportunity &o = scan[i];
        if (i > 0)
            print.append(QLatin1Char(';'));
        print.append(o.id).append(QLatin1Char(':')).append(rounded(o.netApr * 100)).append(QLatin1Char(':'));
        print.append(rounded(o.basisBps * 10)).append(QLatin1Char(':')).append(rounded(o.fundingSpreadBps * 10));
    }
    return print;
}

ArbModel::Pass ArbModel::beginPass()
{
    Pass pass;
    pass.number = ++m_passesBegun;
    pass.snapshots = std::make_shared<const ArbSnapshotMap>(m_hub->snapshots());
    pass.universe = symbolUniverse(*pass.snapshots, m_enabledVenues);
    pass.venues = m_enabledVenues;
    pass.config = m_scanConfig;
    pass.now = m_clock->now();
    pass.onScan = m_onScan;
    // A minimum rate that is not a number would keep or drop opportunities at random; the
    // setters refuse one, and a scan never runs with one.
    pass.scannable = std::isfinite(m_scanConfig.minNetApr);

    setSymbols(pass.universe);
    if (!pass.universe.isEmpty())
        setSymbolsLoading(false);
    // A venue whose client absorbed every failure publishes nothing fresh: once a cycle has
    // finished, such a venue is named as not answering instead of being waited for.
    std::vector<ExchangeID> silent;
    for (ExchangeID venue : m_enabledVenues) {
        const auto it = pass.snapshots->find(venue);
        const bool answers = it != pass.snapshots->end()
                             && std::any_of(it->second.perps.begin(), it->second.perps.end(), [&](const auto &entry) {
                                    return pass.now - entry.second.updatedAt < ArbFeedHub::freshSeconds;
                                });
        if (answers)
            pass.answered = true;
        else
            silent.push_back(venue);
    }
    if (m_isRunning && m_hub->cyclesCompleted() > m_cyclesAtFeedStart)
        setUnreachableVenues(silent);
    // The hub's matrix of the universe, built from this pass's snapshot copies rather than a
    // second copy of every quote; moved in, not copied, when it changed.
    std::vector<ArbMatrixCell> matrix;
    for (ExchangeID venue : m_hub->venues()) {
        auto it = pass.snapshots->find(venue);
        if (it == pass.snapshots->end())
            continue;
        const ArbVenueSnapshot &snap = it->second;
        for (const QString &symbol : pass.universe) {
            auto p = snap.perps.find(symbol);
            auto q = snap.spots.find(symbol);
            matrix.push_back(ArbFeedHub::makeCell(venue, symbol, p != snap.perps.end() ? &p->second : nullptr,
                                                  q != snap.spots.end() ? &q->second : nullptr, pass.now));
        }
    }
    if (matrix != m_matrix) {
        m_matrix = std::move(matrix);
        emit matrixChanged();
    }
    return pass;
}

ArbModel::ScanResult ArbModel::runScan(const Pass &pass)
{
    ScanResult result;
    if (!pass.scannable)
        return result;
    if (pass.onScan)
        (*pass.onScan)();
    result.list = ArbScanner::scan(*pass.snapshots, pass.universe, pass.venues, pass.config, pass.now);
    result.fingerprint = fingerprint(result.list);
    return result;
}

void ArbModel::finishPass(const Pass &pass, ScanResult result)
{
    // A pass whose scan was overtaken by a later pass that has already landed (the refresh
    // button's, or the loop's) would only put older quotes back.
    if (pass.number < m_lastPassFinished)
        return;
    m_lastPassFinished = pass.number;
    if (pass.scannable) {
        if (m_selectedOpportunityID) {
            auto it = std::find_if(result.list.begin(), result.list.end(),
                                   [&](const ArbOpportunity &o) { return o.id == *m_selectedOpportunityID; });
            if (it != result.list.end())
                setSelectedOpportunity(*it);
        }
        if (result.fingerprint != m_lastOpportunityFingerprint) {
            m_lastOpportunityFingerprint = result.fingerprint;
            m_opportunities = std::move(result.list);
            emit opportunitiesChanged();
        }
    } else {
        showError([this] { return t(QStringLiteral("arb.err.minApr")); });
    }

    m_machine.tick(m_books, *pass.snapshots);
    emit booksChanged();
    // "Updated" says when quotes last arrived: a pass without one fresh quote of an enabled venue
    // (none has answered yet, or every one has fallen silent) leaves the time where it was.
    if (pass.answered)
        setLastRefresh(m_clock->now());
    // A venue's failure names the venue; a transport failure reads in the trader's language.
    if (const auto &failure = m_hub->lastFailure())
        showError([this, venue = failure->venue, why = failureWords(failure->error)] {
            return displayName(venue) + QStringLiteral(": ") + why.in(m_language);
        });
    emit refreshed();
}

bool ArbModel::nothingArrives() const
{
    return m_isRunning && !m_enabledVenues.empty() && m_unreachableVenues.size() >= m_enabledVenues.size();
}

QString ArbModel::unreachableNames() const
{
    QStringList names;
    for (ExchangeID venue : m_unreachableVenues)
        names.push_back(displayName(venue));
    return names.join(QStringLiteral(", "));
}

void ArbModel::refresh()
{
    const Pass pass = beginPass();
    finishPass(pass, runScan(pass));
}

// ---- Venues ----------------------------------------------------------------------------------

void ArbModel::applyVenueToggle(ExchangeID venue, bool on)
{
    std::vector<ExchangeID> venues = m_enabledVenues;
    if (on) {
        if (std::find(venues.begin(), venues.end(), venue) == venues.end())
            venues.push_back(venue);
        if (venues.size() > 5)
            venues.resize(5);
    } else {
        std::erase(venues, venue);
        if (venues.empty())
            venues = {ExchangeID::binance};
    }
    setEnabledVenues(venues);
    restartFeeds();
}

void ArbModel::restartFeeds()
{
    setSymbolsLoading(true);
    m_hub->configure(m_enabledVenues, {});
    if (m_isRunning) {
        m_hub->stop();
        m_cyclesAtFeedStart = m_hub->cyclesCompleted();
        m_hub->start();
    }
    setUnreachableVenues({});
}

// ---- Books -----------------------------------------------------------------------------------

void ArbModel::open(const ArbOpportunity &opportunity)
{
    // Refused before anything is priced: a notional that is not a positive number would size
    // every leg as NaN.
    if (!std::isfinite(m_notional) || m_notional <= 0) {
        showError([this] { return t(QStringLiteral("arb.err.notional")); });
        return;
    }
    const ArbSnapshotMap snapshots = m_hub->snapshots();
    if (snapshots.empty()) {
        showError([this] { return t(QStringLiteral("arb.err.noQuotes")); });
        return;
    }
    const double notional = std::max(m_notional, minimumNotional);
    ArbRiskGuard &guard = m_machine.risk();
    if (!guard.allowsOpen(notional, openBookCount(), opportunity.nextEventAt)) {
        const ArbOpenError refusal{guard.haltReason().value_or(QStringLiteral("risk_block"))};
        showError([this, reason = refusal.reason] { return t(QStringLiteral("arb.err.risk"), localizedRisk(reason)); });
        return;
    }
    ArbBook book = ArbBook::make(opportunity, notional, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                 m_clock->now());
    for (ArbLegRuntime &leg : book.legs) {
        const auto price = m_machine.paperPrice(leg.spec, snapshots);
        leg.spec.qtyHint = price ? notional / *price : notional;
    }
    m_machine.paper().open(book, snapshots);

    if (book.phase == ArbBookPhase::open) {
        m_books.insert(m_books.begin(), book);
        emit booksChanged();
        showFlash([this, symbol = opportunity.symbol, kind = opportunity.kind] {
            return t(QStringLiteral("arb.flash.opened"), symbol, t(textKey(kind)));
        });
        return;
    }
    const bool anyFilled = std::any_of(book.legs.begin(), book.legs.end(),
                                       [](const ArbLegRuntime &l) { return l.phase == ArbLegPhase::filled; });
    if (book.phase == ArbBookPhase::orphan && anyFilled) {
        // Kept so that the state machine flattens its filled legs.
        m_books.insert(m_books.begin(), book);
        emit booksChanged();
        showError([this, reason = book.orphanReason] { return t(QStringLiteral("arb.err.orphan"), localizedOrphan(reason)); });
        return;
    }
    showError([this, reason = book.orphanReason ? book.orphanReason : QStringLiteral("leg1_fail")] {
        return t(QStringLiteral("arb.err.orphan"), localizedOrphan(reason));
    });
}

void ArbModel::closeBook(const QString &bookID)
{
    auto it = std::find_if(m_books.begin(), m_books.end(), [&](const ArbBook &b) { return b.id == bookID; });
    if (it == m_books.end())
        return;
    m_machine.paper().close(*it, m_hub->snapshots());
    const QString symbol = it->opportunity.symbol;
    emit booksChanged();
    showFlash([this, symbol] { return t(QStringLiteral("arb.flash.closed"), symbol); });
}

void ArbModel::closeAll()
{
    const ArbSnapshotMap snapshots = m_hub->snapshots();
    for (ArbBook &book : m_books)
        if (book.phase == ArbBookPhase::open || book.phase == ArbBookPhase::orphan)
            m_machine.paper().close(book, snapshots);
    emit booksChanged();
    showFlash([this] { return t(QStringLiteral("arb.flash.closedAll")); });
}

// ---- Derived reads ---------------------------------------------------------------------------

std::vector<ArbMatrixCell> ArbModel::cells(const QString &symbol) const
{
    std::map<ExchangeID, const ArbMatrixCell *> byVenue;
    for (const ArbMatrixCell &cell : m_matrix)
        if (cell.symbol == symbol)
            byVenue.emplace(cell.venue, &cell);
    std::vector<ArbMatrixCell> out;
    for (ExchangeID venue : m_enabledVenues)
        if (auto it = byVenue.find(venue); it != byVenue.end())
            out.push_back(*it->second);
    return out;
}

std::vector<ArbOpportunity> ArbModel::filteredOpportunities() const
{
    if (!m_kindFilter)
        return m_opportunities;
    std::vector<ArbOpportunity> out;
    for (const ArbOpportunity &o : m_opportunities)
        if (o.kind == *m_kindFilter)
            out.push_back(o);
    return out;
}

std::vector<ArbBook> ArbModel::openBooks() const
{
    std::vector<ArbBook> out;
    for (const ArbBook &b : m_books)
        if (isOpenPhase(b.phase))
            out.push_back(b);
    return out;
}

int ArbModel::openBookCount() const
{
    return int(std::count_if(m_books.begin(), m_books.end(), [](const ArbBook &b) { return isOpenPhase(b.phase); }));
}

QStringList ArbModel::symbolUniverse(const ArbSnapshotMap &snapshots, const std::vector<ExchangeID> &venues)
{
    std::map<QString, double> score;
    for (ExchangeID venue : venues) {
        auto it = snapshots.find(venue);
        if (it == snapshots.end())
            continue;
        for (const auto &[key, quote] : it->second.perps) {
            const double f = quote.funding && std::isfinite(*quote.funding) ? std::abs(*quote.funding) : 0.0;
            double &s = score[key];
            s = std::max(s, f);
        }
    }
    // Scores within 1e-12 of each other count as equal, which is not transitive; so the symbols
    // are sorted by score first and neighbours within the tolerance form runs ordered by text.
    std::vector<std::pair<QString, double>> list(score.begin(), score.end()); // by text
    std::stable_sort(list.begin(), list.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    std::vector<std::pair<std::size_t, QString>> keyed;
    keyed.reserve(list.size());
    std::size_t run = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0 && list[i - 1].second - list[i].second > 1e-12)
            ++run;
        keyed.emplace_back(run, list[i].first);
    }
    std::sort(keyed.begin(), keyed.end());
    QStringList out;
    out.reserve(qsizetype(keyed.size()));
    for (const auto &[r, symbol] : keyed)
        out << symbol;
    return out;
}

// ---- Texts -----------------------------------------------------------------------------------

void ArbModel::showError(TextRecipe recipe)
{
    m_errorText = {std::move(recipe), {}};
    m_errorText.rendered = m_errorText.recipe();
    setLastError(m_errorText.rendered);
}

void ArbModel::showFlash(TextRecipe recipe)
{
    m_flashText = {std::move(recipe), {}};
    m_flashText.rendered = m_flashText.recipe();
    setLastFlash(m_flashText.rendered);
}

void ArbModel::followLanguage()
{
    // Only a text still standing as it was made is made again: one dismissed, or replaced by a
    // text from elsewhere (a venue's own words), stays as it is.
    if (m_errorText.recipe && m_lastError == m_errorText.rendered) {
        m_errorText.rendered = m_errorText.recipe();
        setLastError(m_errorText.rendered);
    }
    if (m_flashText.recipe && m_lastFlash == m_flashText.rendered) {
        m_flashText.rendered = m_flashText.recipe();
        setLastFlash(m_flashText.rendered);
    }
}

QString ArbModel::t(const QString &key, const QString &a, const QString &b) const
{
    return L10n::t(key, m_language, {a, b});
}

QString ArbModel::localizedOrphan(const std::optional<QString> &reason) const
{
    const QString code = reason.value_or(QStringLiteral("unknown"));
    const QString key = QStringLiteral("arb.orphan.") + code;
    const QString text = t(key);
    return text == key ? code : text;
}

QString ArbModel::localizedRisk(const QString &reason) const
{
    const QString key = QStringLiteral("arb.risk.") + reason;
    const QString text = t(key);
    return text == key ? reason : text;
}

} // namespace vellandor
