#include "main.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    veldra::appMain(QApplication::arguments().mid(1));
    return app.exec();
}
