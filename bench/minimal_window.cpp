// The smallest Qt program that shows one window: the yardstick for the time
// Lanternfold takes to show its first window.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Hello"));
    window.show();
    std::fprintf(stderr, "Showing the window\n");
    std::fflush(stderr);
    QTimer::singleShot(0, &app, &QApplication::quit);
    return QApplication::exec();
}
