// An up-down control attached to a line edit: it sits on the edit's right
// edge, steps the integer in the edit's text with its arrows and the arrow
// keys, and speeds up while an arrow is held.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QWidget>

class QLineEdit;
class QTimer;
class QToolButton;

class SpinButton : public QWidget {
    Q_OBJECT
public:
    struct Acceleration {
        int seconds;    // held at least this long...
        int increment;  // ...steps by this much
    };

    explicit SpinButton(QWidget* parent = nullptr);

    // Takes the edit's right edge, narrowing the edit by this control's width.
    void attachTo(QLineEdit* edit);
    QLineEdit* buddy() const { return buddy_; }

    void setRange(int minimum, int maximum);
    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }

    void setAcceleration(const QList<Acceleration>& table);
    // The step for an arrow held for this long.
    int incrementAfter(qint64 heldMilliseconds) const;

    // One step up (+1) or down (-1) after the arrow was held for this long.
    void stepBy(int direction, qint64 heldMilliseconds = 0);

signals:
    void valueChanged(int value);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void startHolding(int direction);
    void stopHolding();
    void repeatStep();

    QLineEdit* buddy_ = nullptr;
    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    QTimer* repeat_ = nullptr;
    QElapsedTimer held_;
    int holdDirection_ = 0;
    bool keyHeld_ = false;
    int minimum_ = 0;
    int maximum_ = 100;
    int position_ = 0;
    QList<Acceleration> acceleration_;
};
