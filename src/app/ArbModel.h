#pragma once
// The observable model of the arbitrage window.
//
// Owns the feed hub and the leg state machine. While running it refreshes once a second: the
// hub's snapshot copies, the symbol universe, the funding and basis matrix, the scan, the
// selection kept current, and every paper book marked (stale orphans flattened). Its actions
// are what the window calls: start and stop, refresh, open a paper book from an opportunity,
// close one book or all, switch a venue on or off. Nothing reaches a venue's order interface,
// and nothing but the language (read once from the settings) comes from outside.
//
// Errors and confirmations land in lastError and lastFlash and stay until the banner is
// dismissed or a later message replaces them. Setters that store an equal value notify nobody;
// `books` notifies on every refresh.

#include "models/ArbRecords.h"
#include "platform/Clock.h"
#include "platform/Observable.h"
#include "platform/Settings.h"
#include "platform/Tasks.h"
#include "services/L10n.h"
#include "services/arb/ArbExecution.h"
#include "services/arb/ArbFeedHub.h"
#include "services/arb/ArbScanner.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vellandor {

struct ArbModelServices {
    // Hosts, poll pause, client factory and clock of the feed hub (a null clock takes `clock`).
    ArbFeedHub::Options hub;
    SettingsPtr settings; // where the language is read from; null: the standard store
    ClockPtr clock;       // null: the system clock
    std::chrono::milliseconds refreshPeriod{1000};
    // Called on the thread that runs each scan, just before it (tests watch where scans run).
    std::function<void()> onScan;
};

class ArbModel : public QObject {
    Q_OBJECT

public:
    static constexpr double minimumNotional = 50;

    explicit ArbModel(ArbModelServices services = {}, QObject *parent = nullptr);
    ~ArbModel() override;

    // ---- Observable state ------------------------------------------------------------------
    VELLANDOR_PROPERTY(AppLanguage, language, setLanguage)
    VELLANDOR_PROPERTY(std::vector<ExchangeID>, enabledVenues, setEnabledVenues)
    VELLANDOR_PROPERTY(QStringList, symbols, setSymbols)
    VELLANDOR_PROPERTY(bool, symbolsLoading, setSymbolsLoading)
    VELLANDOR_PROPERTY(std::optional<ArbStrategyKind>, kindFilter, setKindFilter)
    VELLANDOR_PROPERTY(std::vector<ArbMatrixCell>, matrix, setMatrix)
    VELLANDOR_PROPERTY(std::vector<ArbOpportunity>, opportunities, setOpportunities)
    VELLANDOR_PROPERTY(bool, isRunning, setIsRunning)
    VELLANDOR_PROPERTY(std::optional<Date>, lastRefresh, setLastRefresh)
    // Enabled venues that gave no fresh perpetual quote in the feed's last finished cycle (none
    // until a cycle has finished since the feed started).
    VELLANDOR_PROPERTY(std::vector<ExchangeID>, unreachableVenues, setUnreachableVenues)
    VELLANDOR_PROPERTY(std::optional<QString>, lastError, setLastError)
    VELLANDOR_PROPERTY(std::optional<QString>, lastFlash, setLastFlash)
    VELLANDOR_PROPERTY(std::optional<QString>, selectedOpportunityID, setSelectedOpportunityID)
    VELLANDOR_PROPERTY(std::optional<ArbOpportunity>, selectedOpportunity, setSelectedOpportunity)

public:
    // USDT per leg for the next open. A value that is not finite, or 0 or below, is refused:
    // the notional keeps its value and lastError explains. Returns whether it was stored.
    double notional() const { return m_notional; }
    bool setNotional(double value);
    // The scanner's thresholds. A minimum net rate that is not finite is refused the same way.
    const ArbScanConfig &scanConfig() const { return m_scanConfig; }
    bool setScanConfig(const ArbScanConfig &config);
    // The rate field's store: max(value, 0) as the minimum net rate (a fraction per year).
    bool setMinNetApr(double value);
    // Every book kept by this model, newest first; flat books stay.
    const std::vector<ArbBook> &books() const { return m_books; }

    // ---- Lifecycle -------------------------------------------------------------------------
    void start();   // hub and refresh loop; nothing while running
    void stop();    // cancels the loop and stops the hub; lists stay as they are
    // One whole refresh pass at once, on the calling thread: its results are in place when it
    // returns.
    void refresh();
    // One refresh pass the way the loop runs them (the toolbar's refresh button): the snapshot
    // copies, universe and matrix at once, the scan on a worker so a full universe never stalls
    // the screen, its result applied on this thread when it comes back (`refreshed`). A pass
    // overtaken by a later one that has landed meanwhile is dropped; stop() drops it too.
    void requestRefresh();
    // Requested passes whose scan has not come back yet.
    int refreshesPending() const { return m_refreshesPending; }
    void syncLanguage(AppLanguage language) { setLanguage(language); }

    // ---- Venues and books ------------------------------------------------------------------
    void applyVenueToggle(ExchangeID venue, bool on);
    void open(const ArbOpportunity &opportunity);
    void closeBook(const QString &bookID);
    void closeAll();

    // ---- Derived reads ---------------------------------------------------------------------
    std::vector<ArbMatrixCell> cells(const QString &symbol) const; // in enabledVenues order
    std::vector<ArbOpportunity> filteredOpportunities() const;
    std::vector<ArbBook> openBooks() const; // open, orphan or reducing
    int openBookCount() const;

    // Symbols of every perpetual quote of the venues, by the largest |funding| on any of them
    // (unknown counts as 0), ties within 1e-12 by symbol text.
    static QStringList symbolUniverse(const ArbSnapshotMap &snapshots, const std::vector<ExchangeID> &venues);
    // Whether the feed is running and not one enabled venue answers.
    bool nothingArrives() const;
    // The display names of the unreachable venues, comma-separated.
    QString unreachableNames() const;
    // The text of `key` in the current language with up to two text arguments.
    QString t(const QString &key, const QString &a = {}, const QString &b = {}) const;

    ArbFeedHub &hub() { return *m_hub; }
    ArbLegStateMachine &machine() { return m_machine; }

signals:
    void languageChanged();
    void enabledVenuesChanged();
    void symbolsChanged();
    void symbolsLoadingChanged();
    void scanConfigChanged();
    void notionalChanged();
    void kindFilterChanged();
    void matrixChanged();
    void opportunitiesChanged();
    void booksChanged();
    void isRunningChanged();
    void lastRefreshChanged();
    void unreachableVenuesChanged();
    void lastErrorChanged();
    void lastFlashChanged();
    void selectedOpportunityIDChanged();
    void selectedOpportunityChanged();
    // One refresh pass has finished.
    void refreshed();

private:
    // One refresh pass: the GUI-thread part before the scan, the scan (pure, on any thread), and
    // the GUI-thread part after it.
    struct Pass {
        std::shared_ptr<const ArbSnapshotMap> snapshots;
        QStringList universe;
        std::vector<ExchangeID> venues;
        ArbScanConfig config;
        Date now = 0;
        bool scannable = false; // the minimum rate is a number
        bool answered = false;  // an enabled venue's quote in it is fresh: quotes arrive
        quint64 number = 0;     // passes are numbered as they begin
        std::shared_ptr<const std::function<void()>> onScan;
    };
    struct ScanResult {
        std::vector<ArbOpportunity> list;
        QString fingerprint;
    };
    Pass beginPass();
    static ScanResult runScan(const Pass &pass);
    void finishPass(const Pass &pass, ScanResult result);
    // Begins a pass, scans it on a worker and lands it unless the model is gone or `token` has
    // been cancelled meanwhile. A requested pass counts itself out of refreshesPending.
    static QCoro::Task<void> passOnWorker(QPointer<ArbModel> self, CancelTokenPtr token, bool requested);
    // Shows a failed refresh pass on the banner ("arb.err.refresh").
    static ErrorSink refreshFailureSink(QPointer<ArbModel> self);

    void restartFeeds();
    // A banner text made from the tables, kept with how to make it again, so that it follows a
    // change of language while it stands.
    using TextRecipe = std::function<QString()>;
    struct ShownText {
        TextRecipe recipe;
        QString rendered;
    };
    void showError(TextRecipe recipe);
    void showFlash(TextRecipe recipe);
    // The banner's texts made again in the language just chosen (those still standing as made).
    void followLanguage();
    QString localizedOrphan(const std::optional<QString> &reason) const;
    QString localizedRisk(const QString &reason) const;
    static QString fingerprint(const std::vector<ArbOpportunity> &scan);

    ClockPtr m_clock;
    std::chrono::milliseconds m_refreshPeriod;
    std::unique_ptr<ArbFeedHub> m_hub;
    ArbLegStateMachine m_machine;
    TaskSlot m_loopTask;
    CancelTokenPtr m_requestToken = makeToken(); // requested passes; replaced by stop()
    int m_refreshesPending = 0;
    std::shared_ptr<const std::function<void()>> m_onScan;
    QString m_lastOpportunityFingerprint;
    quint64 m_passesBegun = 0;
    quint64 m_lastPassFinished = 0;

    AppLanguage m_language = AppLanguage::en;
    std::vector<ExchangeID> m_enabledVenues;
    QStringList m_symbols;
    bool m_symbolsLoading = false;
    ArbScanConfig m_scanConfig;
    double m_notional = 500;
    std::optional<ArbStrategyKind> m_kindFilter;
    std::vector<ArbMatrixCell> m_matrix;
    std::vector<ArbOpportunity> m_opportunities;
    std::vector<ArbBook> m_books;
    bool m_isRunning = false;
    std::optional<Date> m_lastRefresh;
    std::vector<ExchangeID> m_unreachableVenues;
    int m_cyclesAtFeedStart = 0; // the hub's finished cycles when its feed last (re)started
    std::optional<QString> m_lastError;
    std::optional<QString> m_lastFlash;
    ShownText m_errorText;
    ShownText m_flashText;
    std::optional<QString> m_selectedOpportunityID;
    std::optional<ArbOpportunity> m_selectedOpportunity;
};

} // namespace vellandor
