#pragma once
// The desk's daily risk guard: halts on the day's loss or on a streak of losing wallet steps.

#include "platform/Clock.h"
#include "platform/Settings.h"

#include <QObject>
#include <QString>
#include <map>
#include <optional>

namespace vellandor {

// Follows the wallet balance through the local calendar day (in the clock's time zone). It refuses
// nothing itself: while enabled and halted, the desk lets only reduce-only orders through.
// Every field notifies through its own signal; storing an equal value notifies nobody.
//
// The day's figures and the halt belong to one account (the paper account, each live venue's
// account): the fields below are those of the current account, and a switch to another account
// keeps this one's for the rest of the local day, so going to another mode or venue and back
// neither lifts a halt nor restarts the day. Only a new local day, a reset of that account's
// session and the trader's resume lift a halt.
class RiskGuard : public QObject {
    Q_OBJECT
public:
    enum class HaltReason { daily, streak };

    static inline const QString enabledKey = QStringLiteral("vellandor.risk.enabled");
    static inline const QString dailyLossKey = QStringLiteral("vellandor.risk.dailyLoss");
    static inline const QString maxLossesKey = QStringLiteral("vellandor.risk.maxLosses");
    static constexpr double defaultDailyLoss = 200;
    // The largest daily loss limit the settings take; a stored value above it reads as the default.
    static constexpr double maxDailyLoss = 1e9;
    static constexpr qint64 defaultMaxLosses = 3;
    // A wallet step of at least this size counts as a loss (down) or clears the streak (up).
    static constexpr double stepThreshold = 0.5;

    // Reads the three settings (defaults: on, 200, 3) without writing them back.
    explicit RiskGuard(SettingsPtr settings = SettingsStore::standard(), ClockPtr clock = Clock::system(),
                       QObject *parent = nullptr);

    // Persisted settings. Every set writes the setting, also when the value is unchanged.
    bool enabled() const { return m_enabled; }
    void setEnabled(bool value);
    double dailyLossLimit() const { return m_dailyLossLimit; } // 0 or less: no daily check
    void setDailyLossLimit(double value); // a non-finite value is ignored
    qint64 maxConsecutiveLosses() const { return m_maxConsecutiveLosses; } // 0 or less: no streak check
    void setMaxConsecutiveLosses(qint64 value);

    bool halted() const { return m_halted; }
    void setHalted(bool value);
    std::optional<HaltReason> haltReason() const { return m_haltReason; }
    void setHaltReason(std::optional<HaltReason> value);
    // The message key of the halt's reason: "risk.haltDaily" or "risk.haltStreak"; absent when
    // not halted. Readers look the text up in the current language.
    std::optional<QString> haltReasonKey() const;
    static QString messageKey(HaltReason reason);
    // Manual resume: lifts the halt and clears its reason.
    void resume();

    qint64 consecutiveLosses() const { return m_consecutiveLosses; }
    QString dayKey() const { return m_dayKey; } // "yyyy-MM-dd", local date
    std::optional<double> dayStartWallet() const { return m_dayStartWallet; }
    std::optional<double> lastWallet() const { return m_lastWallet; }
    double dayRealizedPnL() const { return m_dayRealizedPnL; }

    // Feeds one wallet balance (equity without unrealised result); returns whether the guard is
    // halted afterwards. Disabled, or a non-finite wallet: nothing changes.
    bool observe(double wallet);
    // Starts a fresh day at `wallet`; with none, the next observation becomes the day start.
    void resetSession(std::optional<double> wallet);
    // The same for the session of `account`, current or kept.
    void resetSession(const QString &account, std::optional<double> wallet);

    // The account the fields belong to ("" until the first switch).
    QString account() const { return m_account; }
    // Makes `account` the current one: the current session is kept under its name, and the
    // session kept for `account` comes back (a kept one of an earlier day starts afresh, as the
    // day's first observation would; none kept: a fresh day whose start is the next observation).
    void switchAccount(const QString &account);

    // Today's key from the clock: the local date as "yyyy-MM-dd".
    QString todayKey() const;

Q_SIGNALS:
    void enabledChanged();
    void dailyLossLimitChanged();
    void maxConsecutiveLossesChanged();
    void haltedChanged();
    void haltReasonChanged();
    void consecutiveLossesChanged();
    void dayKeyChanged();
    void dayStartWalletChanged();
    void lastWalletChanged();
    void dayRealizedPnLChanged();

private:
    void rollDayIfNeeded(double wallet);
    void startDay(const QString &key, std::optional<double> wallet);
    void setConsecutiveLosses(qint64 value);
    void setDayKey(const QString &value);
    void setDayStartWallet(std::optional<double> value);
    void setLastWallet(std::optional<double> value);
    void setDayRealizedPnL(double value);
    void halt(HaltReason reason);

    // One account's day: what the fields below hold for the current account.
    struct Session {
        QString dayKey;
        std::optional<double> dayStartWallet;
        std::optional<double> lastWallet;
        double dayRealizedPnL = 0;
        qint64 consecutiveLosses = 0;
        bool halted = false;
        std::optional<HaltReason> haltReason;
    };
    Session current() const;
    void load(const Session &session);

    SettingsPtr m_settings;
    ClockPtr m_clock;
    bool m_enabled = true;
    double m_dailyLossLimit = defaultDailyLoss;
    qint64 m_maxConsecutiveLosses = defaultMaxLosses;
    bool m_halted = false;
    std::optional<HaltReason> m_haltReason;
    qint64 m_consecutiveLosses = 0;
    QString m_dayKey;
    std::optional<double> m_dayStartWallet;
    std::optional<double> m_lastWallet;
    double m_dayRealizedPnL = 0;
    QString m_account;
    std::map<QString, Session> m_kept; // the other accounts' sessions
};

} // namespace vellandor
