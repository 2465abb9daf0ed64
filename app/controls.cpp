#include "controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "spin_button.h"

QLabel* makeCaption(const char* name, const QString& text, QWidget* buddy) {
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setBuddy(buddy);
    return label;
}

QLabel* makeInfoLabel(const char* name) {
    auto* label = new QLabel;
    label->setObjectName(QLatin1String(name));
    // Header texts from files are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    // Long texts are cut to the room they get (the whole text in the
    // tooltip), so they never widen the window.
    label->setMinimumWidth(40);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

QLineEdit* makeEdit(const char* name, const QString& accessibleName, int characters) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setFocusPolicy(Qt::StrongFocus);
    edit->setAccessibleName(accessibleName);
    // Files dropped anywhere on the window are converted; an edit would take
    // the text that file managers send along and keep it as its value.
    edit->setAcceptDrops(false);
    if (characters > 0)
        edit->setFixedWidth(edit->fontMetrics().horizontalAdvance(QString(characters, QLatin1Char('8'))) + 14);
    return edit;
}

QCheckBox* makeCheck(const char* name, const QString& text) {
    auto* check = new QCheckBox(text);
    check->setObjectName(QLatin1String(name));
    return check;
}

QComboBox* makeCombo(const char* name, const QString& accessibleName) {
    auto* combo = new QComboBox;
    combo->setObjectName(QLatin1String(name));
    combo->setAccessibleName(accessibleName);
    return combo;
}

QWidget* withSpin(QLineEdit* edit, SpinButton* spin) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    spin->setFixedWidth(16);
    row->addWidget(edit);
    row->addWidget(spin);
    spin->attachTo(edit);
    return box;
}
