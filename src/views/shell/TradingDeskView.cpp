#include "views/shell/TradingDeskView.h"

#include "app/AppModel.h"
#include "services/Fmt.h"
#include "views/kit/Theme.h"
#include "views/shell/APIKeysSheet.h"
#include "views/shell/DeskLayout.h"
#include "views/shell/HotkeyCheatSheet.h"
#include "views/shell/MissingKeysSheet.h"
#include "views/shell/SheetBinding.h"

#include <QEvent>
#include <QFrame>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QVBoxLayout>

namespace vellandor {

namespace {

QFrame *divider()
{
    // One opaque row: the separator laid twice over the window colour, as the filled background
    // and the plain line over it used to show. Not a drawn line: the raster engine strokes a
    // line pixel by pixel and hands the window-wide stroke to the global thread pool, waiting
    // milliseconds for it on a busy machine.
    auto *line = new QFrame;
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    const QColor row = Theme::over(Theme::separator(), Theme::over(Theme::separator(), Theme::window()));
    palette.setColor(QPalette::Window, row);
    palette.setColor(QPalette::WindowText, row);
    line->setPalette(palette);
    return line;
}

void setWidths(QWidget *pane, const DeskLayout::PaneWidth &width)
{
    pane->setMinimumWidth(width.minimum);
    if (width.maximum > 0)
        pane->setMaximumWidth(width.maximum);
}

const char *const idealPending = "vellandorIdealPending";

} // namespace

TradingDeskView::TradingDeskView(AppModel &model, std::shared_ptr<KeychainStore> keychain, DeskWindowActions actions,
                                 QWidget *parent)
    : QWidget(parent), m_model(model), m_keychain(std::move(keychain)), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("desk"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Theme::window());
    setPalette(background);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(DeskPanes::toolbar(m_model, m_actions));
    column->addWidget(divider());

    m_panes = new QSplitter(Qt::Horizontal);
    m_panes->setObjectName(QStringLiteral("desk.panes"));
    m_panes->setChildrenCollapsible(false);
    m_panes->setHandleWidth(5);
    QWidget *watch = DeskPanes::watchlist(m_model, m_actions);
    QWidget *flow = DeskPanes::flow(m_model);
    QWidget *dom = DeskPanes::dom(m_model);
    setWidths(watch, DeskLayout::watchlistPane);
    setWidths(flow, DeskLayout::flowPane);
    setWidths(dom, DeskLayout::domPane);
    m_workArea = new QWidget;
    m_workArea->setObjectName(QStringLiteral("desk.workArea"));
    m_workLayout = new QVBoxLayout(m_workArea);
    m_workLayout->setContentsMargins(0, 0, 0, 0);
    m_workLayout->setSpacing(0);
    m_blotter = DeskPanes::blotter(m_model);
    m_blotter->setFixedHeight(DeskLayout::blotterMinimum);
    m_workLayout->addWidget(m_blotter);
    for (QWidget *pane : {watch, flow, dom, m_workArea})
        m_panes->addWidget(pane);
    for (int i = 0; i < 3; ++i)
        m_panes->setStretchFactor(i, 0);
    m_panes->setStretchFactor(3, 1);
    m_panes->setProperty(idealPending, true);
    m_panes->installEventFilter(this);
    m_workArea->installEventFilter(this);
    column->addWidget(m_panes, 1);
    column->addWidget(divider());
    column->addWidget(DeskPanes::statusBar(m_model));

    buildTradingArea();
    // Queued: the chart's own toggle may be what flipped the flag, and the chart must not move
    // while its click is still being handled.
    connect(&m_model, &AppModel::chartExpandedChanged, this, &TradingDeskView::syncChartArrangement,
            Qt::QueuedConnection);

    // The three sheets.
    m_keysSheet = new SheetBinding(
        this, [this] { return m_model.showKeys(); }, [this] { m_model.setShowKeys(false); },
        [this](QWidget *host) { return new APIKeysSheet(m_model, m_keychain, host); }, this);
    m_hotkeysSheet = new SheetBinding(
        this, [this] { return m_model.showHotkeys(); }, [this] { m_model.setShowHotkeys(false); },
        [this](QWidget *host) { return new HotkeyCheatSheet(m_model, host); }, this);
    m_missingSheet = new SheetBinding(
        this, [this] { return m_model.showMissingKeys(); }, [this] { m_model.setShowMissingKeys(false); },
        [this](QWidget *host) { return new MissingKeysSheet(m_model, host); }, this);
    connect(&m_model, &AppModel::showKeysChanged, m_keysSheet, &SheetBinding::sync);
    connect(&m_model, &AppModel::showHotkeysChanged, m_hotkeysSheet, &SheetBinding::sync);
    connect(&m_model, &AppModel::showMissingKeysChanged, m_missingSheet, &SheetBinding::sync);

    // The live-order confirmation and the banner.
    connect(&m_model, &AppModel::pendingLiveConfirmChanged, this, &TradingDeskView::syncConfirmation);
    for (auto signal : {&AppModel::exchangeChanged, &AppModel::instrumentChanged}) {
        connect(&m_model, signal, this, [this] {
            if (m_confirm && m_model.pendingLiveConfirm())
                m_confirm->setText(confirmationText());
        });
    }
    m_banner = new Banner(QString(), Banner::Kind::ok, QString(), {}, this);
    m_banner->setObjectName(QStringLiteral("desk.banner"));
    m_banner->hide();
    connect(&m_model, &AppModel::lastErrorChanged, this, &TradingDeskView::syncBanner);
    connect(&m_model, &AppModel::lastFlashChanged, this, &TradingDeskView::syncBanner);
    connect(&m_model, &AppModel::languageChanged, this, &TradingDeskView::retranslate);

    retranslate();
    m_keysSheet->sync();
    m_hotkeysSheet->sync();
    m_missingSheet->sync();
    syncConfirmation();
    syncBanner();
}

TradingDeskView::~TradingDeskView()
{
    // Sheets and the alert go first, while the model they read is surely still there.
    delete m_keysSheet;
    delete m_hotkeysSheet;
    delete m_missingSheet;
    if (m_confirm) {
        m_confirm->disconnect(this);
        delete m_confirm.data();
    }
}

void TradingDeskView::retranslate()
{
    setLocale(vellandor::locale(m_model.language()));
    m_banner->setDismissLabel(m_model.t(QStringLiteral("ui.dismiss")));
    if (m_confirm) {
        m_confirm->setWindowTitle(m_model.t(QStringLiteral("alert.confirmLive")));
        m_confirm->setText(confirmationText());
        if (auto *send = m_confirm->findChild<QPushButton *>(QStringLiteral("confirm.send")))
            send->setText(m_model.t(QStringLiteral("ui.send")));
        if (auto *cancel = m_confirm->findChild<QPushButton *>(QStringLiteral("confirm.cancel")))
            cancel->setText(m_model.t(QStringLiteral("ui.cancel")));
    }
    placeBanner();
}

// ---- Work area ---------------------------------------------------------------------------------

void TradingDeskView::buildTradingArea()
{
    // Built once: a chart switch moves only the chart, so the ladder and the ticket (and what the
    // trader typed into the ticket) stay as they are, and the switch costs no rebuild of their
    // hundred-odd widgets in the middle of a busy book.
    m_chart = DeskPanes::chart(m_model);
    auto *ladderTicket = new QSplitter(Qt::Horizontal);
    ladderTicket->setObjectName(QStringLiteral("desk.ladderTicket"));
    ladderTicket->setChildrenCollapsible(false);
    ladderTicket->setHandleWidth(5);
    QWidget *ladder = DeskPanes::ladder(m_model);
    QWidget *ticket = DeskPanes::ticket(m_model);
    setWidths(ladder, DeskLayout::ladderPane);
    setWidths(ticket, DeskLayout::ticketPane);
    ladderTicket->addWidget(ladder);
    ladderTicket->addWidget(ticket);
    ladderTicket->setStretchFactor(0, 1);
    ladderTicket->setStretchFactor(1, 0);
    ladderTicket->installEventFilter(this);
    m_ladderTicket = ladderTicket;

    // The trading area: expanded, the chart above the ladder and ticket with a divider the
    // trader drags; compact, the ladder and ticket alone (the chart sits above the area).
    m_tradingArea = new QSplitter(Qt::Vertical);
    m_tradingArea->setChildrenCollapsible(false);
    m_tradingArea->setHandleWidth(5);
    m_tradingArea->addWidget(ladderTicket);
    m_tradingArea->installEventFilter(this);
    m_workLayout->insertWidget(0, m_tradingArea, 1);
    syncChartArrangement();
}

void TradingDeskView::syncChartArrangement()
{
    const bool expanded = m_model.chartExpanded();
    const QString identity = expanded ? QStringLiteral("desk-chart-on") : QStringLiteral("desk-chart-off");
    if (m_tradingArea->objectName() == identity)
        return;
    m_tradingArea->setObjectName(identity);
    if (expanded) {
        m_chart->setMinimumHeight(DeskLayout::expandedChartMinimum);
        m_chart->setMaximumHeight(QWIDGETSIZE_MAX);
        m_tradingArea->insertWidget(0, m_chart); // takes it out of the work area's column
        m_tradingArea->setStretchFactor(0, 0);
        m_tradingArea->setStretchFactor(1, 1);
    } else {
        // The chart keeps its own height above the trading area; only the area and the blotter
        // grow with the window.
        m_chart->setMinimumHeight(0);
        m_chart->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        m_workLayout->insertWidget(0, m_chart); // takes it out of the splitter
    }
    // Each arrangement starts from its ideal split positions, as a freshly laid out one would.
    m_ladderTicket->setProperty(idealPending, true);
    m_tradingArea->setProperty(idealPending, true);
    // The splitters apply them when they are next resized; one on screen that keeps its size
    // (the ladder and ticket keep their width) takes them once the new layout has settled.
    QMetaObject::invokeMethod(
        this,
        [this] {
            for (QSplitter *split : {m_ladderTicket.data(), m_tradingArea.data()}) {
                if (split && split->isVisible())
                    applyIdealSizes(split);
            }
        },
        Qt::QueuedConnection);
    layoutWorkArea();
}

bool TradingDeskView::applyIdealSizes(QSplitter *split)
{
    if (!split || !split->property(idealPending).toBool())
        return false;
    const QSize size = split->size();
    if (size.width() <= 0 || size.height() <= 0)
        return false;
    split->setProperty(idealPending, false);
    if (split == m_panes) {
        const int rest = size.width() - DeskLayout::watchlistPane.ideal - DeskLayout::flowPane.ideal
                         - DeskLayout::domPane.ideal - 3 * split->handleWidth();
        split->setSizes({DeskLayout::watchlistPane.ideal, DeskLayout::flowPane.ideal, DeskLayout::domPane.ideal,
                         std::max(rest, 0)});
    } else if (split == m_ladderTicket) {
        const int ticket = DeskLayout::ticketPane.ideal;
        split->setSizes({std::max(size.width() - ticket - split->handleWidth(), 0), ticket});
    } else if (split == m_tradingArea && split->count() == 2) {
        const int chart = DeskLayout::expandedChartIdeal;
        split->setSizes({chart, std::max(size.height() - chart - split->handleWidth(), 0)});
    }
    return true;
}

void TradingDeskView::layoutWorkArea()
{
    // What the trading area needs at the least (the chart at its minimum and the ladder and
    // ticket at theirs), and in the compact arrangement the chart's strip above it.
    int above = m_tradingArea->minimumSizeHint().height();
    if (m_chart && m_chart->parentWidget() == m_workArea)
        above += m_chart->sizeHint().height();
    m_blotter->setFixedHeight(DeskLayout::blotterHeight(m_workArea->height(), above));
}

bool TradingDeskView::eventFilter(QObject *watched, QEvent *event)
{
    // The trading area asks for a new layout when its panes' minimums change (the ticket's
    // order buttons moved): the blotter's height follows.
    if (event->type() == QEvent::LayoutRequest && watched == m_workArea)
        layoutWorkArea();
    if (event->type() == QEvent::Resize) {
        if (watched == m_workArea)
            layoutWorkArea();
        else if (auto *split = qobject_cast<QSplitter *>(watched))
            applyIdealSizes(split);
    }
    return QWidget::eventFilter(watched, event);
}

void TradingDeskView::restorePanes(const QByteArray &state)
{
    if (!state.isEmpty() && m_panes->restoreState(state))
        m_panes->setProperty(idealPending, false);
}

// ---- Live-order confirmation -------------------------------------------------------------------

QString TradingDeskView::confirmationText() const
{
    const std::optional<OrderRequest> &pending = m_model.pendingLiveConfirm();
    if (!pending)
        return {};
    // Venue and quantity format follow the desk as it is now, not as it was when the order was made.
    return m_model.t(QStringLiteral("alert.confirmLiveBody"),
                     {m_model.t(QStringLiteral("side.") + rawValue(pending->side)),
                      Fmt::qty(pending->qty, m_model.instrument()), pending->symbol,
                      m_model.t(QStringLiteral("order.") + rawValue(pending->type)),
                      displayName(m_model.exchange())});
}

void TradingDeskView::syncConfirmation()
{
    const bool pending = m_model.pendingLiveConfirm().has_value();
    if (pending && !m_confirm) {
        auto *box = new QMessageBox(this);
        box->setObjectName(QStringLiteral("desk.confirmLive"));
        box->setIcon(QMessageBox::Warning);
        box->setWindowModality(Qt::WindowModal);
        box->setWindowTitle(m_model.t(QStringLiteral("alert.confirmLive")));
        box->setText(confirmationText());
        QPushButton *send = box->addButton(m_model.t(QStringLiteral("ui.send")), QMessageBox::DestructiveRole);
        send->setObjectName(QStringLiteral("confirm.send"));
        QPushButton *cancel = box->addButton(m_model.t(QStringLiteral("ui.cancel")), QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("confirm.cancel"));
        // Closing the alert any way but Send drops the order; Return never sends by accident.
        box->setEscapeButton(cancel);
        box->setDefaultButton(cancel);
        m_confirm = box;
        connect(box, &QMessageBox::finished, this, [this, box, send] {
            const bool sendIt = box->clickedButton() == send;
            if (m_confirm == box)
                m_confirm = nullptr;
            box->deleteLater();
            if (sendIt)
                m_model.confirmPendingLive(); // clears the request before its one send starts
            else
                m_model.setPendingLiveConfirm(std::nullopt);
            // A newer request may already be waiting.
            QMetaObject::invokeMethod(this, &TradingDeskView::syncConfirmation, Qt::QueuedConnection);
        });
        box->open();
    } else if (pending && m_confirm) {
        m_confirm->setText(confirmationText());
    } else if (!pending && m_confirm) {
        // Cleared elsewhere: the alert goes without acting.
        QMessageBox *box = m_confirm;
        m_confirm = nullptr;
        box->disconnect(this);
        box->hide();
        box->deleteLater();
    }
}

// ---- Banner ------------------------------------------------------------------------------------

void TradingDeskView::syncBanner()
{
    if (const std::optional<QString> &error = m_model.lastError()) {
        m_banner->setKind(Banner::Kind::error);
        m_banner->setText(*error);
        m_banner->setOnClose([this] { m_model.setLastError(std::nullopt); });
    } else if (const std::optional<QString> &flash = m_model.lastFlash()) {
        // A risk halt's notice is no success, whichever limit tripped it: it shows as an error.
        m_banner->setKind(m_model.flashWarns() ? Banner::Kind::error : Banner::Kind::ok);
        m_banner->setText(*flash);
        m_banner->setOnClose([this] { m_model.setLastFlash(std::nullopt); });
    } else {
        m_banner->setOnClose({});
        m_banner->hide();
        return;
    }
    placeBanner();
    m_banner->show();
    m_banner->raise();
}

void TradingDeskView::placeBanner()
{
    if (!m_banner)
        return;
    m_banner->setGeometry(Banner::placement(size(), m_banner->sizeHint().height()));
}

void TradingDeskView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeBanner();
}

} // namespace vellandor
