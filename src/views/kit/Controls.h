#pragma once
// Small shared controls of the desk. They are "controlled": what they show is set by their owner
// from the model (setCurrentIndex, setValue); a user action only emits a signal, and the owner
// writes the model and then sets the control from the model again. So a change the model refuses
// never stays on screen.

#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QToolButton;

namespace vellandor {

// Sets the text only when it differs, and says whether it did. Views set their texts again on
// every change of the model, most often to what is already shown: a line edit would repaint and
// lose its cursor and selection, and a label or button whose owner re-fits or re-styles it after
// a set would ask for a new layout, on every pump pass. Null widgets are ignored.
bool setTextIfChanged(QLabel *label, const QString &text);
bool setTextIfChanged(QAbstractButton *button, const QString &text);
bool setTextIfChanged(QLineEdit *edit, const QString &text);

// A row of mutually exclusive segments (the platform's segmented picker).
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(QWidget *parent = nullptr);
    explicit SegmentedControl(const QStringList &titles, QWidget *parent = nullptr);

    void setTitles(const QStringList &titles); // keeps the current index when it still exists
    void setTitle(int index, const QString &title);
    QStringList titles() const { return m_titles; }
    int count() const { return int(m_titles.size()); }

    // Shows `index` as chosen; emits nothing. -1: none.
    void setCurrentIndex(int index);
    int currentIndex() const { return m_current; }

    void setFont(const QFont &font);
    // The segment's rectangle, in widget coordinates (for tests and hit testing).
    QRect segmentRect(int index) const;
    // The font the titles are drawn in: the control's own, a little smaller when it is narrow.
    QFont titleFont() const;
    // The title as drawn: shortened with an ellipsis only when even the smaller font leaves it
    // too little room (the whole title is then its segment's tooltip).
    QString shownTitle(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user chose `index` (click, or arrow keys while focused). The control does not move
    // by itself: the owner answers with setCurrentIndex.
    void activated(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    int indexAt(const QPoint &pos) const;
    QStringList m_titles;
    int m_current = -1;
    int m_hover = -1;
};

// A bounded number with − and + buttons: each press moves by `step`, clamped to [min, max]. Its
// value is also a field: a click (or Tab) puts the bare figure in it, selected, for typing; Return
// or leaving the field takes a number inside the range, Up and Down step, Escape puts the value
// back. A refused text stays for correction with its message (red outline, tooltip, `error()`,
// `errorChanged`) and changes nothing. Being a text field, every key typed into it is its own,
// never a hotkey. Return takes the figure and hands the keyboard back (the field lets it go), so
// the desk's keys act again; a refused text keeps it for correction. Escape puts the value back
// and hands the keyboard back as well.
class Stepper : public QWidget {
    Q_OBJECT
public:
    Stepper(double minimum, double maximum, double step, QWidget *parent = nullptr);

    void setRange(double minimum, double maximum);
    void setStep(double step);
    void setDecimals(int decimals); // of the shown value; 0 by default
    void setSuffix(const QString &suffix);
    // The label as a whole text of the value, for labels whose number sits anywhere in a
    // translated text ("Levels 5", "тиков: 20"); replaces decimals and suffix. Empty: the default.
    void setLabelFormat(std::function<QString(double)> format);
    // The messages shown for a typed text that is no number, or a number outside the range (the
    // owner passes translated texts; the range message gets the bounds as its two %@).
    void setInvalidMessage(const QString &message) { m_invalidMessage = message; }
    void setRangeMessage(const QString &message) { m_rangeMessage = message; }
    // Why the stepper is off, shown as its tooltip while it is disabled (and by the key filter
    // when it is clicked then). Empty: nothing is said.
    void setOffReason(const QString &reason);
    QString offReason() const { return m_offReason; }

    // Shows `value` clamped into the range; emits nothing. While the trader is typing in the
    // field the typed text stays.
    void setValue(double value);
    double value() const { return m_value; }
    double minimum() const { return m_min; }
    double maximum() const { return m_max; }
    QString text() const;
    // The message of the last refused text; empty when none stands.
    QString error() const { return m_error; }
    // Checks the typed text now (what Return does).
    void commit();

    QToolButton *decrementButton() const { return m_minus; }
    QToolButton *incrementButton() const { return m_plus; }
    QLineEdit *field() const { return m_label; }

signals:
    // The user stepped or typed to `value` (already inside the range; never emitted when the
    // value stays).
    void valueEdited(double value);
    void errorChanged(const QString &message);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void stepBy(int steps);
    void refresh();
    void fitLabel();
    void applyTips(); // the error, else the reason it is off, else the whole label that did not fit
    void showFigure(); // the bare figure, selected, for typing
    void setError(const QString &message);
    QString figureText() const;
    double m_min, m_max, m_step;
    double m_value;
    int m_decimals = 0;
    QString m_suffix;
    std::function<QString(double)> m_format;
    QString m_fullText;  // the label as a whole
    QString m_shortText; // the figure alone, shown when the whole label does not fit
    QString m_invalidMessage;
    QString m_rangeMessage;
    QString m_error;
    QString m_offReason;
    QString m_fitTip; // the whole label, while only the figure fits
    bool m_typing = false; // text typed into the field since it was last shown or checked
    QToolButton *m_minus = nullptr;
    QToolButton *m_plus = nullptr;
    QLineEdit *m_label = nullptr;
};

// A text field for one number. On Return or leaving the field, the text (spaces trimmed) must be
// a finite decimal number ("nan", "inf", "1e999", "abc" are refused), inside the optional range;
// otherwise the field shows `invalidMessage` (red outline, tooltip, `error()`), keeps the text
// for correction and emits nothing. An empty text emits `cleared()` when allowed, else is refused.
// A Return that takes the figure hands the keyboard back (the field lets it go), so the desk's
// keys act again; a refused text keeps it, for correction. Escape puts the figure last taken
// back and hands the keyboard back too: the next Escape or x is the desk's again.
class NumberField : public QLineEdit {
    Q_OBJECT
public:
    explicit NumberField(QWidget *parent = nullptr);

    void setRange(std::optional<double> minimum, std::optional<double> maximum);
    void setAllowEmpty(bool allow) { m_allowEmpty = allow; }
    // The messages shown for a refused text (the owner passes translated texts).
    void setInvalidMessage(const QString &message) { m_invalidMessage = message; }
    void setRangeMessage(const QString &message) { m_rangeMessage = message; }

    // Shows `value` formatted with `decimals` (or nothing); clears any error; emits nothing.
    void setValue(std::optional<double> value, int decimals);
    // Shows `text`, the owner's own writing of the accepted value; clears any error; emits nothing.
    void setValueText(const QString &text);

    // What a trimmed, non-empty text reads as: its value, or the message refusing it.
    struct Reading {
        std::optional<double> value;
        QString refusal;
    };
    // Replaces the plain decimal reading (parse(), refused with the invalid message).
    void setReader(std::function<Reading(const QString &)> reader) { m_reader = std::move(reader); }
    // A last check of a value that read and lies in the range: the message refusing it, or empty.
    void setValueCheck(std::function<QString(double)> check) { m_check = std::move(check); }

    // Parses `text` as a plain field does: trimmed, a finite decimal number; nothing otherwise.
    static std::optional<double> parse(const QString &text);

    // Makes this a money field: amounts show and read in `locale` (its decimal mark and digit
    // grouping, at most two decimals), and a typed amount is rounded to cents before it is
    // checked or handed on. Plain digits with a full stop read too where the locale uses neither
    // the full stop nor letters for its marks; an exponent ("1e308") never does.
    void setMoneyLocale(const QLocale &locale);
    // Reads `text` as this field does (money or plain); nothing when it does not read.
    std::optional<double> read(const QString &text) const;

    // The message of the last refused text; empty when the text was accepted.
    QString error() const { return m_error; }
    bool hasError() const { return !m_error.isEmpty(); }

    // Checks the current text now (what Return does).
    void commit();
    // Checks the text when it changed since the last check or stands refused (what leaving the
    // field does), so an action reads what the field shows.
    void commitIfEdited();

signals:
    void valueEdited(double value);
    void cleared();
    void errorChanged(const QString &message);

protected:
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setError(const QString &message);
    std::optional<double> m_min, m_max;
    std::optional<QLocale> m_money;
    bool m_allowEmpty = false;
    QString m_invalidMessage;
    QString m_rangeMessage;
    QString m_error;
    QString m_lastCommitted;
    std::function<Reading(const QString &)> m_reader;
    std::function<QString(double)> m_check;
};

// A check box that takes clicks on its box and its caption only. A layout may give it a wider
// row; the empty rest of that row is background, and a click there neither toggles it nor takes
// the keyboard out of the field being typed in. The keyboard comes to it with a click on the box
// or caption, or with Tab.
class CheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CheckBox(QWidget *parent = nullptr);
    explicit CheckBox(const QString &text, QWidget *parent = nullptr);
    // The box and its caption, in widget coordinates: the part that takes clicks.
    QRect clickRect() const;

protected:
    bool hitButton(const QPoint &pos) const override;
    void mousePressEvent(QMouseEvent *event) override;
};

// The small indeterminate progress indicator: an arc that turns while the widget is shown (its
// timer runs only then).
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int diameter = 14, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool isSpinning() const { return m_timer != 0; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    int m_diameter;
    int m_angle = 0;
    int m_timer = 0;
};

// The "content unavailable" state: an icon, a title and an optional description, centred.
class ContentUnavailable : public QWidget {
    Q_OBJECT
public:
    ContentUnavailable(const QString &iconName, const QString &title, const QString &description = {},
                       QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setDescription(const QString &description);
    QString title() const;
    QString description() const;

private:
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_description = nullptr;
};

// A small bold label in accent text on an accent tint, rounded (the PERP and PAPER badges).
class Badge : public QLabel {
    Q_OBJECT
public:
    explicit Badge(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// An 8-point status dot in one colour (grey until set).
class StatusDot : public QWidget {
    Q_OBJECT
public:
    explicit StatusDot(QWidget *parent = nullptr);
    void setColor(const QColor &color); // repaints only when the colour changes
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

} // namespace vellandor
