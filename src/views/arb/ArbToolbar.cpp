#include "views/arb/ArbToolbar.h"

#include "views/arb/ArbViewText.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <cmath>
#include <limits>

namespace vellandor {

namespace {

QLabel *caption(const char *name, QWidget *parent, QLabel *l = nullptr)
{
    if (!l)
        l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText); // the status line carries venue errors: never markup
    l->setFont(Theme::sans(11));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Theme::secondary());
    l->setPalette(p);
    return l;
}

// The status line names every silent venue, which can be wider than the strip leaves it: it
// shrinks with the window and ends in "…" rather than cutting a word, the whole line in its
// tooltip. Its text stays whole.
class StatusCaption : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026\u2026")), QLabel::minimumSizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        const QRect r = contentsRect();
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
    }
};

} // namespace

ArbToolbar::ArbToolbar(ArbModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("arbToolbar"));
    auto *l = new QHBoxLayout(this);
    l->setContentsMargins(12, 8, 12, 8);
    l->setSpacing(10);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("arbTitle"));
    m_title->setFont(Theme::sans(15, QFont::DemiBold));
    m_badge = new Badge(this);
    m_badge->setObjectName(QStringLiteral("paperBadge"));
    l->addWidget(m_title);
    l->addWidget(m_badge);

    for (ExchangeID venue : ArbFeedHub::supportedVenues()) {
        auto *box = new CheckBox(displayName(venue), this);
        box->setObjectName(QStringLiteral("venue.") + rawValue(venue));
        box->setFont(Theme::sans(11));
        QPalette bp = box->palette();
        bp.setColor(QPalette::Base, Theme::controlHover()); // the box stands out from the window
        box->setPalette(bp);
        connect(box, &QCheckBox::clicked, this, [this, venue](bool on) {
            m_model.applyVenueToggle(venue, on);
            syncVenues(); // the model may keep a venue on (the last one) whatever was clicked
        });
        m_venues[venue] = box;
        l->addWidget(box);
    }

    auto *divider = new QWidget(this);
    divider->setFixedSize(1, 16);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, Theme::separator());
    divider->setPalette(dp);
    l->addWidget(divider);

    m_notionalLabel = caption("notionalLabel", this);
    m_notional = new NumberField(this);
    m_notional->setObjectName(QStringLiteral("notionalField"));
    m_notional->setFixedWidth(88);
    m_notional->setMoneyLocale(QLocale::system()); // grouped like every money figure: 5,000
    m_minAprLabel = caption("minAprLabel", this);
    m_minApr = new NumberField(this);
    m_minApr->setObjectName(QStringLiteral("minAprField"));
    m_minApr->setFixedWidth(56);
    auto *percent = caption("percentLabel", this);
    percent->setText(QStringLiteral("%"));
    l->addWidget(m_notionalLabel);
    l->addWidget(m_notional);
    l->addWidget(m_minAprLabel);
    l->addWidget(m_minApr);
    l->addWidget(percent);

    // A number goes to the model, which may refuse it (0 or below); text that is no number is
    // refused by the model too, so the banner carries the model's own message either way.
    connect(m_notional, &NumberField::valueEdited, this, [this](double v) {
        m_model.setNotional(v);
        syncNotional();
    });
    connect(m_notional, &NumberField::errorChanged, this, [this](const QString &message) {
        if (!message.isEmpty())
            m_model.setNotional(std::numeric_limits<double>::quiet_NaN());
    });
    connect(m_minApr, &NumberField::valueEdited, this, [this](double v) {
        m_model.setMinNetApr(v / 100.0);
        syncMinApr();
    });
    connect(m_minApr, &NumberField::errorChanged, this, [this](const QString &message) {
        if (!message.isEmpty())
            m_model.setMinNetApr(std::numeric_limits<double>::quiet_NaN());
    });

    l->addStretch(1);
    m_refreshTime = caption("refreshTime", this);
    m_dot = new StatusDot(this);
    m_dot->setObjectName(QStringLiteral("statusDot"));
    m_status = caption("statusText", this, new StatusCaption(this));
    m_refresh = new QPushButton(this);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setFocusPolicy(Qt::NoFocus);
    m_refresh->setIcon(icon(QStringLiteral("arrow.clockwise"), Theme::text()));
    m_refresh->setIconSize({12, 12});
    m_closeAll = new QPushButton(this);
    m_closeAll->setFocusPolicy(Qt::NoFocus); // closes every book: on a click only
    m_closeAll->setObjectName(QStringLiteral("closeAllButton"));
    l->addWidget(m_refreshTime);
    l->addWidget(m_dot);
    l->addWidget(m_status);
    l->addWidget(m_refresh);
    l->addWidget(m_closeAll);
    connect(m_refresh, &QPushButton::clicked, this, [this] { m_model.requestRefresh(); });
    connect(m_closeAll, &QPushButton::clicked, this, [this] { m_model.closeAll(); });

    connect(&m_model, &ArbModel::languageChanged, this, &ArbToolbar::retext);
    connect(&m_model, &ArbModel::enabledVenuesChanged, this, &ArbToolbar::syncVenues);
    connect(&m_model, &ArbModel::notionalChanged, this, &ArbToolbar::syncNotional);
    connect(&m_model, &ArbModel::scanConfigChanged, this, &ArbToolbar::syncMinApr);
    connect(&m_model, &ArbModel::lastRefreshChanged, this, &ArbToolbar::syncRefreshTime);
    connect(&m_model, &ArbModel::isRunningChanged, this, &ArbToolbar::syncRunning);
    connect(&m_model, &ArbModel::unreachableVenuesChanged, this, &ArbToolbar::syncRunning);
    connect(&m_model, &ArbModel::booksChanged, this, &ArbToolbar::syncBooks);
    retext();
    syncVenues();
    syncNotional();
    syncMinApr();
    syncBooks();
}

int ArbToolbar::notionalDecimals(double value)
{
    if (!std::isfinite(value))
        return 0;
    for (int d = 0; d < 3; ++d) {
        const double scaled = value * std::pow(10.0, d);
        if (std::abs(scaled - std::round(scaled)) < 1e-9 * std::max(1.0, std::abs(scaled)))
            return d;
    }
    return 3;
}

QCheckBox *ArbToolbar::venueSwitch(ExchangeID venue) const
{
    auto it = m_venues.find(venue);
    return it == m_venues.end() ? nullptr : it->second;
}

QColor ArbToolbar::statusDotColor() const
{
    return static_cast<StatusDot *>(m_dot)->color();
}

void ArbToolbar::retext()
{
    setTextIfChanged(m_title, m_model.t(QStringLiteral("arb.title")));
    setTextIfChanged(m_badge, m_model.t(QStringLiteral("arb.paperBadge")));
    setTextIfChanged(m_notionalLabel, m_model.t(QStringLiteral("arb.notional")));
    setTextIfChanged(m_minAprLabel, m_model.t(QStringLiteral("arb.minApr")));
    m_notional->setInvalidMessage(m_model.t(QStringLiteral("arb.err.notional")));
    m_minApr->setInvalidMessage(m_model.t(QStringLiteral("arb.err.minApr")));
    m_refresh->setText(m_model.t(QStringLiteral("arb.refresh")));
    m_closeAll->setText(m_model.t(QStringLiteral("arb.closeAll")));
    syncRefreshTime();
    syncRunning();
}

void ArbToolbar::syncVenues()
{
    const auto &enabled = m_model.enabledVenues();
    for (auto &[venue, box] : m_venues) {
        const bool on = std::find(enabled.begin(), enabled.end(), venue) != enabled.end();
        if (box->isChecked() != on)
            box->setChecked(on);
    }
}

void ArbToolbar::syncNotional()
{
    const double v = m_model.notional();
    m_notional->setValue(v, notionalDecimals(v));
}

void ArbToolbar::syncMinApr()
{
    m_minApr->setValue(m_model.scanConfig().minNetApr * 100.0, 1);
}

void ArbToolbar::syncRefreshTime()
{
    const auto &at = m_model.lastRefresh();
    if (!at) {
        m_refreshTime->hide();
        return;
    }
    setTextIfChanged(m_refreshTime, m_model.t(QStringLiteral("arb.refreshed"),
                                              ArbClock::string(*at, vellandor::locale(m_model.language()))));
    m_refreshTime->show();
}

void ArbToolbar::syncRunning()
{
    const bool running = m_model.isRunning();
    // Green only while quotes arrive: with no venue answering the dot turns red and the line
    // names them; with some silent it is yellow and names those.
    const bool silent = running && !m_model.unreachableVenues().empty();
    const bool nothing = m_model.nothingArrives();
    const QColor &dot = !running ? Theme::gray() : nothing ? Palette::ask() : silent ? Theme::yellow() : Palette::bid();
    static_cast<StatusDot *>(m_dot)->setColor(dot);
    QString text = m_model.t(running ? QStringLiteral("arb.scanning") : QStringLiteral("arb.stopped"));
    if (nothing)
        text = m_model.t(QStringLiteral("arb.noAnswer"), m_model.unreachableNames());
    else if (silent)
        text = m_model.t(QStringLiteral("arb.partialAnswer"), m_model.unreachableNames());
    setTextIfChanged(m_status, text);
    m_status->setToolTip(text);
}

void ArbToolbar::syncBooks()
{
    const bool any = m_model.openBookCount() > 0;
    if (m_closeAll->isEnabled() != any)
        m_closeAll->setEnabled(any);
}

} // namespace vellandor
