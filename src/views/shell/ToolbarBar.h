#pragma once
// The row across the top of the desk window: title and PERP badge, the arbitrage-window button,
// venue, contract and mode switches, the connection state, the contract's price chips, the
// one-click switch, the language picker and the key and hotkey buttons.
//
// Every control shows the model's state and only asks the model for a change; after each request
// it reads the model again, so a refused switch (live without keys) never stays on screen.

#include "app/AppModel.h"

#include <QWidget>
#include <QList>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace vellandor {

class SegmentedControl;
class SymbolPicker;
class LanguagePicker;

// A label-over-value price figure.
class TickerChip : public QWidget {
    Q_OBJECT
public:
    TickerChip(const QString &name, QWidget *parent = nullptr);
    void set(const QString &label, const QString &value, const QColor &color);
    QString label() const;
    QString value() const;
    QColor color() const;

private:
    QLabel *m_label = nullptr;
    QLabel *m_value = nullptr;
};

namespace toolbar {

// Whether the ticker on hand was read from a market: not while live mode waits for its venue, nor
// while it belongs to no market (`tickerMarket` is the model's book market).
bool tickerRead(bool liveNotConnected, const MarketRef &tickerMarket);
// What a figure never read shows: "—".
QString unreadFigure();
// A price chip's value: the price with the contract's decimals, or "—" when it was not read or is
// no price above 0.
QString priceText(bool read, double price, const Instrument &instrument);
// Chip values (C-style formats, always a decimal point).
QString changeText(double change24h);    // "%+.2f%%" of change × 100
QString fundingText(double funding);     // "%+.4f%%" of funding × 100
std::optional<QString> basisText(double mark, double index); // only when both are above zero
// Dot colour of a connection state.
QColor connectionColor(ConnectionState state);

// The window the arbitrage button brings forward: first one whose object name contains
// "arb-desk", else the first whose title contains "Arb", "套利", "裁定" or "차익".
QWidget *findArbWindow(const QList<QWidget *> &windows);

} // namespace toolbar

class ToolbarBar : public QWidget {
    Q_OBJECT
public:
    // `openArbWindow` is the application's way to open (or create) the arbitrage window; it may
    // be empty, and the button then does nothing but look for an existing window.
    ToolbarBar(AppModel &model, std::function<void()> openArbWindow = {}, QWidget *parent = nullptr);

    void setOpenArbWindow(std::function<void()> open) { m_openArb = std::move(open); }

    // Brings the arbitrage window forward, after the current event has been handled.
    static void focusArbWindow();

    QComboBox *venuePicker() const { return m_venue; }
    SegmentedControl *modeSwitch() const { return m_mode; }
    SymbolPicker *symbolPicker() const { return m_symbol; }
    LanguagePicker *languagePicker() const { return m_language; }
    QCheckBox *oneClickSwitch() const { return m_oneClick; }
    QPushButton *arbButton() const { return m_arb; }
    QPushButton *keysButton() const { return m_keys; }
    QPushButton *hotkeysButton() const { return m_hotkeys; }
    TickerChip *chip(const QString &name) const; // "last", "mark", "change", "funding", "basis"
    // Whether the chip is wanted but left out for want of room.
    bool isChipCrowdedOut(const QString &name) const;

    // The bar fits the desk window's narrowest width: without room, the price chips give way
    // (basis first, last price last) instead of widening the window.
    QSize minimumSizeHint() const override;
    QLabel *connectionText() const { return m_connText; }
    QColor connectionDotColor() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fitChips();
    void retext();
    void syncVenue();
    void syncMode();
    void syncConnection();
    void syncTicker();
    void syncOneClick();

    AppModel &m_model;
    std::function<void()> m_openArb;
    QLabel *m_title = nullptr;
    QLabel *m_perp = nullptr;
    QPushButton *m_arb = nullptr;
    QComboBox *m_venue = nullptr;
    SymbolPicker *m_symbol = nullptr;
    SegmentedControl *m_mode = nullptr;
    QWidget *m_dot = nullptr;
    QLabel *m_connText = nullptr;
    TickerChip *m_last = nullptr;
    TickerChip *m_mark = nullptr;
    TickerChip *m_change = nullptr;
    TickerChip *m_funding = nullptr;
    TickerChip *m_basis = nullptr;
    QCheckBox *m_oneClick = nullptr;
    LanguagePicker *m_language = nullptr;
    QPushButton *m_keys = nullptr;
    QPushButton *m_hotkeys = nullptr;
    bool m_basisWanted = false;
    bool m_fitting = false;
};

} // namespace vellandor
