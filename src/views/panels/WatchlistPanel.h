#pragma once
// The watchlist of the desk's venue: each watched symbol with its last price and 24 h change,
// the current contract highlighted; add the current symbol, refresh the quotes, switch the desk to
// a row's contract, open a secondary depth window for it, remove it. The list and the quotes are
// the desk model's; the panel only reads and calls.

#include <QString>
#include <QWidget>

#include <functional>
#include <map>

class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace vellandor {

class AppModel;
class Panel;
class WatchRow;

class WatchlistPanel : public QWidget {
    Q_OBJECT
public:
    // Asks the application for the secondary depth window of a symbol.
    using OpenWindow = std::function<void(const QString &symbol)>;

    WatchlistPanel(AppModel &model, OpenWindow openWindow, QWidget *parent = nullptr);
    ~WatchlistPanel() override;

    Panel *panel() const { return m_panel; }
    // The row of `symbol`, or null.
    QWidget *row(const QString &symbol) const;
    // The shown symbols, top to bottom.
    QStringList rowSymbols() const;

    QSize sizeHint() const override { return {200, 420}; }

private:
    void rebuild();
    void refreshRows();
    void refreshActions();
    void retranslate();

    AppModel &m_model;
    OpenWindow m_openWindow;
    Panel *m_panel = nullptr;
    QToolButton *m_add = nullptr;
    QToolButton *m_refresh = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_empty = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_rowsHost = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    std::vector<WatchRow *> m_rows;
};

} // namespace vellandor
