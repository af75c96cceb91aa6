#include "services/RiskGuard.h"
#include "platform/Observable.h"

#include <cmath>

namespace vellandor {

RiskGuard::RiskGuard(SettingsPtr settings, ClockPtr clock, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_clock(clock ? std::move(clock) : Clock::system())
{
    if (m_settings) {
        m_enabled = m_settings->boolValue(enabledKey).value_or(true);
        const double limit = m_settings->doubleValue(dailyLossKey).value_or(0);
        m_dailyLossLimit = limit > 0 && limit <= maxDailyLoss ? limit : defaultDailyLoss;
        const qint64 streak = m_settings->intValue(maxLossesKey).value_or(0);
        m_maxConsecutiveLosses = streak >= 1 ? streak : defaultMaxLosses;
    }
    m_dayKey = todayKey();
}

void RiskGuard::setEnabled(bool value)
{
    assignIfChanged(m_enabled, value, [this] { emit enabledChanged(); });
    if (m_settings)
        m_settings->setBool(enabledKey, value);
}

void RiskGuard::setDailyLossLimit(double value)
{
    if (!std::isfinite(value))
        return;
    assignIfChanged(m_dailyLossLimit, value, [this] { emit dailyLossLimitChanged(); });
    if (m_settings)
        m_settings->setDouble(dailyLossKey, value);
}

void RiskGuard::setMaxConsecutiveLosses(qint64 value)
{
    assignIfChanged(m_maxConsecutiveLosses, value, [this] { emit maxConsecutiveLossesChanged(); });
    if (m_settings)
        m_settings->setInt(maxLossesKey, value);
}

void RiskGuard::setHalted(bool value) { assignIfChanged(m_halted, value, [this] { emit haltedChanged(); }); }

void RiskGuard::setHaltReason(std::optional<HaltReason> value)
{
    assignIfChanged(m_haltReason, value, [this] { emit haltReasonChanged(); });
}

QString RiskGuard::messageKey(HaltReason reason)
{
    return reason == HaltReason::daily ? QStringLiteral("risk.haltDaily") : QStringLiteral("risk.haltStreak");
}

std::optional<QString> RiskGuard::haltReasonKey() const
{
    if (!m_haltReason)
        return std::nullopt;
    return messageKey(*m_haltReason);
}

void RiskGuard::resume()
{
    setHalted(false);
    setHaltReason(std::nullopt);
}

void RiskGuard::setConsecutiveLosses(qint64 value)
{
    assignIfChanged(m_consecutiveLosses, value, [this] { emit consecutiveLossesChanged(); });
}

void RiskGuard::setDayKey(const QString &value) { assignIfChanged(m_dayKey, value, [this] { emit dayKeyChanged(); }); }

void RiskGuard::setDayStartWallet(std::optional<double> value)
{
    assignIfChanged(m_dayStartWallet, value, [this] { emit dayStartWalletChanged(); });
}

void RiskGuard::setLastWallet(std::optional<double> value)
{
    assignIfChanged(m_lastWallet, value, [this] { emit lastWalletChanged(); });
}

void RiskGuard::setDayRealizedPnL(double value)
{
    assignIfChanged(m_dayRealizedPnL, value, [this] { emit dayRealizedPnLChanged(); });
}

QString RiskGuard::todayKey() const { return m_clock->today().toString(Qt::ISODate); }

void RiskGuard::startDay(const QString &key, std::optional<double> wallet)
{
    setDayKey(key);
    setDayStartWallet(wallet);
    setLastWallet(wallet);
    setDayRealizedPnL(0);
    setConsecutiveLosses(0);
    setHalted(false);
    setHaltReason(std::nullopt);
}

void RiskGuard::rollDayIfNeeded(double wallet)
{
    const QString today = todayKey();
    if (today != m_dayKey)
        startDay(today, wallet);
}

void RiskGuard::resetSession(std::optional<double> wallet)
{
    if (wallet && !std::isfinite(*wallet))
        wallet.reset();
    startDay(todayKey(), wallet);
}

void RiskGuard::resetSession(const QString &account, std::optional<double> wallet)
{
    if (account == m_account) {
        resetSession(wallet);
        return;
    }
    if (wallet && !std::isfinite(*wallet))
        wallet.reset();
    Session fresh;
    fresh.dayKey = todayKey();
    fresh.dayStartWallet = wallet;
    fresh.lastWallet = wallet;
    m_kept[account] = fresh;
}

RiskGuard::Session RiskGuard::current() const
{
    return {m_dayKey, m_dayStartWallet, m_lastWallet, m_dayRealizedPnL, m_consecutiveLosses, m_halted, m_haltReason};
}

void RiskGuard::load(const Session &session)
{
    setDayKey(session.dayKey);
    setDayStartWallet(session.dayStartWallet);
    setLastWallet(session.lastWallet);
    setDayRealizedPnL(session.dayRealizedPnL);
    setConsecutiveLosses(session.consecutiveLosses);
    setHaltReason(session.haltReason);
    setHalted(session.halted);
}

void RiskGuard::switchAccount(const QString &account)
{
    if (account == m_account)
        return;
    m_kept[m_account] = current();
    m_account = account;
    Session next;
    next.dayKey = todayKey();
    if (const auto it = m_kept.find(account); it != m_kept.end()) {
        // An earlier day's figures and halt end with that day.
        if (it->second.dayKey == next.dayKey)
            next = it->second;
        m_kept.erase(it);
    }
    load(next);
}

void RiskGuard::halt(HaltReason reason)
{
    setHaltReason(reason);
    setHalted(true);
}

bool RiskGuard::observe(double wallet)
{
    if (!m_enabled || !std::isfinite(wallet))
        return m_halted;
    rollDayIfNeeded(wallet);
    if (!m_dayStartWallet) {
        setDayStartWallet(wallet);
        setLastWallet(wallet);
        return m_halted;
    }
    setDayRealizedPnL(wallet - *m_dayStartWallet);
    if (m_lastWallet) {
        const double step = wallet - *m_lastWallet;
        if (step <= -stepThreshold)
            setConsecutiveLosses(m_consecutiveLosses + 1);
        else if (step >= stepThreshold)
            setConsecutiveLosses(0);
    }
    setLastWallet(wallet);
    if (!m_halted && m_dailyLossLimit > 0 && m_dayRealizedPnL <= -m_dailyLossLimit) {
        halt(HaltReason::daily);
        return true;
    }
    if (!m_halted && m_maxConsecutiveLosses > 0 && m_consecutiveLosses >= m_maxConsecutiveLosses) {
        halt(HaltReason::streak);
        return true;
    }
    return m_halted;
}

} // namespace vellandor
