/*
 * Turns clicks on two arrow buttons into clamped steps of one stored number. Both buttons lead
 * through stepBy, the one place that emits valueChanged. Any change to the value or the range must
 * be followed by updateButtons, which disables an arrow that has nowhere to go.
 */
#include "Stepper.h"

#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace veltrine {

namespace {

QToolButton* arrowButton(Qt::ArrowType arrow, const char* name, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setArrowType(arrow);
    // A held arrow keeps emitting clicked, so it keeps stepping.
    button->setAutoRepeat(true);
    button->setFixedSize(16, 11);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

Stepper::Stepper(QWidget* parent) : QWidget(parent)
{
    m_up = arrowButton(Qt::UpArrow, "stepUp", this);
    m_down = arrowButton(Qt::DownArrow, "stepDown", this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_up);
    column->addWidget(m_down);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_up, &QToolButton::clicked, this, &Stepper::stepUp);
    connect(m_down, &QToolButton::clicked, this, &Stepper::stepDown);
    updateButtons();
}

void Stepper::setRange(int minimum, int maximum)
{
    m_minimum = minimum;
    // A reversed range collapses to its minimum: (5, 3) becomes 5 to 5. The value itself is not
    // moved into the new range.
    m_maximum = std::max(minimum, maximum);
    updateButtons();
}

// A step of at least 1 keeps stepUp and stepDown from swapping direction.
void Stepper::setSingleStep(int step) { m_step = std::max(1, step); }

void Stepper::setValue(int value)
{
    m_value = value;
    updateButtons();
}

void Stepper::stepBy(int delta)
{
    // The sum is made in a wider type, so a value near the int limit cannot overflow before it is
    // clamped. From a shown 150 in 0 to 99, a step down gives 149 and lands on 99.
    const long long stepped = static_cast<long long>(m_value) + delta;
    const int next = static_cast<int>(std::clamp<long long>(stepped, m_minimum, m_maximum));
    if (next == m_value)
        return;
    m_value = next;
    updateButtons();
    emit valueChanged(m_value);
}

void Stepper::updateButtons()
{
    m_up->setEnabled(m_value < m_maximum);
    m_down->setEnabled(m_value > m_minimum);
}

} // namespace veltrine
