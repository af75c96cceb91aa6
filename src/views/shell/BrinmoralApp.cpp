#include "views/shell/BrinmoralApp.h"

#include "platform/Http.h"

#include "services/KeychainStore.h"
#include "views/shell/KeyFilter.h"
#include "views/shell/DeskPanes.h"
#include "views/shell/DeskSettings.h"
#include "views/shell/TradingDeskView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QVBoxLayout>

namespace vellandor {

// ---- Main window -------------------------------------------------------------------------------

void DeskMainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    emit shown();
}

void DeskMainWindow::closeEvent(QCloseEvent *event)
{
    emit closing();
    QMainWindow::closeEvent(event);
}

// ---- Menus -------------------------------------------------------------------------------------

namespace {

struct MenuItem {
    const char *labelKey; // nullptr: a divider
    QKeySequence hint;    // the hotkey the item names; the item itself answers no key
    std::function<void(AppModel &)> act;
};

std::vector<MenuItem> tradeItems()
{
    // The keys are hints only: the desk's key filter alone decides what a bare key does (a
    // hotkey, or the text field's or the open popup's own key), so no menu shortcut can fire
    // behind it, from a text field, from an open menu or while the desk is stopped.
    return {
        {"trade.marketBuy", QKeySequence(Qt::Key_B), [](AppModel &m) { m.market(Side::buy); }},
        {"trade.marketSell", QKeySequence(Qt::Key_S), [](AppModel &m) { m.market(Side::sell); }},
        {nullptr, {}, {}},
        {"trade.joinBid", QKeySequence(Qt::Key_Q), [](AppModel &m) { m.join(Side::buy); }},
        {"trade.joinAsk", QKeySequence(Qt::Key_W), [](AppModel &m) { m.join(Side::sell); }},
        {"trade.liftOffer", QKeySequence(Qt::Key_E), [](AppModel &m) { m.take(Side::buy); }},
        {"trade.hitBid", QKeySequence(Qt::Key_R), [](AppModel &m) { m.take(Side::sell); }},
        {nullptr, {}, {}},
        {"trade.closePosition", QKeySequence(Qt::Key_C), [](AppModel &m) { m.closeFlat(); }},
        {"trade.cancelAll", QKeySequence(Qt::Key_Escape), [](AppModel &m) { m.cancelAllOrders(); }},
        {"trade.cancelBid", QKeySequence(Qt::Key_Z), [](AppModel &m) { m.cancelBidOrders(); }},
        {"trade.cancelAsk", QKeySequence(Qt::Key_V), [](AppModel &m) { m.cancelAskOrders(); }},
        {nullptr, {}, {}},
        {"trade.buyLadder", QKeySequence(Qt::Key_L), [](AppModel &m) { m.placeLadder(Side::buy); }},
        {"trade.sellLadder", QKeySequence(Qt::Key_K), [](AppModel &m) { m.placeLadder(Side::sell); }},
        // Shift+/ types "?": the question-mark key, never the plain slash.
        {"trade.hotkeys", QKeySequence(Qt::Key_Question), [](AppModel &m) { m.setShowHotkeys(true); }},
    };
}

const char *const hintProperty = "vellandor.hint";

} // namespace

// ---- Application object ------------------------------------------------------------------------

BrinmoralApp::BrinmoralApp(BrinmoralAppServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_keyFilter(std::make_shared<KeyFilter>())
{
    // The venues' sockets need TLS; its library loads on a worker instead of in the first
    // connection's frame.
    Http::warmUpTls();
    if (!m_services.settings)
        m_services.settings = SettingsStore::standard();
    if (!m_services.keychain)
        m_services.keychain = std::make_shared<KeychainStore>();
    AppModelServices modelServices = m_services.model;
    modelServices.settings = m_services.settings;
    modelServices.keychain = m_services.keychain;
    if (!modelServices.keyMonitor)
        modelServices.keyMonitor = m_keyFilter;
    m_model = std::make_unique<AppModel>(std::move(modelServices));

    m_main = new DeskMainWindow;
    m_main->setObjectName(QStringLiteral("window.main"));
    m_main->setWindowTitle(mainTitle); // the same in every language
    m_main->setMinimumSize(mainMinimum);
    m_main->resize(mainDefault);
    DeskWindowActions actions;
    actions.openDepthWindow = [this](const QString &symbol) { openDepthWindow(symbol); };
    actions.openArbWindow = [this] { openArbWindow(); };
    m_desk = new TradingDeskView(*m_model, m_services.keychain, actions);
    // The desk holds the focus when the window first opens. A click on its background, a
    // panel's or a disabled control leaves the keyboard where it was: taking it out of the field
    // being typed in would turn the next letters into trades.
    m_desk->setFocusPolicy(Qt::NoFocus);
    m_main->setCentralWidget(m_desk);
    buildMenus();

    connect(m_main, &DeskMainWindow::shown, this, [this] { m_model->start(); });
    connect(m_main, &DeskMainWindow::closing, this, [this] {
        // There is no dock to bring the desk back: closing its window ends the application.
        saveWindowState();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    if (auto *app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            saveWindowState();
            m_model->stop();
        });
    }
    connect(m_model.get(), &AppModel::languageChanged, this, &BrinmoralApp::retranslate);
    retranslate();
}

BrinmoralApp::~BrinmoralApp()
{
    // Every window reads the model: they go before it.
    for (auto &[symbol, window] : m_depthWindows)
        delete window.data();
    delete m_arb.data();
    delete m_settings.data();
    delete m_main;
    m_model->stop();
    m_model.reset();
}

void BrinmoralApp::show()
{
    const SettingsStore &settings = *m_services.settings;
    bool placed = false;
    if (const std::optional<QString> geometry = settings.stringValue(geometryKey))
        placed = m_main->restoreGeometry(QByteArray::fromBase64(geometry->toLatin1()));
    if (!placed) {
        // The first opening fits the screen it opens on (never below the desk's minimum): a
        // window larger than a 1280×720 screen would put the ticket's buttons out of reach.
        QSize size = mainDefault;
        if (const QScreen *screen = m_main->screen())
            size = size.boundedTo(screen->availableGeometry().size()).expandedTo(mainMinimum);
        m_main->resize(size);
    }
    if (const std::optional<QString> panes = settings.stringValue(panesKey))
        m_desk->restorePanes(QByteArray::fromBase64(panes->toLatin1()));
    m_main->show();
    m_desk->setFocus(Qt::ActiveWindowFocusReason);
}

void BrinmoralApp::saveWindowState()
{
    SettingsStore &settings = *m_services.settings;
    settings.setString(geometryKey, QString::fromLatin1(m_main->saveGeometry().toBase64()));
    settings.setString(panesKey, QString::fromLatin1(m_desk->panes()->saveState().toBase64()));
    settings.sync();
}

void BrinmoralApp::buildMenus()
{
    QMenuBar *bar = m_main->menuBar();
    m_tradeMenu = bar->addMenu(QString());
    m_tradeMenu->setObjectName(QStringLiteral("menu.trade"));
    m_accountMenu = bar->addMenu(QString());
    m_accountMenu->setObjectName(QStringLiteral("menu.account"));

    for (const MenuItem &item : tradeItems()) {
        if (!item.labelKey) {
            m_tradeMenu->addSeparator();
            continue;
        }
        QAction *action = m_tradeMenu->addAction(QString());
        action->setObjectName(QString::fromLatin1(item.labelKey));
        action->setProperty(hintProperty, item.hint);
        const auto act = item.act;
        connect(action, &QAction::triggered, this, [this, act] { act(*m_model); });
        m_actions[action->objectName()] = action;
    }

    QAction *keys = m_accountMenu->addAction(QString());
    keys->setObjectName(QStringLiteral("account.apiKeys"));
    keys->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K)); // bare K stays the sell ladder
    connect(keys, &QAction::triggered, this, [this] { m_model->setShowKeys(true); });
    QAction *reset = m_accountMenu->addAction(QString());
    reset->setObjectName(QStringLiteral("account.resetPaper")); // deliberately no shortcut
    connect(reset, &QAction::triggered, this, [this] { m_model->resetPaper(); });
    QAction *settings = m_accountMenu->addAction(QString());
    settings->setObjectName(QStringLiteral("account.settings"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::NoRole);
    connect(settings, &QAction::triggered, this, &BrinmoralApp::openSettings);
    for (QAction *action : {keys, reset, settings})
        m_actions[action->objectName()] = action;
}

QAction *BrinmoralApp::action(const QString &labelKey) const
{
    const auto it = m_actions.find(labelKey);
    return it == m_actions.end() ? nullptr : it->second;
}

QKeySequence BrinmoralApp::hint(const QAction *action)
{
    return action ? action->property(hintProperty).value<QKeySequence>() : QKeySequence();
}

void BrinmoralApp::applyLocale(QWidget *window) const
{
    if (window)
        window->setLocale(locale(m_model->language()));
}

void BrinmoralApp::retranslate()
{
    m_tradeMenu->setTitle(m_model->t(QStringLiteral("menu.trade")));
    m_accountMenu->setTitle(m_model->t(QStringLiteral("menu.account")));
    for (auto &[key, action] : m_actions) {
        QString text = m_model->t(key);
        // The menu shows what follows a tab in its shortcut column.
        if (const QKeySequence hint = action->property(hintProperty).value<QKeySequence>(); !hint.isEmpty())
            text += QLatin1Char('\t') + hint.toString(QKeySequence::NativeText);
        action->setText(text);
    }
    applyLocale(m_main);
    for (auto &[symbol, window] : m_depthWindows)
        applyLocale(window);
    if (m_arb) {
        applyLocale(m_arb);
        m_arb->setWindowTitle(m_model->t(QStringLiteral("arb.title")));
    }
    if (m_settings) {
        applyLocale(m_settings);
        QString title = m_model->t(QStringLiteral("account.settings"));
        if (title.endsWith(QChar(0x2026)))
            title.chop(1);
        m_settings->setWindowTitle(title.trimmed());
    }
}

// ---- Other windows -----------------------------------------------------------------------------

void BrinmoralApp::openDepthWindow(const QString &symbol)
{
    const QString key = symbol.trimmed().toUpper();
    if (QWidget *open = depthWindow(key)) {
        open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setObjectName(QStringLiteral("secondary-dom"));
    window->setProperty("symbol", key);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAttribute(Qt::WA_QuitOnClose, false);
    auto *layout = new QVBoxLayout(window);
    if (key.isEmpty()) {
        // Opened without a symbol: only a dash, in a frame of at least 280 × 420.
        auto *dash = new QLabel(QStringLiteral("—"));
        dash->setAlignment(Qt::AlignCenter);
        dash->setMinimumSize(280, 420);
        layout->addWidget(dash);
    } else {
        layout->setContentsMargins(0, 0, 0, 0);
        QWidget *view = DeskPanes::depthView(*m_model, key, m_services.depthBook);
        layout->addWidget(view);
        // Named for its contract and the venue it reads, which follows the desk's venue.
        window->setWindowTitle(view->windowTitle());
        connect(view, &QWidget::windowTitleChanged, window, &QWidget::setWindowTitle);
    }
    window->resize(depthDefault);
    applyLocale(window);
    m_depthWindows[key] = window;
    window->show();
}

QWidget *BrinmoralApp::depthWindow(const QString &symbol) const
{
    const auto it = m_depthWindows.find(symbol.trimmed().toUpper());
    return it == m_depthWindows.end() ? nullptr : it->second.data();
}

int BrinmoralApp::depthWindowCount() const
{
    int count = 0;
    for (const auto &[symbol, window] : m_depthWindows)
        count += window ? 1 : 0;
    return count;
}

void BrinmoralApp::openArbWindow()
{
    if (!m_arb) {
        QWidget *content = nullptr;
        if (m_services.arbDesk) {
            content = m_services.arbDesk(*m_model);
        } else {
            // The arbitrage desk is not part of this build yet: its window opens empty.
            auto *dash = new QLabel(QStringLiteral("—"));
            dash->setObjectName(QStringLiteral("placeholder.arbDesk"));
            dash->setAlignment(Qt::AlignCenter);
            content = dash;
        }
        auto *window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("arb-desk")); // the toolbar finds it by this name
        window->setAttribute(Qt::WA_DeleteOnClose); // its content, and its own model, go with it
        window->setAttribute(Qt::WA_QuitOnClose, false);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        window->setMinimumSize(arbMinimum);
        window->resize(arbDefault);
        m_arb = window;
        retranslate();
    }
    m_arb->show();
    m_arb->raise();
    m_arb->activateWindow();
}

void BrinmoralApp::openSettings()
{
    if (!m_settings) {
        auto *window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("window.settings"));
        window->setAttribute(Qt::WA_QuitOnClose, false);
        auto *layout = new QVBoxLayout(window);
        layout->setContentsMargins(20, 20, 20, 20);
        auto *form = new DeskSettings(*m_model);
        layout->addWidget(form);
        connect(form, &DeskSettings::closeRequested, window, &QWidget::close);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        m_settings = window;
        retranslate();
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

} // namespace vellandor
