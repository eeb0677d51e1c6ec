// The smallest Qt program that shows one window: the yardstick for the time
// Lanternfold takes to show its first window, and to paint it.
#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdio>

namespace {

// A label that says when it has been painted, then ends the program.
class Label : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QLabel::paintEvent(event);
        if (m_painted)
            return;
        m_painted = true;
        std::fprintf(stderr, "Painted the window\n");
        std::fflush(stderr);
        QTimer::singleShot(0, qApp, &QApplication::quit);
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Label window(QStringLiteral("Hello"));
    window.show();
    std::fprintf(stderr, "Showing the window\n");
    std::fflush(stderr);
    QTimer::singleShot(5000, &app, &QApplication::quit);
    return QApplication::exec();
}
