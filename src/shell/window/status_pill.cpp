/*
 * Draws the status pill: a rounded widget with an icon, bold status text, a timer and a subtext,
 * plus a progress bar along its bottom edge. Texts come from Defaults keys and ChangeTracker
 * strings, filled once in the constructor and updated on their change signals. The bar's width
 * lives in a WidthConstraint whose constantChanged signal places the bar again, so
 * StatusPillContainer sets or animates that value to show progress. The container also holds the
 * pill at a fixed width and keeps its icon in step with a Defaults key.
 */
#include "shell/window/status_pill.h"

#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "server/keys.h"
#include "shell/sidebar/sidebar_cells.h"
#include "store/change_tracker.h"
#include "store/keys.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include <algorithm>

namespace ltf {

namespace {

constexpr int kIconSize = 14;
// In seconds, the unit setProgress takes.
constexpr double kResetDuration = 0.25;

QColor progressBarColor()
{
    // Channels are given as fractions of 255; alpha 1 is fully opaque.
    return QColor::fromRgbF(50.0f / 255.0f, 113.0f / 255.0f, 237.0f / 255.0f, 1.0f);
}

QString standardText(const char* key)
{
    // Reads the string stored in the standard Defaults under the given key.
    return Defaults::standard().stringForKey(QString::fromLatin1(key));
}

} // namespace

// ---- ColoredView

ColoredView::ColoredView(QWidget* parent)
    : QWidget(parent)
{
}

void ColoredView::setBackgroundColor(const QColor& color)
{
    m_backgroundColor = color;
    // update() schedules a repaint so the new colour shows.
    update();
}

void ColoredView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_backgroundColor);
}

// ---- WidthConstraint

void WidthConstraint::setConstant(qreal constant)
{
    // Adding 1 to both sides lets qFuzzyCompare work near zero, where it treats 0 and any tiny
    // value as unequal; 0 and 1e-13 compare as 1 and 1.0000000000001, equal, so no signal is sent.
    if (qFuzzyCompare(constant + 1, m_constant + 1))
        return;
    // Only a real change emits, so repeated equal values do not place the bar again.
    m_constant = constant;
    emit constantChanged(constant);
}

// ---- StatusPill

StatusPill::StatusPill(QWidget* parent)
    : QWidget(parent)
{
    m_iconImageView = new QLabel(this);
    m_iconImageView->setFixedSize(kIconSize, kIconSize);
    m_textField = new QLabel(this);
    QFont bold = m_textField->font();
    bold.setBold(true);
    m_textField->setFont(bold);
    m_timerTextField = new QLabel(this);
    m_subtextField = new QLabel(this);
    // Plain text keeps status strings from being read as rich text.
    for (QLabel* field : {m_textField.data(), m_timerTextField.data(), m_subtextField.data()})
        field->setTextFormat(Qt::PlainText);

    auto* layout = new QHBoxLayout(this);
    // The bottom margin leaves kProgressBarHeight free under the labels for the bar.
    layout->setContentsMargins(10, 4, 10, 4 + kProgressBarHeight);
    layout->setSpacing(6);
    layout->addWidget(m_iconImageView);
    // Stretch 1 gives the main text all the spare width.
    layout->addWidget(m_textField, 1);
    layout->addWidget(m_timerTextField);
    layout->addWidget(m_subtextField);

    // The bar is a child outside the layout; layoutProgressBar places it by hand.
    m_progressBar = new ColoredView(this);
    m_progressBarWidthConstraint = new WidthConstraint(this);
    // Every change of the constraint, including each frame of an animation, places the bar again.
    connect(m_progressBarWidthConstraint, &WidthConstraint::constantChanged, this, &StatusPill::layoutProgressBar);

    // Awake: empty texts, then the bindings, then the bar's colour.
    m_textField->setText(QString(""));
    m_timerTextField->setText(QString(""));
    m_subtextField->setText(QString(""));
    // bind fills the labels at once from current values and keeps them current.
    bind();
    m_progressBar->setBackgroundColor(progressBarColor());
    // Places the bar at the constraint's starting value.
    layoutProgressBar();
}

void StatusPill::bind()
{
    // The full status goes both into the main text and into its tooltip.
    auto showFullStatus = [this] {
        const QString text = standardText(kVMFullStatusText);
        m_textField->setText(text);
        m_textField->setToolTip(text);
    };
    auto showTimer = [this] { m_timerTextField->setText(standardText(kVMTaskTimer)); };
    ChangeTracker& tracker = ChangeTracker::sharedInstance();
    auto showStatus = [this](const QString& text) { m_subtextField->setText(text); };
    // The full status string becomes the tooltip of both the subtext and the icon.
    auto showFullStatusTip = [this](const QString& text) {
        m_subtextField->setToolTip(text);
        m_iconImageView->setToolTip(text);
    };

    showFullStatus();
    showTimer();
    showStatus(tracker.statusString());
    showFullStatusTip(tracker.fullStatusString());

    // Defaults reports every key; only the two this pill shows are acted on, and the pill as
    // context object ends the connection when it is destroyed.
    connect(&Defaults::standard(), &Defaults::changed, this, [=](const QString& key) {
        if (key == QLatin1String(kVMFullStatusText))
            showFullStatus();
        else if (key == QLatin1String(kVMTaskTimer))
            showTimer();
    });
    connect(&tracker, &ChangeTracker::statusStringChanged, this, showStatus);
    connect(&tracker, &ChangeTracker::fullStatusStringChanged, this, showFullStatusTip);
}

void StatusPill::layoutProgressBar()
{
    // Rounded, then clamped to the pill's width: with width 200, a constant of 250 gives 200 and
    // -3 gives 0.
    const int length = std::clamp(qRound(m_progressBarWidthConstraint->constant()), 0, width());
    // Sits along the bottom edge, in the strip the layout margin leaves free.
    m_progressBar->setGeometry(0, height() - kProgressBarHeight, length, kProgressBarHeight);
}

void StatusPill::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize changes the width the bar is clamped to, so the bar is placed again.
    layoutProgressBar();
}

void StatusPill::paintEvent(QPaintEvent*)
{
    // The pill's shape; the bar along its bottom edge is clipped to it.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel puts a one-pixel pen on pixel centres, so the outline stays crisp
    // and inside the widget.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(palette().color(QPalette::Base));
    // Corner radius 5 both ways; the outline uses the palette's Mid colour and the fill its Base
    // colour.
    painter.drawRoundedRect(shape, 5, 5);
}

// ---- StatusPillContainer

StatusPillContainer::StatusPillContainer(QWidget* parent)
    : QWidget(parent)
{
    m_statusPill = new StatusPill(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_statusPill);
    // At a fixed width, a progress fraction always maps to the same pixel length.
    m_statusPill->setFixedWidth(StatusPill::kWidth);

    // Starts with an empty bar, without animation.
    setProgress(0, false, kResetDuration, false);

    connect(&Defaults::standard(), &Defaults::changed, this, [this](const QString& key) {
        QPointer<StatusPillContainer> self(this);
        // The icon update is posted to the main thread, and the weak pointer skips it if the
        // container is gone by then.
        Dispatch::onMain([self, key] {
            if (self && key == QLatin1String(kStatusPillIconImageName))
                self->updateIcon();
        });
    });
    updateIcon();
}

void StatusPillContainer::updateIcon()
{
    const QString name = standardText(kStatusPillIconImageName);
    QLabel* icon = m_statusPill->iconImageView();
    // A null name clears the icon; any other name is looked up as a status image.
    if (name.isNull())
        icon->setPixmap(QPixmap());
    else
        icon->setPixmap(namedStatusImage(name));
}

void StatusPillContainer::setProgress(double progress, bool animated, double duration, bool hideWhenDone)
{
    // Values outside 0 to 1 are clamped.
    progress = std::clamp(progress, 0.0, 1.0);
    WidthConstraint* constraint = m_statusPill->progressBarWidthConstraint();
    // Target length in pixels: 0.4 on a pill 240 wide gives 96.
    const qreal target = progress * m_statusPill->width();
    // A new value replaces an animation still under way.
    if (m_animation)
        m_animation->stop();

    // Without animation the constraint jumps at once and the bar follows; duration and
    // hideWhenDone are then unused.
    if (!animated) {
        constraint->setConstant(target);
        return;
    }
    // Seconds become milliseconds: 0.25 gives 250, and a negative duration gives 0.
    const int milliseconds = std::max(0, qRound(duration * 1000));
    // Animates the constraint's "constant" property, so each frame goes through setConstant and
    // places the bar.
    auto* animation = new QPropertyAnimation(constraint, "constant", this);
    animation->setDuration(milliseconds);
    animation->setStartValue(constraint->constant());
    animation->setEndValue(target);
    // Kept so the next call can stop it; stopping also deletes it, since it runs with
    // DeleteWhenStopped.
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);

    // After the same time the animation takes, the bar goes back to zero without animation,
    // provided the container still exists.
    if (hideWhenDone) {
        QPointer<StatusPillContainer> self(this);
        Dispatch::afterOnMain(milliseconds, [self] {
            if (self)
                self->setProgress(0, false, kResetDuration, false);
        });
    }
}

} // namespace ltf
