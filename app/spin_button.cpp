#include "spin_button.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

#include "option_words.h"

namespace {
// How long an arrow must be held before it repeats, and how often it then does.
constexpr int first_repeat_ms = 400;
constexpr int repeat_interval_ms = 60;
}  // namespace

SpinButton::SpinButton(QWidget* parent)
    : QWidget(parent),
      up_(new QToolButton(this)),
      down_(new QToolButton(this)),
      repeat_(new QTimer(this)),
      // What an up-down control does when the window gives it no table.
      acceleration_{{0, 1}, {2, 5}, {5, 20}} {
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {up_, down_}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(false);
        const int direction = button == up_ ? 1 : -1;
        connect(button, &QToolButton::pressed, this, [this, direction] { startHolding(direction); });
        connect(button, &QToolButton::released, this, &SpinButton::stopHolding);
    }
    connect(repeat_, &QTimer::timeout, this, &SpinButton::repeatStep);
}

void SpinButton::attachTo(QLineEdit* edit) {
    buddy_ = edit;
    const QRect area = edit->geometry();
    const int width = this->width() > 0 ? this->width() : 14;
    edit->setGeometry(area.x(), area.y(), area.width() - width, area.height());
    setGeometry(area.right() + 1 - width, area.y(), width, area.height());
    edit->installEventFilter(this);
}

void SpinButton::setRange(int minimum, int maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
}

void SpinButton::setAcceleration(const QList<Acceleration>& table) {
    if (!table.isEmpty()) acceleration_ = table;
}

int SpinButton::incrementAfter(qint64 heldMilliseconds) const {
    int increment = acceleration_.first().increment;
    for (const Acceleration& step : acceleration_)
        if (heldMilliseconds >= qint64{step.seconds} * 1000) increment = step.increment;
    return increment;
}

void SpinButton::stepBy(int direction, qint64 heldMilliseconds) {
    // The edit's text is the position, as long as it holds an integer.
    if (buddy_) {
        if (const auto typed = dozaru::app::parse_integer_field(buddy_->text().toStdString())) position_ = *typed;
    }
    const qint64 next = qint64{position_} + qint64{direction} * incrementAfter(heldMilliseconds);
    position_ = static_cast<int>(qBound(qint64{minimum_}, next, qint64{maximum_}));
    // Plain digits: a thousands separator would fail the field's own check.
    if (buddy_) buddy_->setText(QString::number(position_));
    emit valueChanged(position_);
}

void SpinButton::startHolding(int direction) {
    holdDirection_ = direction;
    held_.start();
    stepBy(direction, 0);
    repeat_->start(first_repeat_ms);
}

void SpinButton::stopHolding() {
    repeat_->stop();
    holdDirection_ = 0;
}

void SpinButton::repeatStep() {
    if (holdDirection_ == 0) return;
    repeat_->setInterval(repeat_interval_ms);
    stepBy(holdDirection_, held_.elapsed());
}

bool SpinButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buddy_ && isEnabled()) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
                // A key held down arrives as repeated presses; time them from the first.
                if (!key->isAutoRepeat() || !keyHeld_) {
                    keyHeld_ = true;
                    held_.start();
                }
                stepBy(key->key() == Qt::Key_Up ? 1 : -1, held_.elapsed());
                return true;
            }
        } else if (event->type() == QEvent::KeyRelease) {
            auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && !key->isAutoRepeat()) keyHeld_ = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SpinButton::resizeEvent(QResizeEvent*) {
    const int upper = height() / 2;
    up_->setGeometry(0, 0, width(), upper);
    down_->setGeometry(0, upper, width(), height() - upper);
}
