#include "views/shell/ToolbarBar.h"

#include "services/Fmt.h"
#include "views/kit/Controls.h"
#include "views/kit/Theme.h"
#include "views/shell/Pickers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace vellandor {

namespace toolbar {

bool tickerRead(bool liveNotConnected, const MarketRef &tickerMarket)
{
    return !liveNotConnected && !tickerMarket.symbol.isEmpty();
}

QString unreadFigure()
{
    return QStringLiteral("—");
}

QString priceText(bool read, double price, const Instrument &instrument)
{
    // No venue trades at 0: a price of 0 or below (or no number) was never read.
    if (!read || !std::isfinite(price) || !(price > 0))
        return unreadFigure();
    return Fmt::price(price, instrument);
}

QString changeText(double change24h)
{
    return Fmt::signedPercent(change24h * 100.0, 2);
}

QString fundingText(double funding)
{
    return Fmt::signedPercent(funding * 100.0, 4);
}

std::optional<QString> basisText(double mark, double index)
{
    if (!(index > 0) || !(mark > 0))
        return std::nullopt;
    return Fmt::signedPercent((mark - index) / index * 100.0, 2);
}

QColor connectionColor(ConnectionState state)
{
    switch (state) {
    case ConnectionState::disconnected: return Theme::gray();
    case ConnectionState::connecting: return Theme::yellow();
    case ConnectionState::connected: return Palette::bid();
    case ConnectionState::error: return Palette::ask();
    }
    return Theme::gray();
}

QWidget *findArbWindow(const QList<QWidget *> &windows)
{
    for (QWidget *w : windows)
        if (w && !w->objectName().isEmpty() && w->objectName().contains(QStringLiteral("arb-desk")))
            return w;
    static const QString words[] = {QStringLiteral("Arb"), QStringLiteral("套利"), QStringLiteral("裁定"),
                                    QStringLiteral("차익")};
    for (QWidget *w : windows) {
        if (!w)
            continue;
        const QString title = w->windowTitle();
        for (const QString &word : words)
            if (title.contains(word))
                return w;
    }
    return nullptr;
}

} // namespace toolbar

// --- TickerChip ------------------------------------------------------------------------------

TickerChip::TickerChip(const QString &name, QWidget *parent) : QWidget(parent)
{
    setObjectName(name);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(3, 0, 3, 0);
    l->setSpacing(0);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("chipLabel"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(Theme::sans(9, QFont::Medium));
    m_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette p = m_label->palette();
    p.setColor(QPalette::WindowText, Theme::tertiary());
    m_label->setPalette(p);
    m_value = new QLabel(this);
    m_value->setObjectName(QStringLiteral("chipValue"));
    m_value->setTextFormat(Qt::PlainText);
    m_value->setFont(Theme::mono(12, QFont::DemiBold));
    m_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->addWidget(m_label);
    l->addWidget(m_value);
}

void TickerChip::set(const QString &label, const QString &value, const QColor &color)
{
    const QString upper = label.toUpper();
    const bool relabelled = setTextIfChanged(m_label, upper);
    const bool revalued = setTextIfChanged(m_value, value);
    // A new text may change the chip's width. Its labels tell the chip's own layout, not the
    // row's: the row keeps the chip's old size until told, and would fit itself to that.
    if (relabelled || revalued)
        updateGeometry();
    if (m_value->palette().color(QPalette::WindowText) != color) {
        QPalette p = m_value->palette();
        p.setColor(QPalette::WindowText, color);
        m_value->setPalette(p);
    }
}

QString TickerChip::label() const
{
    return m_label->text();
}

QString TickerChip::value() const
{
    return m_value->text();
}

QColor TickerChip::color() const
{
    return m_value->palette().color(QPalette::WindowText);
}

// --- ToolbarBar ------------------------------------------------------------------------------

namespace {

QPushButton *toolButton(const char *name, const char *iconName, QWidget *parent)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(icon(QString::fromLatin1(iconName), Theme::text()));
    b->setIconSize({14, 14});
    b->setMinimumHeight(26);
    b->setFocusPolicy(Qt::NoFocus); // acts on the click; Space and Return stay the desk's
    return b;
}

// Forgets the size hints cached by `layout` and every layout nested in it. Invalidating the row
// alone keeps a nested row's hint as it was (the connection state's, with its old words), and
// the fit would then measure the row with a text no longer shown.
void invalidateAll(QLayout *layout)
{
    for (int i = 0; i < layout->count(); ++i)
        if (QLayout *inner = layout->itemAt(i)->layout())
            invalidateAll(inner);
    layout->invalidate();
}

constexpr ExchangeID kVenues[] = {ExchangeID::binance, ExchangeID::okx, ExchangeID::bybit, ExchangeID::bitget,
                                  ExchangeID::bingx};

} // namespace

ToolbarBar::ToolbarBar(AppModel &model, std::function<void()> openArbWindow, QWidget *parent)
    : QWidget(parent), m_model(model), m_openArb(std::move(openArbWindow))
{
    setObjectName(QStringLiteral("toolbar"));
    auto *l = new QHBoxLayout(this);
    // Tight: all five price chips, every switch and button share a 1280-wide window in every
    // language.
    l->setContentsMargins(10, 6, 10, 6);
    l->setSpacing(8);
    l->setSizeConstraint(QLayout::SetNoConstraint); // minimumSizeHint tells the narrowest row

    m_title = new QLabel(QStringLiteral("Vellandor"), this); // the product's name, never translated
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(Theme::sans(15, QFont::DemiBold));
    m_perp = new Badge(this);
    m_perp->setObjectName(QStringLiteral("perpBadge"));
    m_arb = toolButton("arbButton", "rectangle.split.2x1", this);
    connect(m_arb, &QPushButton::clicked, this, [this] {
        if (m_openArb)
            m_openArb();
        focusArbWindow();
    });

    m_venue = new QComboBox(this);
    m_venue->setObjectName(QStringLiteral("venuePicker"));
    m_venue->setFixedWidth(108);
    // Chosen with the pointer: kept keyboard would let an arrow key switch the venue later.
    m_venue->setFocusPolicy(Qt::NoFocus);
    for (ExchangeID id : kVenues)
        m_venue->addItem(displayName(id), int(id));
    connect(m_venue, &QComboBox::activated, this, [this](int index) {
        m_model.changeExchange(ExchangeID(m_venue->itemData(index).toInt()));
        syncVenue();
    });

    m_symbol = new SymbolPicker(model, this);
    m_symbol->setFixedWidth(132);

    m_mode = new SegmentedControl(this);
    m_mode->setObjectName(QStringLiteral("modeSwitch"));
    m_mode->setFixedWidth(124);
    m_mode->setFocusPolicy(Qt::NoFocus);
    connect(m_mode, &SegmentedControl::activated, this, [this](int index) {
        m_model.changeMode(index == 1 ? TradingMode::live : TradingMode::paper);
        syncMode(); // a refused switch shows the unchanged mode at once
    });

    m_dot = new StatusDot(this);
    m_dot->setObjectName(QStringLiteral("connectionDot"));
    m_connText = new QLabel(this);
    m_connText->setObjectName(QStringLiteral("connectionText"));
    m_connText->setTextFormat(Qt::PlainText);
    m_connText->setFont(Theme::sans(11, QFont::Medium));
    QPalette cp = m_connText->palette();
    cp.setColor(QPalette::WindowText, Theme::secondary());
    m_connText->setPalette(cp);

    m_last = new TickerChip(QStringLiteral("lastChip"), this);
    m_mark = new TickerChip(QStringLiteral("markChip"), this);
    m_change = new TickerChip(QStringLiteral("changeChip"), this);
    m_funding = new TickerChip(QStringLiteral("fundingChip"), this);
    m_basis = new TickerChip(QStringLiteral("basisChip"), this);

    m_oneClick = new CheckBox(this);
    m_oneClick->setObjectName(QStringLiteral("oneClick"));
    // One-click trading is switched by a click only: with the keyboard here a Space would turn it.
    m_oneClick->setFocusPolicy(Qt::NoFocus);
    QPalette op = m_oneClick->palette();
    op.setColor(QPalette::Base, Theme::controlHover()); // the box stands out from the window
    m_oneClick->setPalette(op);
    connect(m_oneClick, &QCheckBox::clicked, this, [this](bool on) {
        m_model.setOneClick(on);
        syncOneClick();
    });

    m_language = new LanguagePicker(model, this);
    m_language->setFixedWidth(104);
    m_keys = toolButton("keysButton", "key", this);
    connect(m_keys, &QPushButton::clicked, this, [this] { m_model.setShowKeys(true); });
    m_hotkeys = toolButton("hotkeysButton", "keyboard", this);
    connect(m_hotkeys, &QPushButton::clicked, this, [this] { m_model.setShowHotkeys(true); });

    l->addWidget(m_title);
    l->addWidget(m_perp);
    l->addWidget(m_arb);
    l->addWidget(m_venue);
    l->addWidget(m_symbol);
    l->addWidget(m_mode);
    auto *conn = new QHBoxLayout;
    conn->setSpacing(5);
    conn->addWidget(m_dot);
    conn->addWidget(m_connText);
    l->addLayout(conn);
    l->addStretch(1);
    for (QWidget *w : std::initializer_list<QWidget *>{m_last, m_mark, m_change, m_funding, m_basis, m_oneClick,
                                                       m_language, m_keys, m_hotkeys})
        l->addWidget(w);

    connect(&m_model, &AppModel::languageChanged, this, &ToolbarBar::retext);
    connect(&m_model, &AppModel::exchangeChanged, this, &ToolbarBar::syncVenue);
    connect(&m_model, &AppModel::modeChanged, this, &ToolbarBar::syncMode);
    connect(&m_model, &AppModel::connectionChanged, this, &ToolbarBar::syncConnection);
    connect(&m_model, &AppModel::tickerChanged, this, &ToolbarBar::syncTicker);
    connect(&m_model, &AppModel::instrumentChanged, this, &ToolbarBar::syncTicker);
    // Whether the figures were read changes with these too, not only with the ticker (an unread
    // ticker is all zeros, so a second one is no change of the ticker).
    for (auto signal : {&AppModel::liveNotConnectedChanged, &AppModel::modeChanged, &AppModel::exchangeChanged,
                        &AppModel::connectionChanged})
        connect(&m_model, signal, this, &ToolbarBar::syncTicker);
    connect(&m_model, &AppModel::oneClickChanged, this, &ToolbarBar::syncOneClick);
    retext();
    syncVenue();
    syncOneClick();
}

void ToolbarBar::retext()
{
    m_perp->setText(m_model.t(QStringLiteral("ui.perp")));
    m_arb->setText(m_model.t(QStringLiteral("ui.arb")));
    m_arb->setToolTip(m_model.t(QStringLiteral("arb.title")));
    m_venue->setToolTip(m_model.t(QStringLiteral("ui.exchange")));
    m_venue->setAccessibleName(m_model.t(QStringLiteral("ui.exchange")));
    m_mode->setTitles({m_model.t(QStringLiteral("mode.paper")), m_model.t(QStringLiteral("mode.live"))});
    m_mode->setAccessibleName(m_model.t(QStringLiteral("ui.mode")));
    m_oneClick->setText(m_model.t(QStringLiteral("ui.oneClick")));
    m_oneClick->setToolTip(m_model.t(QStringLiteral("ui.oneClickHelp")));
    m_keys->setText(m_model.t(QStringLiteral("ui.keys")));
    m_hotkeys->setText(m_model.t(QStringLiteral("ui.hotkeys")));
    syncMode();
    syncConnection();
    syncTicker();
    fitChips(); // the new texts may need more room than the row has
}

void ToolbarBar::syncVenue()
{
    const int i = m_venue->findData(int(m_model.exchange()));
    if (i != m_venue->currentIndex())
        m_venue->setCurrentIndex(i);
}

void ToolbarBar::syncMode()
{
    m_mode->setCurrentIndex(m_model.mode() == TradingMode::live ? 1 : 0);
}

void ToolbarBar::syncConnection()
{
    const ConnectionState s = m_model.connection();
    static_cast<StatusDot *>(m_dot)->setColor(toolbar::connectionColor(s));
    const bool reworded = setTextIfChanged(m_connText, m_model.t(QStringLiteral("conn.") + rawValue(s)));
    m_dot->setToolTip(m_connText->text());
    // "Connected" is wider than "Error" in most languages: the row was fitted to the old words.
    if (reworded)
        fitChips();
}

void ToolbarBar::syncTicker()
{
    auto chipsWidth = [this] {
        int w = 0;
        for (TickerChip *c : {m_last, m_mark, m_change, m_funding, m_basis})
            w += c->sizeHint().width();
        return w;
    };
    const int widthBefore = chipsWidth();
    const bool basisBefore = m_basisWanted;
    const Ticker &t = m_model.ticker();
    const Instrument &inst = m_model.instrument();
    // A figure nothing has read yet (live mode before its venue answers, or no market's data at
    // all) is no figure: it shows a dash, never a zero the trader could take for a price or a rate.
    const bool read = toolbar::tickerRead(m_model.liveNotConnected(), m_model.bookMarket());
    const QString none = toolbar::unreadFigure();
    m_last->set(m_model.t(QStringLiteral("ticker.last")), toolbar::priceText(read, t.last, inst), Theme::text());
    m_mark->set(m_model.t(QStringLiteral("ticker.mark")), toolbar::priceText(read, t.mark, inst), Theme::secondary());
    m_change->set(m_model.t(QStringLiteral("ticker.24h")), read ? toolbar::changeText(t.change24h) : none,
                  read ? Palette::ofSign(Fmt::shownSign(t.change24h * 100.0, 2)) : Theme::secondary());
    m_funding->set(m_model.t(QStringLiteral("ticker.fund")), read ? toolbar::fundingText(t.funding) : none,
                   Theme::secondary());
    const auto basis = read ? toolbar::basisText(t.mark, t.index) : std::nullopt;
    if (basis)
        m_basis->set(m_model.t(QStringLiteral("ticker.basis")), *basis, Theme::secondary());
    m_basisWanted = basis.has_value();
    // Most ticks change digits, not widths: the row is fitted again only when a width changed.
    if (m_basisWanted != basisBefore || chipsWidth() != widthBefore)
        fitChips();
}

void ToolbarBar::fitChips()
{
    if (m_fitting)
        return;
    m_fitting = true;
    // The price chips are what the trader watches: when the row is short of room, the key and
    // hotkey buttons first keep their icons and show their texts as tips, then the arbitrage
    // button does the same, then the connection state keeps only its dot (the state as its
    // tip); only a row narrower than the desk window's minimum lets chips go (basis first).
    TickerChip *const order[] = {m_basis, m_funding, m_mark, m_change, m_last};
    for (TickerChip *c : order)
        c->setVisible(c != m_basis || m_basisWanted);
    m_connText->setVisible(true);
    const std::pair<QPushButton *, const char *> labelled[] = {
        {m_keys, "ui.keys"}, {m_hotkeys, "ui.hotkeys"}, {m_arb, "ui.arb"}};
    for (auto [b, key] : labelled) {
        b->setText(m_model.t(QString::fromLatin1(key)));
        b->setToolTip(b == m_arb ? m_model.t(QStringLiteral("arb.title")) : QString());
    }
    invalidateAll(layout());
    auto tooWide = [this] { return isVisible() && layout()->minimumSize().width() > width(); };
    if (tooWide()) {
        for (auto [b, key] : labelled) {
            if (b == m_arb)
                continue;
            b->setToolTip(b->text());
            b->setText(QString());
        }
        invalidateAll(layout());
    }
    if (tooWide()) {
        // Its tip names the arbitrage desk; the caption the icon stands for goes in it too where
        // the desk's name does not already carry it.
        const QString caption = m_arb->text();
        const QString title = m_model.t(QStringLiteral("arb.title"));
        m_arb->setToolTip(title.contains(caption, Qt::CaseInsensitive) ? title : caption + QStringLiteral(" — ") + title);
        m_arb->setText(QString());
        invalidateAll(layout());
    }
    if (tooWide()) {
        m_connText->setVisible(false);
        invalidateAll(layout());
    }
    for (TickerChip *c : order) {
        if (!tooWide())
            break;
        if (!c->isHidden()) {
            c->setVisible(false);
            invalidateAll(layout());
        }
    }
    layout()->activate(); // place the items now, not at the next layout pass
    m_fitting = false;
}

bool ToolbarBar::isChipCrowdedOut(const QString &name) const
{
    TickerChip *c = chip(name);
    if (!c)
        return false;
    const bool wanted = c != m_basis || m_basisWanted;
    return wanted && c->isHidden();
}

QSize ToolbarBar::minimumSizeHint() const
{
    // The row without its chips.
    QSize s = layout()->minimumSize();
    for (TickerChip *c : {m_last, m_mark, m_change, m_funding, m_basis})
        if (!c->isHidden())
            s.rwidth() -= c->minimumSizeHint().width() + layout()->spacing();
    return s;
}

void ToolbarBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitChips();
}

void ToolbarBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    fitChips(); // a hidden row is not fitted: its width means nothing yet
}

void ToolbarBar::syncOneClick()
{
    m_oneClick->setChecked(m_model.oneClick());
}

TickerChip *ToolbarBar::chip(const QString &name) const
{
    if (name == QLatin1String("last"))
        return m_last;
    if (name == QLatin1String("mark"))
        return m_mark;
    if (name == QLatin1String("change"))
        return m_change;
    if (name == QLatin1String("funding"))
        return m_funding;
    if (name == QLatin1String("basis"))
        return m_basis;
    return nullptr;
}

QColor ToolbarBar::connectionDotColor() const
{
    return static_cast<StatusDot *>(m_dot)->color();
}

void ToolbarBar::focusArbWindow()
{
    // Queued, so it runs after the window the application was asked for exists.
    QTimer::singleShot(0, qApp, [] {
        if (QWidget *w = toolbar::findArbWindow(QApplication::topLevelWidgets())) {
            w->show();
            w->raise();
            w->activateWindow();
        }
    });
}

} // namespace vellandor
