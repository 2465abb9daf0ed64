#include <cstdio>

#include <QApplication>

#include "application.h"

int main(int argc, char** argv)
{
    // --help, --version and a mistyped option are answered before Qt looks
    // for a display, so they work in a terminal without one.
    QStringList words;
    for (int i = 1; i < argc; ++i) words << QString::fromLocal8Bit(argv[i]);
    const dozaru::app::EarlyAnswer answer = dozaru::app::answer_before_window(words);
    if (answer.status >= 0) {
        std::fputs(answer.out.toLocal8Bit().constData(), stdout);
        std::fputs(answer.err.toLocal8Bit().constData(), stderr);
        return answer.status;
    }

    QApplication qtApp(argc, argv);
    CDozaruApp app;
    // Besides its two automation switches the program takes the files and
    // folders named on its command line.
    return app.run(QCoreApplication::arguments().mid(1));
}
