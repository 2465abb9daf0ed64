// Lets files and folders dragged from a file manager onto the main window
// start a conversion run.
#pragma once

#include <QObject>
#include <QStringList>

class QMimeData;
class ZArezivUda;

// The names a drop carries: every local file or folder, in the order of the
// drop data, each wrapped in double quotes. Empty when the data holds no
// local file (plain text, remote addresses).
QStringList dropped_names(const QMimeData* data);

class CFileDropTarget : public QObject {
    Q_OBJECT
public:
    explicit CFileDropTarget(QObject* parent = nullptr) : QObject(parent) {}

    // Starts taking drops for window.
    void Register(ZArezivUda* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ZArezivUda* window_ = nullptr;
};
