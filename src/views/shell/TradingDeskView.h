#pragma once
// The content of the main desk window: the toolbar, the watchlist, flow and depth panes side by
// side with the work area (chart, ladder and ticket, blotter), and the status bar. It also shows
// the desk's three sheets, asks before a live order is sent, and lays the message banner over
// the top. It keeps no trading state: everything comes from the desk model.

#include "views/shell/DeskPanes.h"

#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include <memory>

#include <QMessageBox>
class QVBoxLayout;

namespace vellandor {

class AppModel;
class Banner;
class KeychainStore;
class SheetBinding;

class TradingDeskView : public QWidget {
    Q_OBJECT
public:
    TradingDeskView(AppModel &model, std::shared_ptr<KeychainStore> keychain, DeskWindowActions actions,
                    QWidget *parent = nullptr);
    ~TradingDeskView() override;

    // The four side-by-side panes (the application saves and restores their sizes).
    QSplitter *panes() const { return m_panes; }
    // Puts back pane sizes saved earlier (ignored when unreadable).
    void restorePanes(const QByteArray &state);
    // The work area right of the depth pane.
    QWidget *workArea() const { return m_workArea; }
    QWidget *blotter() const { return m_blotter; }
    // The trading area, named "desk-chart-on" or "desk-chart-off" after the chart's arrangement:
    // a vertical split of the chart over the ladder and ticket while the chart is expanded, the
    // ladder and ticket alone while it is compact. Built once; a switch moves only the chart.
    QSplitter *tradingArea() const { return m_tradingArea; }
    QWidget *chart() const { return m_chart; }
    // The live-order confirmation on screen, or null.
    QMessageBox *confirmation() const { return m_confirm; }
    Banner *banner() const { return m_banner; }
    SheetBinding *keysSheet() const { return m_keysSheet; }
    SheetBinding *hotkeysSheet() const { return m_hotkeysSheet; }
    SheetBinding *missingKeysSheet() const { return m_missingSheet; }

    // The confirmation's message for the pending request, in the desk's current state.
    QString confirmationText() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildTradingArea();
    void syncChartArrangement();
    // Sets a splitter to its ideal sizes once its first real size is known; true when done.
    bool applyIdealSizes(QSplitter *split);
    void layoutWorkArea();
    void syncConfirmation();
    void syncBanner();
    void placeBanner();
    void retranslate();

    AppModel &m_model;
    std::shared_ptr<KeychainStore> m_keychain;
    DeskWindowActions m_actions;

    QSplitter *m_panes = nullptr;
    QWidget *m_workArea = nullptr;
    QVBoxLayout *m_workLayout = nullptr;
    QWidget *m_blotter = nullptr;
    QPointer<QWidget> m_chart;
    QPointer<QSplitter> m_tradingArea;
    QPointer<QSplitter> m_ladderTicket;

    QPointer<QMessageBox> m_confirm;
    Banner *m_banner = nullptr;
    SheetBinding *m_keysSheet = nullptr;
    SheetBinding *m_hotkeysSheet = nullptr;
    SheetBinding *m_missingSheet = nullptr;
};

} // namespace vellandor
