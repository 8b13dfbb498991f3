// The yardstick for start-up: a plain Qt Widgets window with one label.
#include "first_frame.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare"));
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Hello"), &window));
    window.resize(1280, 800);
    FirstFrameReporter::install(&window);
    window.show();
    return app.exec();
}
