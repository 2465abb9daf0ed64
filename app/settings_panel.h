// The window's settings: the groups Heights and Colors, Flattening and
// Output, each field bound to its member of WindowSettings by its row of
// setting_rows(). Reading with the checks, writing, keeping between sessions,
// the signals and the tab order all follow the rows.
#pragma once

#include <QMap>
#include <QSettings>
#include <QString>
#include <QWidget>

#include "option_words.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class SpinButton;

// The settings are kept between sessions in ~/.config/dozaru/dozaru.conf,
// beside the user's own colour tables, in the group "Window".
#define DOZARU_SETTINGS QStringLiteral("dozaru"), QStringLiteral("dozaru")
inline const QString settings_group = QStringLiteral("Window");

class SettingsPanel : public QWidget {
    Q_OBJECT
public:
    explicit SettingsPanel(QWidget* parent = nullptr);

    const dozaru::app::WindowSettings& settings() const { return settings_; }
    // The channel is chosen beside the preview; the panel keeps it with the
    // other settings, for the run's words and the next session.
    void setChannel(std::string channel) { settings_.channel = std::move(channel); }

    // Fields into members, row by row from the top. The first field that
    // fails its check shows why, takes the focus with its text selected, and
    // ends the reading: the later members keep their values. A quiet read
    // shows nothing and goes on, so that every field that passes counts.
    bool readFields(bool quiet = false);
    // Members into fields.
    void writeFields();
    // The read of a run: a failed check has shown its message, and the fields
    // then show the members as the run takes them, the failed field's text
    // still selected for correcting.
    void takeFields();
    // Enter in a field: that field alone is read and, when it passes, shown
    // as the run takes it. False when the widget is no field of the panel.
    bool applyField(QWidget* widget);

    // Which fields can be used, from the members.
    void updateEnabling();
    // The fields the last quiet read refused, in red with the reason as
    // their tooltip; the first one that can be used, as "Name: reason".
    QString showProblems();
    QString firstProblem() const;

    // Kept between sessions: a stored value is taken only when its field's
    // check would take it.
    void load(QSettings& store);
    void save(QSettings& store) const;
    // The values the window starts from.
    void reset();

    // The panel's controls as Tab visits them.
    QList<QWidget*> tabOrder() const;

signals:
    // A check box or a list was chosen: it counts at once.
    void choiceChanged();
    // A field was typed in or stepped with its arrows.
    void edited();

private:
    void createControls();
    void bindRows();
    void fillColorChoices();
    // The Color Table entry's swatch: the table its number chooses, when the file holds it.
    void showTableSwatch();
    void chooseOutputFolder();

    bool readRow(const dozaru::app::SettingRow& row, bool quiet);
    void writeRow(const dozaru::app::SettingRow& row);
    bool fail(QLineEdit* field, const QString& message, bool quiet);
    QWidget* control(const dozaru::app::SettingRow& row) const;
    QLineEdit* edit(const char* name) const;

    dozaru::app::WindowSettings settings_;
    QMap<QLineEdit*, QString> problems_;  // of the last read
    QLineEdit* failedField_ = nullptr;    // of the last read that showed its message

    QComboBox* colorCombo_ = nullptr;
    QPushButton* outDirButton_ = nullptr;
};
