#include "views/shell/APIKeysSheet.h"

#include "app/AppModel.h"
#include "platform/ExchangeError.h"
#include "platform/Tasks.h"
#include "services/KeychainStore.h"
#include "views/kit/Controls.h"
#include "views/shell/ShellLook.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace vellandor {

namespace {

QLineEdit *maskedField(const char *name)
{
    auto *field = new QLineEdit;
    field->setObjectName(QString::fromLatin1(name));
    field->setEchoMode(QLineEdit::Password); // masked, and Qt refuses to copy it out
    field->setClearButtonEnabled(false);
    return field;
}

} // namespace

APIKeysSheet::APIKeysSheet(AppModel &model, std::shared_ptr<KeychainStore> keychain, QWidget *parent)
    : QDialog(parent), m_model(model), m_keychain(std::move(keychain))
{
    setObjectName(QStringLiteral("sheet.keys"));
    setFixedWidth(480);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);

    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("keys.title"));
    ShellLook::sheetTitle(m_title);
    m_body = new QLabel;
    m_body->setObjectName(QStringLiteral("keys.body"));
    m_body->setWordWrap(true);
    ShellLook::secondary(m_body);
    column->addWidget(m_title);
    column->addWidget(m_body);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    m_exchangeLabel = new QLabel;
    m_picker = new QComboBox;
    m_picker->setObjectName(QStringLiteral("keys.exchange"));
    for (ExchangeID venue : allCases<ExchangeID>())
        m_picker->addItem(displayName(venue), static_cast<int>(venue));
    m_keyLabel = new QLabel;
    m_key = maskedField("keys.apiKey");
    m_secretLabel = new QLabel;
    m_secret = maskedField("keys.apiSecret");
    m_passphraseLabel = new QLabel;
    m_passphrase = maskedField("keys.passphrase");
    grid->addWidget(m_exchangeLabel, 0, 0);
    grid->addWidget(m_picker, 0, 1);
    grid->addWidget(m_keyLabel, 1, 0);
    grid->addWidget(m_key, 1, 1);
    grid->addWidget(m_secretLabel, 2, 0);
    grid->addWidget(m_secret, 2, 1);
    grid->addWidget(m_passphraseLabel, 3, 0);
    grid->addWidget(m_passphrase, 3, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    m_testnet = new CheckBox;
    m_testnet->setObjectName(QStringLiteral("keys.testnet"));
    column->addWidget(m_testnet);

    m_stored = new QLabel;
    m_stored->setObjectName(QStringLiteral("keys.stored"));
    m_stored->setWordWrap(true);
    column->addWidget(m_stored);

    m_help = new QLabel;
    m_help->setObjectName(QStringLiteral("keys.help"));
    m_help->setWordWrap(true);
    ShellLook::callout(m_help);
    column->addWidget(m_help);

    m_errorLine = new QLabel;
    m_errorLine->setObjectName(QStringLiteral("keys.error"));
    m_errorLine->setWordWrap(true);
    ShellLook::colour(m_errorLine, ShellLook::Tone::ask);
    m_savedLine = new QLabel;
    m_savedLine->setObjectName(QStringLiteral("keys.saved"));
    ShellLook::colour(m_savedLine, ShellLook::Tone::bid);
    m_busyLine = new QLabel;
    m_busyLine->setObjectName(QStringLiteral("keys.busy"));
    m_busyLine->setWordWrap(true);
    ShellLook::secondary(m_busyLine);
    m_busyLine->hide();
    column->addWidget(m_errorLine);
    column->addWidget(m_savedLine);
    column->addWidget(m_busyLine);

    auto *buttons = new QHBoxLayout;
    m_save = new QPushButton;
    m_save->setObjectName(QStringLiteral("keys.saveButton"));
    m_save->setDefault(true); // Return presses Save; Return is no hotkey, so it always gets here
    m_save->setAutoDefault(true);
    m_delete = new QPushButton;
    m_delete->setObjectName(QStringLiteral("keys.deleteButton"));
    m_delete->setAutoDefault(false);
    m_close = new QPushButton;
    m_close->setObjectName(QStringLiteral("keys.closeButton"));
    m_close->setAutoDefault(false);
    buttons->addWidget(m_save);
    buttons->addWidget(m_delete);
    buttons->addStretch(1);
    buttons->addWidget(m_close);
    column->addLayout(buttons);
    column->addStretch(1);

    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        setExchange(static_cast<ExchangeID>(m_picker->itemData(index).toInt()));
        // The venue is chosen: typing goes on in its key field, never into the hotkeys.
        m_key->setFocus(Qt::OtherFocusReason);
    });
    connect(m_save, &QPushButton::clicked, this, &APIKeysSheet::save);
    connect(m_delete, &QPushButton::clicked, this, &APIKeysSheet::remove);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(&m_model, &AppModel::languageChanged, this, [this] {
        retranslate();
        showStoredState();
        fitHeight();
    });
    connect(m_keychain.get(), &KeychainStore::changed, this, &APIKeysSheet::showStoredState);

    // The stored-state and error lines carry the keyring's and the venues' own texts: every line
    // of the sheet reads as written, never as markup.
    for (QLabel *label : findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);

    // Opens on the desk's venue.
    m_exchange = m_model.exchange();
    retranslate();
    hydrate();
}

APIKeysSheet::~APIKeysSheet() = default;

void APIKeysSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A trader who opens the sheet starts typing a key: the letters must land in the key field,
    // not on the picker or the Save button, which pass them on to the desk's hotkeys.
    m_key->setFocus(Qt::OtherFocusReason);
}

void APIKeysSheet::setExchange(ExchangeID exchange)
{
    const int index = m_picker->findData(static_cast<int>(exchange));
    if (m_picker->currentIndex() != index)
        m_picker->setCurrentIndex(index);
    if (exchange == m_exchange)
        return;
    m_exchange = exchange;
    hydrate();
}

void APIKeysSheet::hydrate()
{
    m_saved = false;
    m_error.reset();
    m_picker->setCurrentIndex(m_picker->findData(static_cast<int>(m_exchange)));
    // Unsaved edits of the previous venue go; stored secrets never come back into the fields.
    m_key->clear();
    m_secret->clear();
    m_passphrase->clear();
    bool testnet = true;
    try {
        if (const std::optional<Credentials> stored = m_keychain->load(m_exchange))
            testnet = stored->testnet;
    } catch (const std::exception &) {
        // No keyring: the stored-state line says so.
    }
    m_testnet->setChecked(testnet);
    const bool passphrase = needsPassphrase(m_exchange);
    m_passphraseLabel->setVisible(passphrase);
    m_passphrase->setVisible(passphrase);
    m_help->setText(m_model.t(QStringLiteral("help.") + rawValue(m_exchange)));
    showStoredState();
    showLines();
}

void APIKeysSheet::retranslate()
{
    const QLocale locale = vellandor::locale(m_model.language());
    setLocale(locale);
    setWindowTitle(m_model.t(QStringLiteral("keys.title")));
    m_title->setText(m_model.t(QStringLiteral("keys.title")));
    m_body->setText(m_model.t(QStringLiteral("keys.body")));
    m_exchangeLabel->setText(m_model.t(QStringLiteral("ui.exchange")));
    m_keyLabel->setText(m_model.t(QStringLiteral("keys.apiKey")));
    m_secretLabel->setText(m_model.t(QStringLiteral("keys.apiSecret")));
    m_passphraseLabel->setText(m_model.t(QStringLiteral("keys.passphrase")));
    m_testnet->setText(m_model.t(QStringLiteral("keys.testnet")));
    m_help->setText(m_model.t(QStringLiteral("help.") + rawValue(m_exchange)));
    m_savedLine->setText(m_model.t(QStringLiteral("keys.saved")));
    m_busyLine->setText(m_model.t(QStringLiteral("keys.asking")));
    m_save->setText(m_model.t(QStringLiteral("ui.save")));
    m_delete->setText(m_model.t(QStringLiteral("keys.delete")));
    m_close->setText(m_model.t(QStringLiteral("ui.close")));
}

void APIKeysSheet::showStoredState()
{
    QString text;
    bool stored = false;
    if (m_keychain->unavailableReason()) {
        text = m_model.t(QStringLiteral("keyring.unavailable"));
    } else {
        try {
            stored = m_keychain->load(m_exchange).has_value();
        } catch (const std::exception &) {
        }
        text = m_model.t(stored ? QStringLiteral("keys.stored") : QStringLiteral("keys.notStored"),
                         {displayName(m_exchange)});
    }
    m_stored->setText(text);
    ShellLook::colour(m_stored, stored ? ShellLook::Tone::bid : ShellLook::Tone::secondary);
}

void APIKeysSheet::showLines()
{
    m_errorLine->setVisible(m_error.has_value());
    m_errorLine->setText(m_error.value_or(QString()));
    m_savedLine->setVisible(m_saved);
    fitHeight();
}

void APIKeysSheet::fitHeight()
{
    // Wrapped lines come and go and change with the language.
    ShellLook::fitHeight(this);
}

void APIKeysSheet::setBusy(bool busy)
{
    m_busy = busy;
    m_save->setEnabled(!busy);
    m_delete->setEnabled(!busy);
    m_picker->setEnabled(!busy);
    // A locked keyring answers only once the trader has dealt with its prompt, which can take a
    // while to appear: the sheet says what it waits for.
    m_busyLine->setVisible(busy);
    fitHeight();
}

void APIKeysSheet::save()
{
    if (m_busy)
        return;
    const ExchangeID venue = m_exchange;
    Credentials credentials;
    credentials.apiKey = m_key->text().trimmed();
    credentials.apiSecret = m_secret->text().trimmed();
    if (!m_passphrase->text().isEmpty())
        credentials.passphrase = m_passphrase->text();
    credentials.testnet = m_testnet->isChecked();

    // The fields start empty rather than holding the stored keys, and a save replaces the whole
    // stored record. So over stored keys a save must carry every field the venue needs: an
    // untouched Save, or a new key without its secret (or a pair without the passphrase), would
    // write an empty field over a stored one and lose it. Delete is the way to remove keys.
    bool stored = false;
    try {
        stored = m_keychain->load(venue).has_value();
    } catch (const std::exception &) {
    }
    if (stored) {
        const bool passphraseNeeded = needsPassphrase(venue);
        const bool noKey = credentials.apiKey.isEmpty();
        const bool noSecret = credentials.apiSecret.isEmpty();
        const bool noPassphrase = passphraseNeeded && !credentials.passphrase;
        std::optional<QString> refusal;
        if (noKey && noSecret && (noPassphrase || !passphraseNeeded))
            refusal = m_model.t(QStringLiteral("keys.emptyRefused"));
        else if (noKey || noSecret || noPassphrase)
            refusal = m_model.t(passphraseNeeded ? QStringLiteral("keys.partialRefusedPassphrase")
                                                 : QStringLiteral("keys.partialRefused"));
        if (refusal) {
            m_error = refusal;
            showLines();
            return;
        }
    }

    setBusy(true);
    QPointer<APIKeysSheet> self(this);
    QPointer<AppModel> model(&m_model);
    const std::shared_ptr<KeychainStore> keychain = m_keychain;
    detach(
        [self, model, keychain, venue, credentials]() -> QCoro::Task<void> {
            std::optional<QString> failure;
            try {
                co_await keychain->save(venue, credentials);
            } catch (const std::exception &e) {
                failure = model ? model->localizeError(e) : QString::fromUtf8(e.what());
            }
            // What the keyring now holds decides the flag, whatever the outcome.
            if (model)
                model->refreshKeyFlag();
            if (!self)
                co_return;
            self->setBusy(false);
            if (failure) {
                self->m_error = failure; // the saved line stays as it was
            } else {
                self->m_saved = true;
                self->m_error.reset();
            }
            self->showStoredState();
            self->showLines();
        },
        [self, model](const std::exception_ptr &error) {
            if (!self)
                return;
            self->setBusy(false);
            self->m_error = model ? model->localizeError(error) : exceptionText(error);
            self->showLines();
        });
}

void APIKeysSheet::remove()
{
    if (m_busy)
        return;
    const ExchangeID venue = m_exchange;
    setBusy(true);
    QPointer<APIKeysSheet> self(this);
    QPointer<AppModel> model(&m_model);
    const std::shared_ptr<KeychainStore> keychain = m_keychain;
    detach(
        [self, model, keychain, venue]() -> QCoro::Task<void> {
            std::optional<QString> failure;
            try {
                co_await keychain->remove(venue);
            } catch (const std::exception &e) {
                failure = model ? model->localizeError(e) : QString::fromUtf8(e.what());
            }
            if (model)
                model->refreshKeyFlag();
            if (!self)
                co_return;
            self->setBusy(false);
            if (failure) {
                // Nothing was removed: the fields and the saved line stay; the error shows.
                self->m_error = failure;
            } else {
                self->m_key->clear();
                self->m_secret->clear();
                self->m_passphrase->clear();
                self->m_saved = false;
            }
            self->showStoredState();
            self->showLines();
        },
        [self, model](const std::exception_ptr &error) {
            if (!self)
                return;
            self->setBusy(false);
            self->m_error = model ? model->localizeError(error) : exceptionText(error);
            self->showLines();
        });
}

} // namespace vellandor
