#pragma once

#include <QFrame>

class QLabel;
class QSlider;

namespace veltrine {

class AppState;
class Stepper;

// The small window under the CRF button in which the custom CRF is chosen:
// a slider and a stepper over 14 to 35 and the value as "CRF n". It closes
// like a menu (a click outside, Escape) and then reports dismissed().
class CustomCRFPopover : public QFrame {
    Q_OBJECT
public:
    static constexpr int minimumCRF = 14;
    static constexpr int maximumCRF = 35;

    CustomCRFPopover(AppState& appState, QWidget* parent);

    // Shows the model's value; writes nothing.
    void refresh();
    void retranslate();
    // Opens under `anchor`, centred.
    void popUp(QWidget* anchor);

    QSlider* slider() const { return m_slider; }
    Stepper* stepper() const { return m_stepper; }
    QLabel* valueLabel() const { return m_value; }

signals:
    void dismissed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    AppState& m_appState;
    QSlider* m_slider;
    QLabel* m_value;
    Stepper* m_stepper;
    QLabel* m_note;
};

} // namespace veltrine
