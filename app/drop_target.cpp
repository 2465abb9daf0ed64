#include "drop_target.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "main_window.h"

namespace {

// The files are only read, so copy is what the drop does. A source that
// allows no copy may still link; a move is never taken, since the source
// would then delete files that were only read.
bool choose_action(QDropEvent* event) {
    const Qt::DropActions possible = event->possibleActions();
    if (possible & Qt::CopyAction)
        event->setDropAction(Qt::CopyAction);
    else if (possible & Qt::LinkAction)
        event->setDropAction(Qt::LinkAction);
    else
        return false;
    return true;
}

}  // namespace

QStringList dropped_names(const QMimeData* data) {
    QStringList names;
    if (!data || !data->hasUrls()) return names;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString name = url.toLocalFile();
        if (!name.isEmpty()) names.append(QLatin1Char('"') + name + QLatin1Char('"'));
    }
    return names;
}

void CFileDropTarget::Register(ZArezivUda* window) {
    window_ = window;
    window->setAcceptDrops(true);
    window->installEventFilter(this);
}

bool CFileDropTarget::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        // Whatever the keys held, so Ctrl or Shift still shows the copy cursor.
        if (!window_->isConverting() && !dropped_names(drag->mimeData()).isEmpty() && choose_action(drag))
            drag->accept();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList names = dropped_names(drop->mimeData());
        if (names.isEmpty() || window_->isConverting() || !choose_action(drop)) {
            // No file list: nothing to run, and the last file list stays.
            drop->ignore();
            return true;
        }
        drop->accept();
        // The run goes on in the background, under a busy cursor.
        window_->ConvertFiles(names, true);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
