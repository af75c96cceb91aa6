#pragma once
// The arbitrage window's content. It owns the window's own arbitrage model and ties the model's
// life to its own showing: the model starts (feed and one-second refresh) when the view is shown
// and stops when it is hidden or closed; books, opportunities and messages stay in the model.
// From the desk model it reads only the interface language, and follows it at once.
//
// Layout: the toolbar, a divider, then a split with the funding and basis matrix on the left and
// on the right the opportunity list over the book table (a third of the pane, at least 140 px).
// The model's error (first) or confirmation shows in a banner over the top.

#include "app/AppModel.h"
#include "app/ArbModel.h"

#include <QWidget>
#include <memory>

class QSplitter;

namespace vellandor {

class ArbToolbar;
class ArbMatrixPanel;
class ArbOpportunityPanel;
class ArbBookPanel;
class Banner;

class ArbDeskView : public QWidget {
    Q_OBJECT
public:
    // `services` reach the model's feed hub (hosts, periods, clock); the defaults are the real
    // venues and the system clock.
    explicit ArbDeskView(AppModel &app, ArbModelServices services = {}, QWidget *parent = nullptr);
    ~ArbDeskView() override;

    ArbModel &model() { return *m_model; }
    ArbToolbar *toolbar() const { return m_toolbar; }
    ArbMatrixPanel *matrixPanel() const { return m_matrix; }
    ArbOpportunityPanel *opportunityPanel() const { return m_opps; }
    ArbBookPanel *bookPanel() const { return m_books; }
    QSplitter *split() const { return m_split; }
    Banner *banner() const { return m_banner; }

    static constexpr int matrixMinimumWidth = 360;
    static constexpr int matrixIdealWidth = 440;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void syncLanguage();
    void syncBanner();
    void placeBanner();

    AppModel &m_app;
    std::unique_ptr<ArbModel> m_model;
    ArbToolbar *m_toolbar = nullptr;
    QSplitter *m_split = nullptr;
    ArbMatrixPanel *m_matrix = nullptr;
    ArbOpportunityPanel *m_opps = nullptr;
    ArbBookPanel *m_books = nullptr;
    Banner *m_banner = nullptr;
    bool m_splitPlaced = false;
};

} // namespace vellandor
