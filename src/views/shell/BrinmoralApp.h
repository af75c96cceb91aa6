#pragma once
// The application object: the one desk model for the life of the process, the main desk window
// with its Trade and Account menus, the per-symbol depth windows, the arbitrage window and the
// settings window. The model starts when the main window is first shown and stops when the
// application is about to quit; closing the main window quits.

#include "app/AppModel.h"
#include "views/panels/SecondaryBookFeed.h"

#include <QMainWindow>
#include <QObject>
#include <QKeySequence>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>

class QAction;
class QMenu;

namespace vellandor {

class KeyFilter;
class KeychainStore;
class TradingDeskView;

struct BrinmoralAppServices {
    // The model's services; empty members get the real ones (venue adapters, public fetchers,
    // system clock).
    AppModelServices model;
    std::shared_ptr<KeychainStore> keychain; // null: the system keyring
    SettingsPtr settings;                    // null: the user's settings file
    // The book of a depth window's symbol; empty: the venues' public hosts.
    SecondaryBookFeed::Fetch depthBook;
    // The content of the arbitrage window; empty: a placeholder until that desk exists.
    std::function<QWidget *(AppModel &)> arbDesk;
};

// The main desk window: reports its first showing and its closing.
class DeskMainWindow : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;
signals:
    void shown();
    void closing();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
};

class BrinmoralApp : public QObject {
    Q_OBJECT
public:
    explicit BrinmoralApp(BrinmoralAppServices services = {}, QObject *parent = nullptr);
    ~BrinmoralApp() override;

    static inline const QString mainTitle = QStringLiteral("Vellandor");
    static constexpr QSize mainMinimum{1280, 720};
    static constexpr QSize mainDefault{1440, 900};
    static constexpr QSize depthDefault{320, 560};
    static constexpr QSize arbMinimum{980, 640};
    static constexpr QSize arbDefault{1180, 760};
    // Settings keys of the main window's place and its pane sizes.
    static inline const QString geometryKey = QStringLiteral("vellandor.window.main.geometry");
    static inline const QString panesKey = QStringLiteral("vellandor.window.main.panes");

    AppModel &model() { return *m_model; }
    DeskMainWindow *mainWindow() const { return m_main; }
    TradingDeskView *desk() const { return m_desk; }
    KeyFilter &keyFilter() const { return *m_keyFilter; }

    // Shows the main window at its saved place (or the default size).
    void show();

    // One window per symbol: asking again brings that window forward.
    void openDepthWindow(const QString &symbol);
    QWidget *depthWindow(const QString &symbol) const;
    int depthWindowCount() const;
    // The arbitrage window (never opened at launch, never restored).
    void openArbWindow();
    QWidget *arbWindow() const { return m_arb; }
    // The one settings window.
    void openSettings();
    QWidget *settingsWindow() const { return m_settings; }

    QMenu *tradeMenu() const { return m_tradeMenu; }
    QMenu *accountMenu() const { return m_accountMenu; }
    // The menu item of a label key ("trade.marketBuy", "account.settings", ...).
    QAction *action(const QString &labelKey) const;
    // The hotkey a Trade menu item names in its shortcut column (empty for the Account items,
    // which carry real shortcuts with a modifier). The item does not answer it itself: the key
    // filter routes that key to the hotkey map.
    static QKeySequence hint(const QAction *action);

    // Saves the main window's place and pane sizes to the settings store.
    void saveWindowState();

private:
    void buildMenus();
    void retranslate();
    void applyLocale(QWidget *window) const;

    BrinmoralAppServices m_services;
    std::shared_ptr<KeyFilter> m_keyFilter;
    std::unique_ptr<AppModel> m_model;
    DeskMainWindow *m_main = nullptr;
    TradingDeskView *m_desk = nullptr;
    QMenu *m_tradeMenu = nullptr;
    QMenu *m_accountMenu = nullptr;
    std::map<QString, QAction *> m_actions;
    std::map<QString, QPointer<QWidget>> m_depthWindows;
    QPointer<QWidget> m_arb;
    QPointer<QWidget> m_settings;
    bool m_stateSaved = false;
};

} // namespace vellandor
