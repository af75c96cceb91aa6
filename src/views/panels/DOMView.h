#pragma once
// The desk's depth-of-market panel for the current contract: the 12 best asks above a mid row
// with the last price, the mid and the Lift and Hit buttons, and the 12 best bids below it. A
// click on a level prices the ticket there, and with one-click trading on sends a limit order at
// once. Holds nothing but the model.

#include <QWidget>

namespace vellandor {

class AppModel;
class DomBookView;
class Panel;
struct DOMFrame;

class DOMView : public QWidget {
    Q_OBJECT
public:
    explicit DOMView(AppModel &model, QWidget *parent = nullptr);

    Panel *panel() const { return m_panel; }
    DomBookView *book() const { return m_book; }

    // The frame of the desk's current book, ticker and instrument in the model's language.
    static DOMFrame frameOf(const AppModel &model);

private:
    void refresh();
    AppModel &m_model;
    Panel *m_panel = nullptr;
    DomBookView *m_book = nullptr;
};

} // namespace vellandor
