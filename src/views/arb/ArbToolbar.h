#pragma once
// The strip across the top of the arbitrage window: title and PAPER badge, one switch per venue,
// the notional and minimum net rate fields, the time of the last refresh, the running state, and
// the Refresh and Close all buttons. It keeps no state: each control shows the model and asks the
// model for changes, then shows the model again, so a refused change never stays on screen.

#include "app/ArbModel.h"

#include <QWidget>
#include <map>

class QCheckBox;
class QLabel;
class QPushButton;

namespace vellandor {

class NumberField;

class ArbToolbar : public QWidget {
    Q_OBJECT
public:
    explicit ArbToolbar(ArbModel &model, QWidget *parent = nullptr);

    QCheckBox *venueSwitch(ExchangeID venue) const;
    NumberField *notionalField() const { return m_notional; }
    NumberField *minAprField() const { return m_minApr; }
    QLabel *refreshTime() const { return m_refreshTime; }
    QLabel *statusText() const { return m_status; }
    QColor statusDotColor() const;
    QPushButton *refreshButton() const { return m_refresh; }
    QPushButton *closeAllButton() const { return m_closeAll; }

    // The number of fraction digits the notional field shows for `value` (none to three, as few
    // as show it exactly).
    static int notionalDecimals(double value);

private:
    void retext();
    void syncVenues();
    void syncNotional();
    void syncMinApr();
    void syncRefreshTime();
    void syncRunning();
    void syncBooks();

    ArbModel &m_model;
    QLabel *m_title = nullptr;
    QLabel *m_badge = nullptr;
    std::map<ExchangeID, QCheckBox *> m_venues;
    QLabel *m_notionalLabel = nullptr;
    NumberField *m_notional = nullptr;
    QLabel *m_minAprLabel = nullptr;
    NumberField *m_minApr = nullptr;
    QLabel *m_refreshTime = nullptr;
    QWidget *m_dot = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_closeAll = nullptr;
};

} // namespace vellandor
