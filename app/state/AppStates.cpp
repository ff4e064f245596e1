/*
 * Supplies the move table that the machine consults and the entry work of the states. An entry
 * action fetches the shared AppState, gives up if it is gone, and then pushes appearance, message
 * or tracks into it. Validating goes further and picks its own successor: it probes the dropped
 * file, then enters Ready or Error. Running dresses the window first and then hands control to the
 * model's run hook.
 */
#include "AppStates.h"

#include "Animations.h"
#include "AppState.h"
#include "FileValidator.h"
#include "InputFileStatus.h"
#include "Localizer.h"
#include "StatePalette.h"
#include "WorkingFile.h"

namespace veltrine {

QString stateName(StateId id)
{
    switch (id) {
    case StateId::idle:
        return QStringLiteral("Idle");
    case StateId::validating:
        return QStringLiteral("Validating");
    case StateId::ready:
        return QStringLiteral("Ready");
    case StateId::error:
        return QStringLiteral("Error");
    case StateId::running:
        return QStringLiteral("Running");
    case StateId::scanning:
        return QStringLiteral("Scanning");
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler that
    // checks enum switches can report a state added without a name.
    return {};
}

// Error can be entered only from Validating or Scanning, and Running only from Ready. For example,
// Ready to Scanning gives false, so a scan wanted there has to pass through Idle, which allows it.
bool isAllowedMove(StateId from, StateId to)
{
    using S = StateId;
    switch (from) {
    case S::idle:
        return to == S::validating || to == S::ready || to == S::scanning;
    case S::validating:
        return to == S::ready || to == S::error;
    case S::ready:
        return to == S::validating || to == S::idle || to == S::ready || to == S::running;
    case S::error:
        return to == S::idle || to == S::validating || to == S::ready || to == S::scanning;
    case S::running:
        return to == S::ready; // a run ends only in Ready
    case S::scanning:
        return to == S::ready || to == S::error || to == S::idle;
    }
    return false;
}

// QPointer becomes null by itself when the model is destroyed, which is what the null checks in
// the entry actions rely on.
ModelState::ModelState(AppState& model) : m_model(&model) {}

ModelState::~ModelState() = default;

AppState* ModelState::model() const { return m_model.data(); }

// --- Idle ----------------------------------------------------------------------

void IdleState::didEnter(MachineState* /*previous*/)
{
    AppState* m = model();
    if (!m)
        return;
    m->setApplicationIcon(QStringLiteral("IconPurple"));
    Animate scope(Animation::stateChange);
    m->resetForIdle();
}

// --- Validating ---------------------------------------------------------------------

void ValidatingState::didEnter(MachineState* /*previous*/) { validateDroppedFile(); }

void ValidatingState::validateDroppedFile()
{
    AppState* m = model();
    if (!m)
        return;
    // A copy taken before aboutToProbe is emitted, so a slot that changes the model's path cannot
    // alter which file is probed and validated.
    const QString path = m->droppedFilePath();
    {
        Animate scope(Animation::stateChange);
        m->setAnimateDropWell(false);
    }
    // Probing blocks the main thread while ffprobe runs; the window waits,
    // showing this state.
    emit m->aboutToProbe();
    const WorkingFile probed(path);
    const InputFileStatus status = FileValidator::validate(probed, path);
    // Set before the branch because ErrorState shows its appearance but sets no message.
    m->setMessage(localizedDescription(status));
    // The entry in the list keeps its status: selecting it again validates again.
    if (status == InputFileStatus::ok) {
        m->setWorkingFile(probed);
        m->setAudioTracks(probed.audioTracks());
        m->setSubsTracks(probed.subtitleTracks());
        // Comes last, after the file and tracks are stored, since the move can run Ready's entry
        // work at once.
        m->enter(StateId::ready);
    } else {
        // Drops the tracks of an earlier file; the model's working file is not replaced on this
        // path.
        m->setAudioTracks({});
        m->setSubsTracks({});
        m->enter(StateId::error);
    }
}

// --- Ready: see ReadyState.cpp ---------------------------------------------------------

void ReadyState::didEnter(MachineState* /*previous*/) { loadSelectedFile(); }

// --- Error ------------------------------------------------------------------------------

void ErrorState::didEnter(MachineState* /*previous*/)
{
    AppState* m = model();
    if (!m)
        return;
    // Whoever moves here has set the message.
    m->setApplicationIcon(QStringLiteral("IconRed"));
    Animate scope(Animation::stateChange);
    m->setFrameColor(palette::red());
    m->setStateColors(palette::errorStateColors());
    m->setStateSymbol(QStringLiteral("visionpro.slash"));
    m->setAnimateDropWell(false);
}

// --- Running -------------------------------------------------------------------------------

void RunningState::didEnter(MachineState* /*previous*/)
{
    AppState* m = model();
    if (!m)
        return;
    m->setApplicationIcon(QStringLiteral("IconGreen"));
    {
        Animate scope(Animation::stateChange);
        m->setFrameColor(palette::green());
        m->setStateColors(palette::runningStateColors());
        m->setStateSymbol(QStringLiteral("gearshape.2"));
        // Ready leaves it false, so the drop well starts moving.
        m->setAnimateDropWell(!m->animateDropWell());
    }
    // Runs after the block has closed the animation scope, and last, so a hook that moves on to
    // Ready does not have its appearance overwritten here.
    m->startRunHook();
}

// --- Scanning: see ScanningState.cpp ---------------------------------------------------

} // namespace veltrine
