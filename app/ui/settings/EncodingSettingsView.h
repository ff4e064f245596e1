#pragma once

#include <QWidget>

class QComboBox;
class QLabel;
class QSlider;

namespace veltrine {

class CheckboxLabel;
class GroupBox;
class SegmentedControl;
class SettingsManager;
class Stepper;

// The Defaults tab: the default conversion settings every new input entry
// takes. Every control shows the stored value; a change is stored on the
// next turn of the main loop. It changes no entry of the input list and not
// the main window's settings panel.
class EncodingSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit EncodingSettingsView(SettingsManager& settings, QWidget* parent = nullptr);

    void retranslate();
    void refresh();

    // A custom CRF from the slider's real value, halves away from zero.
    static int customCRFFromSlider(double value);

    QComboBox* formatPicker() const { return m_format; }
    SegmentedControl* containerControl() const { return m_container; }
    QComboBox* encoderPicker() const { return m_encoder; }
    QComboBox* qualityPicker() const { return m_quality; }
    QWidget* customCRFRow() const { return m_customRow; }
    QSlider* customCRFSlider() const { return m_slider; }
    QLabel* customCRFValue() const { return m_crfValue; }
    Stepper* customCRFStepper() const { return m_stepper; }
    CheckboxLabel* enhanceMids() const { return m_enhance; }
    CheckboxLabel* make2DCopy() const { return m_copy2D; }
    SegmentedControl* normalizationControl() const { return m_normalization; }
    SegmentedControl* channelsControl() const { return m_channels; }
    CheckboxLabel* passthrough() const { return m_passthrough; }
    SegmentedControl* subtitleModeControl() const { return m_subtitleMode; }

    // The slider's scale: tenths of a CRF step, so a drag can land between steps.
    static constexpr int sliderScale = 10;

private:
    SettingsManager& m_settings;
    GroupBox* m_video;
    GroupBox* m_audio;
    GroupBox* m_subtitles;
    QList<QLabel*> m_labels;
    QComboBox* m_format;
    SegmentedControl* m_container;
    QComboBox* m_encoder;
    QComboBox* m_quality;
    QWidget* m_customRow;
    QLabel* m_customLabel;
    QSlider* m_slider;
    QLabel* m_crfValue;
    Stepper* m_stepper;
    CheckboxLabel* m_enhance;
    CheckboxLabel* m_copy2D;
    SegmentedControl* m_normalization;
    SegmentedControl* m_channels;
    CheckboxLabel* m_passthrough;
    SegmentedControl* m_subtitleMode;
};

} // namespace veltrine
