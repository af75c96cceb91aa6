#pragma once
// The content of an extra window that follows the order book of one symbol on the desk's venue:
// a header (symbol, venue, last price and 24 h change, Focus), then a spinner until the first
// outcome, the fetch's error text, or the depth block. A click on a level first focuses the desk
// on this symbol and then prices or sends exactly as a click in the desk's own depth view does.
//
// The window polls while shown and stops when hidden or closed. Its book and ticker are its own
// copies and never reach the desk model.

#include "views/panels/SecondaryBookFeed.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vellandor {

class AppModel;
class DOMBookView;
class Panel;
class Spinner;
struct DOMFrame;

class SecondaryDOMView : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, failed, showing };

    SecondaryDOMView(AppModel &model, QString symbol, SecondaryBookFeed::Fetch fetch = {},
                     std::chrono::milliseconds period = SecondaryBookFeed::defaultPeriod, QWidget *parent = nullptr);
    ~SecondaryDOMView() override;

    const QString &symbol() const { return m_symbol; }
    const SecondaryBookFeed &feed() const { return *m_feed; }
    State state() const;
    // The contract this window formats with: the venue's listed one, else a stand-in of the
    // symbol itself (never another contract's).
    Instrument instrument() const;
    // The frame of the depth block.
    DOMFrame frame() const;

    // A click on a level of the shown book: `sell` for an ask, `buy` for a bid.
    void tap(double price, Side side, const std::optional<MarketRef> &market);
    // The Focus button: switches the desk to this symbol when its venue lists it.
    void focusDesk();
    // The reason shown when the venue does not list the symbol; empty otherwise.
    QString notice() const;

    QSize sizeHint() const override { return {320, 560}; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void startPoll();
    void refresh();
    void retranslate();
    bool switchDesk(); // false: the venue does not list the symbol (the reason is shown)

    AppModel &m_model;
    QString m_symbol;
    SecondaryBookFeed *m_feed = nullptr;
    bool m_notListed = false;

    QLabel *m_symbolLabel = nullptr;
    QLabel *m_venueLabel = nullptr;
    QWidget *m_quote = nullptr;
    QLabel *m_lastLabel = nullptr;
    QLabel *m_changeLabel = nullptr;
    QPushButton *m_focus = nullptr;
    QLabel *m_notice = nullptr;
    QStackedWidget *m_stack = nullptr;
    Spinner *m_spinner = nullptr;
    QLabel *m_error = nullptr;
    Panel *m_panel = nullptr;
    DOMBookView *m_book = nullptr;
};

} // namespace vellandor
