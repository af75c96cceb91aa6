#pragma once
// The collapsible candle chart of the desk window. Collapsed it is one header line; expanded it
// adds the interval picker, the price readout, refresh, the canvas and a hint line. The candles
// are the desk model's; the panel asks for reloads, draws and keeps only the crosshair.

#include <QWidget>

class QAbstractButton;
class QLabel;
class QPainter;
class QPushButton;
class QToolButton;

namespace vellandor {

class AppModel;
class ChartCanvas;
class SegmentedControl;
class Spinner;

class ChartPanel : public QWidget {
    Q_OBJECT
public:
    explicit ChartPanel(AppModel &model, QWidget *parent = nullptr);

    ChartCanvas *canvas() const { return m_canvas; }

    static constexpr int margin = 8; // around the card
    static constexpr int radius = 8;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // The card within `dirty`; `withWindow`: over the desk's window colour painted first.
    void paintCard(QPainter &p, const QRect &dirty, bool withWindow) const;
    void retranslate();
    void syncExpanded();
    void syncInterval();
    void syncLoading();
    void syncReadout();

    AppModel &m_model;
    QAbstractButton *m_header = nullptr;
    QLabel *m_chevron = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_caption = nullptr;
    QPushButton *m_toggle = nullptr;
    QWidget *m_body = nullptr;
    QLabel *m_tfLabel = nullptr;
    SegmentedControl *m_interval = nullptr;
    QLabel *m_readout = nullptr;
    Spinner *m_spinner = nullptr;
    QToolButton *m_refresh = nullptr;
    ChartCanvas *m_canvas = nullptr;
    QLabel *m_hint = nullptr;
};

} // namespace vellandor
