#pragma once

#include <QWidget>

class QToolButton;

namespace veltrine {

// Two small arrow buttons that step a whole number within a range; no text.
// setValue only shows a value (also one outside the range, unchanged);
// valueChanged is emitted for the user's steps only, with the new value
// brought into the range.
class Stepper : public QWidget {
    Q_OBJECT
public:
    explicit Stepper(QWidget* parent = nullptr);

    void setRange(int minimum, int maximum);
    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    void setSingleStep(int step);
    int singleStep() const { return m_step; }
    int value() const { return m_value; }
    void setValue(int value);

    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

    // The user's steps, as if the arrows were pressed.
    void stepUp() { stepBy(m_step); }
    void stepDown() { stepBy(-m_step); }

signals:
    void valueChanged(int value);

private:
    void stepBy(int delta);
    void updateButtons();

    QToolButton* m_up;
    QToolButton* m_down;
    int m_minimum = 0;
    int m_maximum = 99;
    int m_step = 1;
    int m_value = 0;
};

} // namespace veltrine
