#include "platform/AppIdentity.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    vostrel::platform::initAppIdentity();
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Vostrel"));
    window.resize(980, 620);
    window.show();
    return app.exec();
}
