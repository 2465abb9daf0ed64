// Stands in for the desktop's URL handler in tests: keeps what it was asked to open.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

struct UrlCatcher : QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};
