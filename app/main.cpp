#include <QApplication>

#include "application.h"

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    CDozaruApp app;
    // The program takes only its two automation switches from the command
    // line; file names and other words there are ignored.
    return app.run(QCoreApplication::arguments().mid(1));
}
