#pragma once
// The one-line strip at the bottom of the desk window: the status line, the risk guard's badge
// (a RISK HALT button that resumes trading, or the day's result and losing streak), and the
// four account figures (or, while live mode has no answer from its venue, that it is not
// connected). It reads the desk model and redraws when one of them changes.

#include "app/AppModel.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace vellandor {

class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(AppModel &model, QWidget *parent = nullptr);

    // Plain texts of the figures (tests call these with tables).
    static QString twoDecimals(double value); // user's locale; "0.00" when not finite

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    AppModel &m_model;
    QLabel *m_status = nullptr;
    QPushButton *m_halt = nullptr;
    QLabel *m_risk = nullptr;
    QLabel *m_equity = nullptr;
    QLabel *m_available = nullptr;
    QLabel *m_upnl = nullptr;
    QLabel *m_session = nullptr;
    QLabel *m_notConnected = nullptr;
};

} // namespace vellandor
