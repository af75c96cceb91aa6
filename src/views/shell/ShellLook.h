#pragma once
// Text styles the sheets and the settings form share, on top of the kit's colours and fonts:
// the sheet title, the secondary and callout styles, and a label in one of the desk's tones.
// The three label styles also show their text as plain text: what a sheet says can come from a
// venue or the keyring, and must read as written, never as markup.

class QLabel;
class QWidget;

namespace vellandor::ShellLook {

enum class Tone { primary, secondary, bid, ask };

// The platform's second title style, semibold.
void sheetTitle(QLabel *label);
// Secondary text at the default size.
void secondary(QLabel *label);
// The callout style (slightly smaller), secondary.
void callout(QLabel *label);
// Sets the label's text colour to `tone`.
void colour(QWidget *widget, Tone tone);
// Gives a sheet of fixed width the height its wrapped lines need at that width, so no line is cut
// and nothing is squeezed; call it whenever its texts change (a language switch, a line shown).
void fitHeight(QWidget *sheet);

} // namespace vellandor::ShellLook
