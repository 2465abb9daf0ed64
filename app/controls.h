// The window's controls made one way wherever they stand: captions with
// their mnemonics, fields, check boxes, lists and info labels.
#pragma once

#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;
class SpinButton;

// A caption whose mnemonic moves the focus to its field.
QLabel* makeCaption(const char* name, const QString& text, QWidget* buddy);
// A label for a text of a file, shown as it is and cut to the room it gets.
QLabel* makeInfoLabel(const char* name);
// characters: the width the field has room for; 0 lets the layout decide.
QLineEdit* makeEdit(const char* name, const QString& accessibleName, int characters);
QCheckBox* makeCheck(const char* name, const QString& text);
QComboBox* makeCombo(const char* name, const QString& accessibleName);
// An edit with its arrows at its right edge, as one control.
QWidget* withSpin(QLineEdit* edit, SpinButton* spin);
