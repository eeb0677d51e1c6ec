// The smallest Qt program with a tray icon and a menu: the yardstick for
// LTFPicker's resident memory when idle.
#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
    QSystemTrayIcon tray(QApplication::style()->standardIcon(QStyle::SP_DesktopIcon));
    tray.setContextMenu(&menu);
    tray.show();
    std::fprintf(stderr, "Tray program is running\n");
    std::fflush(stderr);
    return QApplication::exec();
}
