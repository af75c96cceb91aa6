#pragma once
// The sheet in which the trader stores and removes one venue's API credentials.
//
// Credentials go straight between this sheet and the keyring store, never through the desk
// model; afterwards the model re-reads whether its venue has keys. Every key field is masked and
// starts empty: the sheet says whether keys are stored for the chosen venue, and never fills a
// stored key, secret or passphrase back in.

#include "models/Enums.h"

#include <QDialog>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vellandor {

class AppModel;
class KeychainStore;

class APIKeysSheet : public QDialog {
    Q_OBJECT
public:
    APIKeysSheet(AppModel &model, std::shared_ptr<KeychainStore> keychain, QWidget *parent = nullptr);
    ~APIKeysSheet() override;

    ExchangeID exchange() const { return m_exchange; }
    // The picker's choice: drops unsaved edits and shows what is stored for that venue.
    void setExchange(ExchangeID exchange);

    // Stores the typed credentials for the chosen venue; removes the venue's credentials.
    void save();
    void remove();
    // Whether a keyring call is running (the buttons wait meanwhile).
    bool isBusy() const { return m_busy; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void hydrate();
    void retranslate();
    void showStoredState();
    void showLines();
    void setBusy(bool busy);
    void fitHeight(); // the height every shown line needs at the sheet's width

    AppModel &m_model;
    std::shared_ptr<KeychainStore> m_keychain;
    ExchangeID m_exchange = ExchangeID::bybit;
    bool m_saved = false;
    std::optional<QString> m_error;
    bool m_busy = false;

    QLabel *m_title;
    QLabel *m_body;
    QLabel *m_exchangeLabel;
    QComboBox *m_picker;
    QLabel *m_keyLabel;
    QLineEdit *m_key;
    QLabel *m_secretLabel;
    QLineEdit *m_secret;
    QLabel *m_passphraseLabel;
    QLineEdit *m_passphrase;
    QCheckBox *m_testnet;
    QLabel *m_stored;
    QLabel *m_help;
    QLabel *m_errorLine;
    QLabel *m_savedLine;
    QLabel *m_busyLine; // while the keyring is asked (it may wait for the trader to unlock it)
    QPushButton *m_save;
    QPushButton *m_delete;
    QPushButton *m_close;
};

} // namespace vellandor
