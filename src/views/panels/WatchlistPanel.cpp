#include "views/panels/WatchlistPanel.h"

#include "app/AppModel.h"
#include "services/Fmt.h"
#include "views/kit/Theme.h"
#include "views/panels/PanelPaint.h"
#include "views/panels/SymbolFormat.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vellandor {

namespace {

constexpr const char *dash = "\u2014";

// A label that keeps its own text role inside a button.
QLabel *label(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText); // the trader's symbols, shown as written
    l->setForegroundRole(QPalette::WindowText);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

void styleLabel(QLabel *l, const QFont &font, const QColor &colour)
{
    if (l->font() != font)
        l->setFont(font);
    if (l->palette().color(QPalette::WindowText) != colour)
        setTextColor(*l, colour);
}

QToolButton *iconButton(QWidget *parent, const char *name, const QString &iconName)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    b->setIcon(icon(iconName));
    b->setIconSize(QSize(11, 11));
    b->setCursor(Qt::PointingHandCursor);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The row's wide focus target: the symbol and price labels inside draw it.
class FocusArea : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent *) override {}
};

} // namespace

// One watched symbol: focus area (symbol, last price), 24 h change, open-window and remove.
class WatchRow : public QWidget {
public:
    WatchRow(const QString &symbol, QWidget *parent)
        : QWidget(parent)
        , symbol(symbol)
    {
        setObjectName(QStringLiteral("watchRow_") + symbol);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 7, 10, 7);
        row->setSpacing(8);
        focus = new FocusArea(this);
        focus->setObjectName(QStringLiteral("watchFocus"));
        focus->setFocusPolicy(Qt::NoFocus); // switches the desk's contract on a click only
        focus->setCursor(Qt::PointingHandCursor);
        focus->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto *left = new QVBoxLayout(focus);
        left->setContentsMargins(0, 0, 0, 0);
        left->setSpacing(2);
        symbolLabel = label(focus, "watchSymbol");
        symbolLabel->setText(symbol);
        lastLabel = label(focus, "watchLast");
        left->addWidget(symbolLabel);
        left->addWidget(lastLabel);
        row->addWidget(focus, 1);

        auto *right = new QVBoxLayout;
        right->setSpacing(2);
        changeLabel = label(this, "watchChange");
        changeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        right->addWidget(changeLabel);
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(4);
        buttons->addStretch(1);
        open = iconButton(this, "watchOpen", QStringLiteral("rectangle.split.2x1"));
        remove = iconButton(this, "watchRemove", QStringLiteral("star.slash"));
        buttons->addWidget(open);
        buttons->addWidget(remove);
        right->addLayout(buttons);
        row->addLayout(right);
    }

    void setCurrent(bool on)
    {
        if (current == on)
            return;
        current = on;
        setProperty("current", on);
        update();
    }

    QString symbol;
    bool current = false;
    QAbstractButton *focus = nullptr;
    QLabel *symbolLabel = nullptr;
    QLabel *lastLabel = nullptr;
    QLabel *changeLabel = nullptr;
    QToolButton *open = nullptr;
    QToolButton *remove = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        if (current)
            p.fillRect(rect(), Theme::withAlpha(Theme::accent(), 0.1));
        // The divider under every row, at half strength.
        QColor divider = Theme::separator();
        divider.setAlphaF(divider.alphaF() * 0.5f);
        p.fillRect(QRect(0, height() - 1, width(), 1), divider);
    }
};

WatchlistPanel::WatchlistPanel(AppModel &model, OpenWindow openWindow, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_openWindow(std::move(openWindow))
{
    setObjectName(QStringLiteral("watchlistPanel"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    m_panel = new Panel(QString(), this);
    m_panel->setObjectName(QStringLiteral("watchPanel"));
    outer->addWidget(m_panel);
    QVBoxLayout *body = m_panel->bodyLayout();
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    auto *actions = new QWidget(m_panel->body());
    auto *actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(10, 6, 10, 6);
    actionRow->setSpacing(6);
    m_add = iconButton(actions, "watchAdd", QStringLiteral("plus"));
    m_add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_add->setFont(Theme::sans(10, QFont::DemiBold));
    m_refresh = iconButton(actions, "watchRefresh", QStringLiteral("arrow.clockwise"));
    actionRow->addWidget(m_add);
    actionRow->addStretch(1);
    actionRow->addWidget(m_refresh);
    body->addWidget(actions);
    auto *divider = new QWidget(m_panel->body());
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, Theme::separator());
    divider->setPalette(dp);
    body->addWidget(divider);

    m_stack = new QStackedWidget(m_panel->body());
    m_empty = new QLabel(m_stack);
    m_empty->setObjectName(QStringLiteral("watchEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(12, 12, 12, 12);
    styleLabel(m_empty, Theme::sans(11), Theme::tertiary());
    m_stack->addWidget(m_empty);
    m_scroll = new QScrollArea(m_stack);
    m_scroll->setObjectName(QStringLiteral("watchScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setFocusPolicy(Qt::NoFocus); // a click in the list keeps the keyboard where it was
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_rowsHost = new QWidget;
    m_rowsHost->setAutoFillBackground(false);
    m_rowsLayout = new QVBoxLayout(m_rowsHost);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(m_rowsHost);
    m_stack->addWidget(m_scroll);
    body->addWidget(m_stack, 1);

    connect(m_add, &QToolButton::clicked, this, [this] { m_model.addWatch(m_model.instrument().symbol); });
    connect(m_refresh, &QToolButton::clicked, this, [this] { m_model.reloadWatchQuotes(); });
    connect(&m_model, &AppModel::watchlistChanged, this, &WatchlistPanel::rebuild);
    connect(&m_model, &AppModel::watchQuotesChanged, this, &WatchlistPanel::refreshRows);
    connect(&m_model, &AppModel::liveNotConnectedChanged, this, &WatchlistPanel::refreshRows);
    connect(&m_model, &AppModel::instrumentsChanged, this, &WatchlistPanel::refreshRows);
    connect(&m_model, &AppModel::instrumentChanged, this, [this] {
        refreshRows();
        refreshActions();
    });
    connect(&m_model, &AppModel::watchQuotesLoadingChanged, this, &WatchlistPanel::refreshActions);
    connect(&m_model, &AppModel::languageChanged, this, &WatchlistPanel::retranslate);
    rebuild();
    retranslate();
}

WatchlistPanel::~WatchlistPanel() = default;

QWidget *WatchlistPanel::row(const QString &symbol) const
{
    for (WatchRow *r : m_rows)
        if (r->symbol == symbol)
            return r;
    return nullptr;
}

QStringList WatchlistPanel::rowSymbols() const
{
    QStringList out;
    for (WatchRow *r : m_rows)
        out << r->symbol;
    return out;
}

void WatchlistPanel::rebuild()
{
    const QStringList &symbols = m_model.watchlist();
    // Rows are kept per symbol, so a quote update or a removal touches no other row.
    std::vector<WatchRow *> kept;
    for (WatchRow *r : m_rows) {
        if (symbols.contains(r->symbol)) {
            kept.push_back(r);
        } else {
            m_rowsLayout->removeWidget(r);
            r->deleteLater();
        }
    }
    std::vector<WatchRow *> ordered;
    for (const QString &sym : symbols) {
        auto it = std::find_if(kept.begin(), kept.end(), [&](WatchRow *r) { return r->symbol == sym; });
        WatchRow *r = nullptr;
        if (it != kept.end()) {
            r = *it;
            kept.erase(it);
        } else {
            r = new WatchRow(sym, m_rowsHost);
            connect(r->focus, &QAbstractButton::clicked, this, [this, sym] {
                // Only the very contract the venue lists; otherwise the desk stays and the
                // banner says why.
                m_model.focusSymbol(sym);
            });
            connect(r->open, &QToolButton::clicked, this, [this, sym] {
                if (m_openWindow)
                    m_openWindow(sym);
            });
            connect(r->remove, &QToolButton::clicked, this, [this, sym] { m_model.removeWatch(sym); });
        }
        ordered.push_back(r);
    }
    for (WatchRow *r : kept) { // duplicates of a symbol: only the first stays
        m_rowsLayout->removeWidget(r);
        r->deleteLater();
    }
    for (int i = 0; i < int(ordered.size()); ++i) {
        m_rowsLayout->removeWidget(ordered[std::size_t(i)]);
        m_rowsLayout->insertWidget(i, ordered[std::size_t(i)]);
    }
    m_rows = std::move(ordered);
    m_stack->setCurrentIndex(m_rows.empty() ? 0 : 1);
    m_panel->setTrailing(QString::number(symbols.size()));
    retranslate();
}

void WatchlistPanel::refreshRows()
{
    const QString current = m_model.instrument().symbol;
    // Live and not connected: the venue has given no figure, so every row shows dashes, as the
    // depth and the ladder do, whatever quotes are still on hand.
    static const WatchQuoteMap none;
    const WatchQuoteMap &quotes = m_model.liveNotConnected() ? none : m_model.watchQuotes();
    const PanelFonts &fonts = PanelFonts::get();
    for (WatchRow *r : m_rows) {
        const bool isCurrent = r->symbol == current;
        r->setCurrent(isCurrent);
        styleLabel(r->symbolLabel, isCurrent ? Theme::mono(11, QFont::Bold) : fonts.mono11Semibold,
              isCurrent ? Theme::accent() : Theme::text());
        const auto it = quotes.find(r->symbol);
        const WatchQuote *q = it == quotes.end() ? nullptr : &it->second;
        if (!q || !(q->last > 0)) {
            r->lastLabel->setText(QString::fromUtf8(dash));
            styleLabel(r->lastLabel, fonts.mono10Medium, Theme::tertiary());
        } else {
            const Instrument spec = formatInstrument(r->symbol, m_model.listedInstrument(r->symbol), q->last);
            r->lastLabel->setText(Fmt::price(q->last, spec));
            styleLabel(r->lastLabel, fonts.mono10Medium, Theme::secondary());
        }
        r->changeLabel->setText(q ? Fmt::signedPercent(q->change24h * 100, 2) : QString::fromUtf8(dash));
        styleLabel(r->changeLabel, fonts.mono10Semibold,
                   q ? Palette::ofSign(Fmt::shownSign(q->change24h * 100, 2)) : Palette::bid());
    }
}

void WatchlistPanel::refreshActions()
{
    m_add->setEnabled(!m_model.watchlist().contains(m_model.instrument().symbol));
    m_refresh->setEnabled(!m_model.watchQuotesLoading());
}

void WatchlistPanel::retranslate()
{
    m_panel->setTitle(m_model.t(QStringLiteral("panel.watchlist")));
    m_add->setText(m_model.t(QStringLiteral("watch.addCurrent")));
    m_empty->setText(m_model.t(QStringLiteral("watch.empty")));
    for (WatchRow *r : m_rows) {
        r->open->setToolTip(m_model.t(QStringLiteral("watch.openDom")));
        r->remove->setToolTip(m_model.t(QStringLiteral("watch.remove")));
    }
    refreshRows();
    refreshActions();
}

} // namespace vellandor
