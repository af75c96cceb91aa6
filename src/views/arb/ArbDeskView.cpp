#include "views/arb/ArbDeskView.h"

#include "views/arb/ArbBookPanel.h"
#include "views/arb/ArbMatrixPanel.h"
#include "views/arb/ArbOpportunityPanel.h"
#include "views/arb/ArbToolbar.h"
#include "views/arb/ArbViewText.h"
#include "views/kit/Theme.h"

#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>

namespace vellandor {

namespace {

// The right pane: the opportunity list over the book table, whose height follows the pane.
class RightPane : public QWidget {
public:
    RightPane(ArbOpportunityPanel *opps, ArbBookPanel *books, QWidget *parent) : QWidget(parent), m_books(books)
    {
        setObjectName(QStringLiteral("rightPane"));
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(8);
        l->addWidget(opps, 1);
        l->addWidget(books);
        m_books->setFixedHeight(arbview::bookPanelHeight(height()));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        const int h = arbview::bookPanelHeight(height());
        if (m_books->height() != h)
            m_books->setFixedHeight(h);
    }

private:
    ArbBookPanel *m_books;
};

} // namespace

ArbDeskView::ArbDeskView(AppModel &app, ArbModelServices services, QWidget *parent)
    : QWidget(parent), m_app(app), m_model(std::make_unique<ArbModel>(std::move(services)))
{
    setObjectName(QStringLiteral("arbDeskView"));
    setAutoFillBackground(true);
    QPalette wp = palette();
    wp.setColor(QPalette::Window, Theme::window());
    setPalette(wp);
    m_model->syncLanguage(m_app.language()); // texts are right before the first showing

    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    m_toolbar = new ArbToolbar(*m_model, this);
    l->addWidget(m_toolbar);
    auto *divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("toolbarDivider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, Theme::separator());
    divider->setPalette(dp);
    l->addWidget(divider);

    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setObjectName(QStringLiteral("arbSplit"));
    m_split->setChildrenCollapsible(false);
    m_split->setHandleWidth(8);
    m_matrix = new ArbMatrixPanel(*m_model, m_split);
    m_matrix->setMinimumWidth(matrixMinimumWidth);
    m_opps = new ArbOpportunityPanel(*m_model, this);
    m_books = new ArbBookPanel(*m_model, this);
    auto *right = new RightPane(m_opps, m_books, m_split);
    m_split->addWidget(m_matrix);
    m_split->addWidget(right);
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({matrixIdealWidth, 1180 - matrixIdealWidth});
    auto *body = new QWidget(this);
    auto *bl = new QVBoxLayout(body);
    bl->setContentsMargins(8, 8, 8, 8);
    bl->addWidget(m_split);
    l->addWidget(body, 1);

    m_banner = new Banner(QString(), Banner::Kind::error, QString(), {}, this);
    m_banner->hide();

    connect(&m_app, &AppModel::languageChanged, this, &ArbDeskView::syncLanguage);
    connect(m_model.get(), &ArbModel::languageChanged, this, [this] {
        setLocale(vellandor::locale(m_model->language()));
        setWindowTitle(m_model->t(QStringLiteral("arb.title")));
        syncBanner();
    });
    connect(m_model.get(), &ArbModel::lastErrorChanged, this, &ArbDeskView::syncBanner);
    connect(m_model.get(), &ArbModel::lastFlashChanged, this, &ArbDeskView::syncBanner);
    setLocale(vellandor::locale(m_model->language()));
    setWindowTitle(m_model->t(QStringLiteral("arb.title")));
    syncBanner();
}

ArbDeskView::~ArbDeskView()
{
    m_model->stop();
}

void ArbDeskView::syncLanguage()
{
    m_model->syncLanguage(m_app.language());
}

void ArbDeskView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (event->spontaneous()) // the window coming back from the dock is no new appearance
        return;
    syncLanguage();
    if (!m_splitPlaced) {
        // The matrix starts at its ideal width once the window's own width is known.
        m_splitPlaced = true;
        const int total = m_split->width() - m_split->handleWidth();
        if (total > matrixIdealWidth)
            m_split->setSizes({matrixIdealWidth, total - matrixIdealWidth});
    }
    m_model->start();
}

void ArbDeskView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    m_model->stop();
}

void ArbDeskView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeBanner();
}

void ArbDeskView::syncBanner()
{
    const auto &error = m_model->lastError();
    const auto &flash = m_model->lastFlash();
    if (!error && !flash) {
        m_banner->hide();
        return;
    }
    m_banner->setKind(error ? Banner::Kind::error : Banner::Kind::ok);
    m_banner->setText(error ? *error : *flash);
    m_banner->setDismissLabel(m_model->t(QStringLiteral("ui.dismiss")));
    if (error)
        m_banner->setOnClose([this] { m_model->setLastError(std::nullopt); });
    else
        m_banner->setOnClose([this] { m_model->setLastFlash(std::nullopt); });
    placeBanner();
    m_banner->show();
    m_banner->raise();
}

void ArbDeskView::placeBanner()
{
    m_banner->setGeometry(Banner::placement(size(), m_banner->sizeHint().height()));
}

} // namespace vellandor
