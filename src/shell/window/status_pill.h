#pragma once

#include <QColor>
#include <QLabel>
#include <QPointer>
#include <QWidget>

class QPropertyAnimation;

namespace ltf {

// A view that fills itself with one colour (clear by default).
class ColoredView : public QWidget {
    Q_OBJECT
public:
    explicit ColoredView(QWidget* parent = nullptr);

    const QColor& backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_backgroundColor = Qt::transparent;
};

// The length of the progress bar in pixels, animatable through its
// "constant" property.
class WidthConstraint : public QObject {
    Q_OBJECT
    Q_PROPERTY(qreal constant READ constant WRITE setConstant NOTIFY constantChanged)
public:
    using QObject::QObject;
    qreal constant() const { return m_constant; }
    void setConstant(qreal constant);

signals:
    void constantChanged(qreal constant);

private:
    qreal m_constant = 0;
};

// The pill: main text, timer text, subtext, icon and a progress bar along
// its bottom edge.  Its texts follow vmFullStatusText, vmTaskTimer and the
// change tracker's status texts.
class StatusPill : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 450;
    static constexpr int kProgressBarHeight = 3;

    explicit StatusPill(QWidget* parent = nullptr);

    QLabel* textField() const { return m_textField; }
    QLabel* timerTextField() const { return m_timerTextField; }
    QLabel* subtextField() const { return m_subtextField; }
    QLabel* iconImageView() const { return m_iconImageView; }
    ColoredView* progressBar() const { return m_progressBar; }
    WidthConstraint* progressBarWidthConstraint() const { return m_progressBarWidthConstraint; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void bind();
    void layoutProgressBar();

    QPointer<QLabel> m_textField;
    QPointer<QLabel> m_timerTextField;
    QPointer<QLabel> m_subtextField;
    QPointer<QLabel> m_iconImageView;
    QPointer<ColoredView> m_progressBar;
    QPointer<WidthConstraint> m_progressBarWidthConstraint;
};

// The place in the main window that holds the pill and drives its progress bar.
class StatusPillContainer : public QWidget {
    Q_OBJECT
public:
    explicit StatusPillContainer(QWidget* parent = nullptr);

    StatusPill* statusPill() const { return m_statusPill; }

    // Sets the bar to progress (clamped to 0...1) of the pill's width, at
    // once or animated over duration seconds; an animated call that hides
    // when done snaps the bar back to zero duration seconds later.  Main
    // thread only.
    void setProgress(double progress, bool animated, double duration, bool hideWhenDone);

private:
    void updateIcon();

    StatusPill* m_statusPill = nullptr;
    QPointer<QPropertyAnimation> m_animation;
};

} // namespace ltf
