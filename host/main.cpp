#include "main.h"

#include "first_frame.h"
#include "platform.h"

#include <QApplication>
#include <QWidget>

#include <memory>

int main(int argc, char **argv)
{
    pinLocalTimeZone();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Veldra"));
    QApplication::setApplicationDisplayName(QStringLiteral("Veldra"));
    std::unique_ptr<QWidget> window(veldra::appMain(QApplication::arguments().mid(1)));
    window->resize(1280, 800);
    window->setMinimumSize(960, 600);
    FirstFrameReporter::install(window.get());
    window->show();
    return app.exec();
}
