#include "platform/defaults.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lanternfold"));
    QApplication::setOrganizationDomain(QStringLiteral("fernhollow.com"));
    ltf::Defaults::registerResourceDefaults();

    QLabel window(QStringLiteral("Lanternfold"));
    window.setMinimumSize(480, 320);
    window.setAlignment(Qt::AlignCenter);
    window.show();
    return app.exec();
}
