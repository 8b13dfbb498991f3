#include "main.h"

#include <QApplication>
#include <QWidget>

#include <memory>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veldra"));
    QApplication::setApplicationDisplayName(QStringLiteral("Veldra"));
    std::unique_ptr<QWidget> window(veldra::appMain(QApplication::arguments().mid(1)));
    window->resize(1280, 800);
    window->setMinimumSize(960, 600);
    window->show();
    return app.exec();
}
