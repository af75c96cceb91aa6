#include "views/shell/MissingKeysSheet.h"

#include "app/AppModel.h"
#include "views/kit/Theme.h"
#include "views/shell/ShellLook.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vellandor {

namespace {

QLabel *headline()
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::sans(13, QFont::DemiBold));
    return label;
}

// A link of at most two lines: an icon and the page's full address.
QLabel *linkLabel(const char *name)
{
    auto *label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction); // pointing hand over the link
    label->setOpenExternalLinks(false);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2);
    QObject::connect(label, &QLabel::linkActivated, label,
                     [](const QString &link) { QDesktopServices::openUrl(QUrl(link)); });
    return label;
}

QWidget *iconRow(const QString &iconName, QLabel *link)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *glyph = new QLabel;
    glyph->setPixmap(icon(iconName).pixmap(14, 14));
    glyph->setAlignment(Qt::AlignTop);
    layout->addWidget(glyph, 0, Qt::AlignTop);
    layout->addWidget(link, 1);
    return row;
}

} // namespace

MissingKeysSheet::MissingKeysSheet(AppModel &model, QWidget *parent) : QDialog(parent), m_model(model)
{
    setObjectName(QStringLiteral("sheet.missingKeys"));
    setFixedWidth(520);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("missing.title"));
    ShellLook::sheetTitle(m_title);
    m_body = new QLabel;
    m_body->setObjectName(QStringLiteral("missing.body"));
    m_body->setWordWrap(true);
    ShellLook::secondary(m_body);
    column->addWidget(m_title);
    column->addWidget(m_body);

    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("missing.links"));
    box->setAutoFillBackground(true);
    QPalette boxPalette = box->palette();
    boxPalette.setColor(QPalette::Window, Theme::withAlpha(Theme::text(), 0.06));
    box->setPalette(boxPalette);
    box->setFrameShape(QFrame::NoFrame);
    auto *links = new QVBoxLayout(box);
    links->setContentsMargins(12, 12, 12, 12);
    links->setSpacing(8);
    m_register = headline();
    m_signupLink = linkLabel("missing.signupLink");
    m_createApi = headline();
    m_apiLink = linkLabel("missing.apiLink");
    links->addWidget(m_register);
    links->addWidget(iconRow(QStringLiteral("safari"), m_signupLink));
    links->addSpacing(6);
    links->addWidget(m_createApi);
    links->addWidget(iconRow(QStringLiteral("key"), m_apiLink));
    column->addWidget(box);

    m_help = new QLabel;
    m_help->setObjectName(QStringLiteral("missing.help"));
    m_help->setWordWrap(true);
    ShellLook::callout(m_help);
    column->addWidget(m_help);

    // Two rows: the venue's pages, then the sheet's own answers. Four buttons on one row of this
    // width cut their captions in the longer languages.
    auto *pages = new QHBoxLayout;
    auto *buttons = new QHBoxLayout;
    m_openSignup = new QPushButton;
    m_openSignup->setObjectName(QStringLiteral("missing.openSignup"));
    m_openSignup->setAutoDefault(false);
    m_openApi = new QPushButton;
    m_openApi->setObjectName(QStringLiteral("missing.openApi"));
    m_openApi->setAutoDefault(false);
    m_addKeys = new QPushButton;
    m_addKeys->setObjectName(QStringLiteral("missing.addKeys"));
    m_addKeys->setDefault(true); // Return presses it (Return is no hotkey)
    m_cancel = new QPushButton;
    m_cancel->setObjectName(QStringLiteral("missing.cancel"));
    m_cancel->setAutoDefault(false);
    pages->addWidget(m_openSignup);
    pages->addWidget(m_openApi);
    pages->addStretch(1);
    buttons->addStretch(1);
    buttons->addWidget(m_addKeys);
    buttons->addWidget(m_cancel);
    column->addLayout(pages);
    column->addLayout(buttons);

    // Each button reads the desk's venue at the moment of the click; the prompt stays open.
    connect(m_openSignup, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl(signupURL(m_model.exchange()))); });
    connect(m_openApi, &QPushButton::clicked, this,
            [this] { QDesktopServices::openUrl(QUrl(apiKeyURL(m_model.exchange()))); });
    connect(m_addKeys, &QPushButton::clicked, this, [this] { m_model.openKeysFromMissingPrompt(); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(&m_model, &AppModel::languageChanged, this, &MissingKeysSheet::refresh);
    connect(&m_model, &AppModel::exchangeChanged, this, &MissingKeysSheet::refresh);
    refresh();
}

QString MissingKeysSheet::linkText(const QString &url)
{
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), url.toHtmlEscaped());
}

void MissingKeysSheet::refresh()
{
    const ExchangeID venue = m_model.exchange();
    setLocale(vellandor::locale(m_model.language()));
    setWindowTitle(m_model.t(QStringLiteral("alert.missingKeysTitle")));
    m_title->setText(m_model.t(QStringLiteral("alert.missingKeysTitle")));
    m_body->setText(m_model.t(QStringLiteral("alert.missingKeysBody"), {displayName(venue)}));
    m_register->setText(m_model.t(QStringLiteral("alert.missingKeysRegister")));
    m_signupLink->setText(linkText(signupURL(venue)));
    m_createApi->setText(m_model.t(QStringLiteral("alert.missingKeysCreateAPI")));
    m_apiLink->setText(linkText(apiKeyURL(venue)));
    m_help->setText(m_model.t(QStringLiteral("help.") + rawValue(venue)));
    m_openSignup->setText(m_model.t(QStringLiteral("alert.missingKeysOpenSignup")));
    m_openApi->setText(m_model.t(QStringLiteral("alert.missingKeysOpenAPI")));
    m_addKeys->setText(m_model.t(QStringLiteral("alert.missingKeysAddKeys")));
    m_cancel->setText(m_model.t(QStringLiteral("ui.cancel")));
    ShellLook::fitHeight(this);
}

} // namespace vellandor
