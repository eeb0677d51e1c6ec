/*
 * A frameless, always-on-top caption window that never takes focus; setURLString puts text into
 * the label built by setupUi and fixes the window's size to fit that text.
 */
#include "picker/floating_url_window_controller.h"

#include "picker/picker_views.h"
#include "ui_floating_url_window_controller.h"

#include <QFontMetrics>

namespace ltf {

FloatingURLWindowController::FloatingURLWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
    , m_ui(std::make_unique<Ui::FloatingURLWindowController>())
{
    m_ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
}

FloatingURLWindowController::~FloatingURLWindowController() = default;

QLabel* FloatingURLWindowController::textfield() const
{
    return m_ui->textfield;
}

void FloatingURLWindowController::setURLString(const QString& text)
{
    m_ui->textfield->setText(text);
    // The width is the text's advance in the label's own font plus kPadding, so text measuring 100
    // pixels gives a 116 x 36 window.
    const int width = QFontMetrics(m_ui->textfield->font()).horizontalAdvance(text) + kPadding;
    setFixedSize(width, kHeight);
}

} // namespace ltf
