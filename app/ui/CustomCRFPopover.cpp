/*
 * Edits the model's custom CRF through a slider and a stepper. A move of either writes to
 * AppState, and nothing here listens to the model: the other control and the label follow when
 * refresh() is called.
 */
#include "CustomCRFPopover.h"

#include "AppState.h"
#include "ColorScheme.h"
#include "Localizer.h"
#include "RightPanelView.h"
#include "Stepper.h"
#include "TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace veltrine {

// Qt::Popup makes this a top-level window even though it has a parent, which still owns it.
CustomCRFPopover::CustomCRFPopover(AppState& appState, QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , m_appState(appState)
{
    setObjectName(QStringLiteral("customCRFPopover"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("crfSlider"));
    // The range is set before valueChanged is connected: raising the slider's initial 0 to 14
    // would otherwise write 14 to the model.
    m_slider->setRange(minimumCRF, maximumCRF);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setFixedWidth(180);
    m_value = new QLabel(this);
    m_value->setObjectName(QStringLiteral("crfValue"));
    m_value->setFont(textFont(TextStyle::body, FontDesign::monospaced));
    m_stepper = new Stepper(this);
    m_stepper->setObjectName(QStringLiteral("crfStepper"));
    m_stepper->setRange(minimumCRF, maximumCRF);
    m_stepper->setSingleStep(1);
    m_note = new QLabel(this);
    m_note->setFont(textFont(TextStyle::footnote));
    useSecondaryTextColor(m_note);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(m_slider);
    row->addWidget(m_value);
    row->addWidget(m_stepper);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addLayout(row);
    column->addWidget(m_note, 0, Qt::AlignHCenter);

    // Only the user's moves write: refresh() shows values under a blocker.
    connect(m_slider, &QSlider::valueChanged, this,
            [this](int value) { m_appState.setCustomCRF(RightPanelView::roundedCRF(value)); });
    connect(m_stepper, &Stepper::valueChanged, this,
            [this](int value) { m_appState.setCustomCRF(value); });
    retranslate();
    refresh();
}

void CustomCRFPopover::refresh()
{
    const int crf = m_appState.customCRF();
    {
        // A value outside the slider's range (a hand-edited setting) is shown
        // at the slider's end but never written back.
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(crf);
    }
    m_stepper->setValue(crf);
    // The label takes the model's number, not the slider's: a stored 40 reads "CRF 40" while the
    // handle rests at 35.
    m_value->setText(Lf("CRF %lld", crf));
}

void CustomCRFPopover::retranslate()
{
    m_note->setText(L("Lower CRF is better quality and a larger file"));
    // The value's format is localized too, so the label has to be built again.
    refresh();
}

void CustomCRFPopover::popUp(QWidget* anchor)
{
    // The size must be settled first, because centring uses width(). With the anchor's middle at
    // 500 and a popover 300 wide, the left edge lands at 350.
    adjustSize();
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height()));
    move(below.x() - width() / 2, below.y() + 2);
    show();
}

void CustomCRFPopover::hideEvent(QHideEvent* event)
{
    // A click outside, Escape and a hide from code all end in this event, so dismissed() needs no
    // other source.
    QFrame::hideEvent(event);
    emit dismissed();
}

} // namespace veltrine
