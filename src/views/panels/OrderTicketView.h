#pragma once
// The order ticket: order type, quantity and leverage, presets, the price row of limit and
// trigger orders, reduce-only, take-profit and stop-loss with trailing, buy and sell, cancel and
// close, the ladder section and, in paper mode, the reset of the paper account. Every control
// shows a field of the desk model and writes it back; every button calls one model action.

#include "views/kit/Controls.h"

#include <QPushButton>
#include <QWidget>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QScrollArea;

namespace vellandor {

class AppModel;
class NumberField;
class Panel;
class SegmentedControl;
class Stepper;

// A large two-line order button: the side's label over the quantity and symbol, filled with its
// side's colour.
class TicketSideButton : public QPushButton {
    Q_OBJECT
public:
    TicketSideButton(const QColor &tint, QWidget *parent = nullptr);
    void setLines(const QString &title, const QString &detail);
    QString title() const { return m_title; }
    QString detail() const { return m_detail; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_tint;
    QString m_title;
    QString m_detail;
};

class OrderTicketView : public QWidget {
    Q_OBJECT
public:
    explicit OrderTicketView(AppModel &model, QWidget *parent = nullptr);
    ~OrderTicketView() override;

    Panel *panel() const { return m_panel; }
    // Never shorter than what shows the ticket down to its order buttons: a pane split gives the
    // ticket that much before it gives the chart above its minimum. Lines that say why a typed
    // figure was refused are not counted (they come and go while the trader types).
    QSize minimumSizeHint() const override;
    // The preset buttons, in list order.
    const std::vector<QPushButton *> &presetButtons() const { return m_presets; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Measures the height down to the order buttons again; asks for a new layout when it moved.
    void measureOrderButtons();
    QWidget *labeled(QLabel *&caption, QWidget *content);
    void retranslate();
    void syncType();
    void syncQty();
    void syncPrice();
    void syncExits();
    void syncLadder();
    void syncMode();
    void rebuildPresets();
    void guardQty();
    // The quantity's bound moved (leverage, reduce-only): the field checks its quantity again.
    void recheckQtyBound();
    // A typed price or quantity read as the ticket reads numbers, refusals in the desk language.
    NumberField::Reading readNumber(const QString &text) const;

    AppModel &m_model;
    Panel *m_panel = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;

    QLabel *m_typeLabel = nullptr;
    SegmentedControl *m_type = nullptr;
    QLabel *m_qtyCaption = nullptr;
    NumberField *m_qty = nullptr;
    QLabel *m_qtyError = nullptr;
    QLabel *m_levCaption = nullptr;
    Stepper *m_leverage = nullptr;
    QWidget *m_presetRow = nullptr;
    QHBoxLayout *m_presetLayout = nullptr;
    std::vector<QPushButton *> m_presets;
    QWidget *m_priceSection = nullptr;
    QLabel *m_priceCaption = nullptr;
    NumberField *m_price = nullptr;
    QPushButton *m_priceDown = nullptr;
    QPushButton *m_priceUp = nullptr;
    QLabel *m_priceError = nullptr;
    QLabel *m_triggerHint = nullptr;
    QCheckBox *m_reduceOnly = nullptr;
    QLabel *m_tpCaption = nullptr;
    QLineEdit *m_tp = nullptr;
    QLabel *m_slCaption = nullptr;
    QLineEdit *m_sl = nullptr;
    QCheckBox *m_trailTP = nullptr;
    Stepper *m_trailTPTicks = nullptr;
    QCheckBox *m_trailSL = nullptr;
    Stepper *m_trailSLTicks = nullptr;
    QPushButton *m_attach = nullptr;
    TicketSideButton *m_buy = nullptr;
    TicketSideButton *m_sell = nullptr;
    QPushButton *m_cancelBids = nullptr;
    QPushButton *m_cancelAsks = nullptr;
    QPushButton *m_cancelAll = nullptr;
    QPushButton *m_close = nullptr;
    QLabel *m_ladderCaption = nullptr;
    Stepper *m_ladderLevels = nullptr;
    Stepper *m_ladderTicks = nullptr;
    QPushButton *m_buyLadder = nullptr;
    QPushButton *m_sellLadder = nullptr;
    QLabel *m_ladderHint = nullptr;
    QPushButton *m_resetPaper = nullptr;
    int m_orderButtonsReach = 0; // from the ticket's top to below its order buttons; 0: not laid out
};

} // namespace vellandor
