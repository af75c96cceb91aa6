#include "views/shell/StatusBar.h"

#include "services/Fmt.h"
#include "services/RiskGuard.h"
#include "views/kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <cmath>

namespace vellandor {

namespace {

QLabel *figure(const char *name, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText); // the status line carries venue texts: never markup
    l->setFont(Theme::mono(11));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Theme::secondary());
    l->setPalette(p);
    return l;
}

void setColour(QLabel *label, const QColor &colour)
{
    if (label->palette().color(QPalette::WindowText) == colour)
        return;
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

} // namespace

StatusBar::StatusBar(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("statusBar"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(12, 6, 12, 6);
    l->setSpacing(16);
    m_status = figure("statusText", this);
    // Never wider than its text, and it gives way first when the bar is narrow.
    m_status->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    m_status->setMinimumWidth(80);
    m_halt = new QPushButton(this);
    m_halt->setObjectName(QStringLiteral("riskHalt"));
    m_halt->setFlat(true);
    m_halt->setFocusPolicy(Qt::NoFocus);
    m_halt->setCursor(Qt::PointingHandCursor);
    m_halt->setFont(Theme::sans(10, QFont::Bold));
    m_halt->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 3px;"
                                         " padding: 2px 6px; }"
                                         "QPushButton:hover { background: %3; }")
                              .arg(css(Theme::withAlpha(Palette::ask(), 0.85)), css(Theme::white()), css(Palette::ask())));
    connect(m_halt, &QPushButton::clicked, &m_model, &AppModel::resumeRisk);
    m_risk = figure("riskText", this);
    m_equity = figure("equity", this);
    m_available = figure("available", this);
    m_upnl = figure("upnl", this);
    m_session = figure("session", this);
    // In place of the four figures while live mode has no answer from its venue.
    m_notConnected = figure("notConnected", this);
    setColour(m_notConnected, Palette::ask());
    l->addWidget(m_status);
    l->addWidget(m_halt);
    l->addWidget(m_risk);
    l->addStretch(1);
    l->addWidget(m_equity);
    l->addWidget(m_available);
    l->addWidget(m_upnl);
    l->addWidget(m_session);
    l->addWidget(m_notConnected);

    for (auto signal : {&AppModel::statusChanged, &AppModel::balanceChanged, &AppModel::languageChanged,
                        &AppModel::liveNotConnectedChanged, &AppModel::liveAccountUnreadChanged,
                        &AppModel::connectionChanged, &AppModel::exchangeChanged})
        connect(&m_model, signal, this, &StatusBar::refresh);
    RiskGuard &risk = m_model.risk();
    for (auto signal : {&RiskGuard::enabledChanged, &RiskGuard::haltedChanged, &RiskGuard::haltReasonChanged,
                        &RiskGuard::dayRealizedPnLChanged, &RiskGuard::consecutiveLossesChanged})
        connect(&risk, signal, this, &StatusBar::refresh);
    refresh();
}

QString StatusBar::twoDecimals(double value)
{
    return Fmt::usd(value, false); // the money text: a tiny negative reads 0.00, not -0.00
}

void StatusBar::refresh()
{
    const RiskGuard &risk = m_model.risk();
    const Balance &b = m_model.balance();
    m_status->setText(m_model.status());
    m_status->setToolTip(m_model.status());

    // The account has not answered yet: its figures are not known, not 0.
    const bool unread = m_model.liveAccountUnread();
    const QString dash = QStringLiteral("—");

    const bool halted = risk.enabled() && risk.halted();
    m_halt->setVisible(halted);
    m_risk->setVisible(risk.enabled() && !risk.halted());
    if (halted) {
        m_halt->setText(m_model.t(QStringLiteral("status.riskHalt")));
        m_halt->setToolTip(m_model.t(risk.haltReasonKey().value_or(QStringLiteral("risk.haltDaily"))));
    } else if (risk.enabled()) {
        // The day's result and streak are counted from account reads: before this connection's
        // first one they are not known, and a 0 would read as a quiet day.
        if (unread)
            m_risk->setText(m_model.t(QStringLiteral("status.riskOk"), {dash, dash}));
        else
            m_risk->setText(m_model.t(QStringLiteral("status.riskOk"),
                                      {Fmt::usd(risk.dayRealizedPnL(), true), qint64(risk.consecutiveLosses())}));
    }

    // No figure of another account (the paper desk's, the last venue's) stands for the live one.
    const bool away = m_model.liveNotConnected();
    m_notConnected->setVisible(away);
    for (QLabel *amount : {m_equity, m_available, m_upnl, m_session})
        amount->setVisible(!away);
    if (away) {
        m_notConnected->setText(m_model.notConnectedText());
        return;
    }
    m_equity->setText(m_model.t(QStringLiteral("status.eq"), {unread ? dash : twoDecimals(b.equity)}));
    m_available->setText(m_model.t(QStringLiteral("status.avbl"), {unread ? dash : twoDecimals(b.available)}));
    m_upnl->setText(m_model.t(QStringLiteral("status.upnl"), {unread ? dash : Fmt::usd(b.upnl, true)}));
    setColour(m_upnl, Palette::ofSign(unread ? 0 : Fmt::shownSign(b.upnl, 2)));
    m_session->setText(m_model.t(QStringLiteral("status.session"), {unread ? dash : Fmt::usd(b.sessionPnl, true)}));
    setColour(m_session, Palette::ofSign(unread ? 0 : Fmt::shownSign(b.sessionPnl, 2)));
}

void StatusBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::window());
    p.fillRect(QRect(0, 0, width(), 1), Palette::line());
}

} // namespace vellandor
