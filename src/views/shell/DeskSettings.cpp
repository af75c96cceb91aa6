#include "views/shell/DeskSettings.h"

#include "app/AppModel.h"
#include "services/Fmt.h"
#include "services/RiskGuard.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"
#include "views/shell/ShellLook.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace vellandor {

namespace {

QHBoxLayout *row(QVBoxLayout *column)
{
    auto *line = new QHBoxLayout;
    column->addLayout(line);
    return line;
}

QLabel *figure(const char *name)
{
    auto *label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::mono(12, QFont::Medium));
    return label;
}

// A line under a stepper that says why a number typed into it was refused.
QLabel *stepperErrorLine(Stepper *stepper, const char *name)
{
    auto *line = new QLabel;
    line->setObjectName(QString::fromLatin1(name));
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    ShellLook::colour(line, ShellLook::Tone::ask);
    line->hide();
    QObject::connect(stepper, &Stepper::errorChanged, line, [line](const QString &message) {
        line->setText(message);
        line->setVisible(!message.isEmpty());
    });
    return line;
}

} // namespace

int DeskSettings::limitDecimals(double value)
{
    for (int decimals = 0; decimals < 2; ++decimals) {
        const double scale = std::pow(10.0, decimals);
        if (std::abs(std::round(value * scale) - value * scale) < 1e-9)
            return decimals;
    }
    return 2;
}

DeskSettings::DeskSettings(AppModel &model, QWidget *parent, const QLocale &moneyLocale)
    : QWidget(parent), m_model(model), m_moneyLocale(moneyLocale)
{
    setObjectName(QStringLiteral("settings.form"));
    setFixedWidth(formWidth);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(10);

    auto *language = row(column);
    m_languageLabel = new QLabel;
    m_language = new QComboBox;
    m_language->setObjectName(QStringLiteral("settings.language"));
    for (AppLanguage lang : allCases<AppLanguage>())
        m_language->addItem(nativeName(lang), static_cast<int>(lang));
    language->addWidget(m_languageLabel);
    language->addStretch(1);
    language->addWidget(m_language);

    m_oneClick = new CheckBox;
    m_oneClick->setObjectName(QStringLiteral("settings.oneClick"));
    m_confirmLive = new CheckBox;
    m_confirmLive->setObjectName(QStringLiteral("settings.confirmLive"));
    column->addWidget(m_oneClick);
    column->addWidget(m_confirmLive);

    auto *leverage = row(column);
    m_leverageTitle = new QLabel;
    m_leverageTitle->setObjectName(QStringLiteral("settings.leverageTitle"));
    m_leverage = new Stepper(1, 125, 1);
    m_leverage->setObjectName(QStringLiteral("settings.leverage"));
    leverage->addWidget(m_leverageTitle);
    leverage->addStretch(1);
    leverage->addWidget(m_leverage);
    column->addWidget(stepperErrorLine(m_leverage, "settings.leverageError"));

    m_riskBox = new QGroupBox;
    m_riskBox->setObjectName(QStringLiteral("settings.riskSection"));
    auto *risk = new QVBoxLayout(m_riskBox);
    risk->setSpacing(8);
    column->addWidget(m_riskBox);

    m_riskEnabled = new CheckBox;
    m_riskEnabled->setObjectName(QStringLiteral("settings.riskEnabled"));
    risk->addWidget(m_riskEnabled);

    auto *loss = row(risk);
    m_dailyLossLabel = new QLabel;
    m_dailyLoss = new NumberField;
    m_dailyLoss->setObjectName(QStringLiteral("settings.riskDailyLoss"));
    m_dailyLoss->setPlaceholderText(QStringLiteral("USDT"));
    m_dailyLoss->setFixedWidth(110); // "1,000,000.00" whole
    m_dailyLoss->setFont(Theme::mono(12, QFont::Medium));
    // Read and shown like every money figure, in cents; a limit of 0 or below would switch the
    // daily halt off unseen, so the field takes only amounts above 0 (and no absurd ones).
    m_dailyLoss->setMoneyLocale(m_moneyLocale);
    m_dailyLoss->setRange(0.01, RiskGuard::maxDailyLoss);
    m_dailyLossUnit = new QLabel(QStringLiteral("USDT"));
    ShellLook::secondary(m_dailyLossUnit);
    loss->addWidget(m_dailyLossLabel);
    loss->addStretch(1);
    loss->addWidget(m_dailyLoss);
    loss->addWidget(m_dailyLossUnit);
    // Why a typed limit was refused; the guard keeps its last good limit meanwhile.
    m_dailyLossError = new QLabel;
    m_dailyLossError->setObjectName(QStringLiteral("settings.riskDailyLossError"));
    m_dailyLossError->setWordWrap(true);
    ShellLook::colour(m_dailyLossError, ShellLook::Tone::ask);
    m_dailyLossError->hide();
    risk->addWidget(m_dailyLossError);

    auto *streakLimit = row(risk);
    m_maxLossesTitle = new QLabel;
    m_maxLossesTitle->setObjectName(QStringLiteral("settings.riskMaxLossesTitle"));
    m_maxLosses = new Stepper(1, 20, 1);
    m_maxLosses->setObjectName(QStringLiteral("settings.riskMaxLosses"));
    streakLimit->addWidget(m_maxLossesTitle);
    streakLimit->addStretch(1);
    streakLimit->addWidget(m_maxLosses);
    risk->addWidget(stepperErrorLine(m_maxLosses, "settings.riskMaxLossesError"));

    auto *day = row(risk);
    m_dayPnLLabel = new QLabel;
    m_dayPnL = figure("settings.riskDayPnL");
    day->addWidget(m_dayPnLLabel);
    day->addStretch(1);
    day->addWidget(m_dayPnL);

    auto *streak = row(risk);
    m_streakLabel = new QLabel;
    m_streak = figure("settings.riskStreak");
    streak->addWidget(m_streakLabel);
    streak->addStretch(1);
    streak->addWidget(m_streak);

    m_halted = new QLabel;
    m_halted->setObjectName(QStringLiteral("settings.riskHalted"));
    m_halted->setTextFormat(Qt::PlainText);
    m_halted->setWordWrap(true);
    ShellLook::colour(m_halted, ShellLook::Tone::ask);
    m_resume = new QPushButton;
    m_resume->setObjectName(QStringLiteral("settings.riskResume"));
    risk->addWidget(m_halted);
    risk->addWidget(m_resume, 0, Qt::AlignLeft);
    column->addStretch(1);

    // Escape on the desk cancels orders, so the window is closed with its own button.
    auto *closeRow = row(column);
    m_close = new QPushButton;
    m_close->setObjectName(QStringLiteral("settings.close"));
    closeRow->addStretch(1);
    closeRow->addWidget(m_close);
    connect(m_close, &QPushButton::clicked, this, &DeskSettings::closeRequested);

    // Form to model: direct writes. The model's answer comes back through the signals below,
    // so a refused value never stays on screen.
    connect(m_language, &QComboBox::activated, this, [this](int index) {
        m_model.setLanguage(static_cast<AppLanguage>(m_language->itemData(index).toInt()));
        showPreferences();
    });
    connect(m_oneClick, &QCheckBox::toggled, this, [this](bool on) { m_model.setOneClick(on); });
    connect(m_confirmLive, &QCheckBox::toggled, this, [this](bool on) { m_model.setConfirmLive(on); });
    connect(m_leverage, &Stepper::valueEdited, this, [this](double value) {
        m_model.setLeverage(static_cast<int>(std::lround(value)));
        showPreferences();
    });
    RiskGuard &guard = m_model.risk();
    connect(m_riskEnabled, &QCheckBox::toggled, this, [this](bool on) { m_model.risk().setEnabled(on); });
    connect(m_dailyLoss, &NumberField::valueEdited, this, [this](double value) {
        m_model.risk().setDailyLossLimit(value);
        showLimit();
    });
    connect(m_dailyLoss, &NumberField::errorChanged, this, [this](const QString &message) {
        m_dailyLossError->setText(message);
        m_dailyLossError->setVisible(!message.isEmpty());
    });
    connect(m_maxLosses, &Stepper::valueEdited, this, [this](double value) {
        m_model.risk().setMaxConsecutiveLosses(std::llround(value));
        showRisk();
    });
    connect(m_resume, &QPushButton::clicked, this, [this] { m_model.resumeRisk(); });

    // Model to form.
    for (auto signal : {&AppModel::oneClickChanged, &AppModel::confirmLiveChanged, &AppModel::leverageChanged})
        connect(&m_model, signal, this, &DeskSettings::showPreferences);
    connect(&m_model, &AppModel::languageChanged, this, &DeskSettings::retranslate);
    connect(&guard, &RiskGuard::dailyLossLimitChanged, this, &DeskSettings::showLimit);
    for (auto signal : {&RiskGuard::enabledChanged,
                        &RiskGuard::maxConsecutiveLossesChanged, &RiskGuard::haltedChanged,
                        &RiskGuard::haltReasonChanged, &RiskGuard::consecutiveLossesChanged,
                        &RiskGuard::dayRealizedPnLChanged})
        connect(&guard, signal, this, &DeskSettings::showRisk);
    retranslate();
}

void DeskSettings::retranslate()
{
    setLocale(vellandor::locale(m_model.language()));
    m_languageLabel->setText(m_model.t(QStringLiteral("settings.language")));
    m_oneClick->setText(m_model.t(QStringLiteral("settings.oneClick")));
    m_confirmLive->setText(m_model.t(QStringLiteral("settings.confirmLive")));
    m_riskBox->setTitle(m_model.t(QStringLiteral("settings.riskSection")));
    m_riskEnabled->setText(m_model.t(QStringLiteral("settings.riskEnabled")));
    m_dailyLossLabel->setText(m_model.t(QStringLiteral("settings.riskDailyLoss")));
    m_dailyLoss->setInvalidMessage(m_model.t(QStringLiteral("settings.notANumber")));
    m_dailyLoss->setRangeMessage(m_model.t(QStringLiteral("settings.riskDailyLossRange"),
                                           {m_moneyLocale.toString(RiskGuard::maxDailyLoss, 'f', 0)}));
    m_close->setText(m_model.t(QStringLiteral("ui.close")));
    for (Stepper *stepper : {m_leverage, m_maxLosses}) {
        stepper->setInvalidMessage(m_model.t(QStringLiteral("error.notNumber")));
        stepper->setRangeMessage(m_model.t(QStringLiteral("error.outOfRange")));
    }
    m_dayPnLLabel->setText(m_model.t(QStringLiteral("settings.riskDayPnL")));
    m_streakLabel->setText(m_model.t(QStringLiteral("settings.riskStreak")));
    m_resume->setText(m_model.t(QStringLiteral("settings.riskResume")));
    showPreferences();
    showLimit();
    showRisk();
}

void DeskSettings::showLimit()
{
    // Only the limit itself rewrites the field, so the day's figures moving never wipe what the
    // trader is typing.
    const double limit = m_model.risk().dailyLossLimit();
    m_dailyLoss->setValue(limit, limitDecimals(limit));
}

void DeskSettings::showPreferences()
{
    const QSignalBlocker a(m_language), b(m_oneClick), c(m_confirmLive);
    m_language->setCurrentIndex(m_language->findData(static_cast<int>(m_model.language())));
    m_oneClick->setChecked(m_model.oneClick());
    m_confirmLive->setChecked(m_model.confirmLive());
    m_leverage->setValue(m_model.leverage());
    m_leverageTitle->setText(m_model.t(QStringLiteral("settings.leverage"), {m_model.leverage()}));
}

void DeskSettings::showRisk()
{
    const RiskGuard &guard = m_model.risk();
    const QSignalBlocker a(m_riskEnabled);
    m_riskEnabled->setChecked(guard.enabled());
    m_maxLosses->setValue(static_cast<double>(guard.maxConsecutiveLosses()));
    m_maxLossesTitle->setText(
        m_model.t(QStringLiteral("settings.riskMaxLosses"), {guard.maxConsecutiveLosses()}));
    const double day = guard.dayRealizedPnL();
    m_dayPnL->setText(Fmt::usd(day, true));
    const int sign = Fmt::shownSign(day, 2);
    ShellLook::colour(m_dayPnL, sign > 0 ? ShellLook::Tone::bid : sign < 0 ? ShellLook::Tone::ask : ShellLook::Tone::secondary);
    m_streak->setText(QString::number(guard.consecutiveLosses()));
    // A halt counts only while the guard is on: switched off, orders pass, so the line goes too.
    const bool halted = guard.enabled() && guard.halted();
    const QString reasonKey = guard.haltReasonKey().value_or(QStringLiteral("risk.haltDaily"));
    m_halted->setText(m_model.t(QStringLiteral("settings.riskHalted"), {m_model.t(reasonKey)}));
    m_halted->setVisible(halted);
    m_resume->setVisible(halted);
}

} // namespace vellandor
