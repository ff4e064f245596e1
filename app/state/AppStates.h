#pragma once

// The six states of the application and the moves between them.

#include "StateMachine.h"

#include "ConversionSettings.h"
#include "DiscScan.h"

#include <QPointer>
#include <QString>

namespace veltrine {

class AppState;
class InputFile;

enum class StateId { idle, validating, ready, error, running, scanning };

// The state's plain name, which the views compare: "Idle", "Validating",
// "Ready", "Error", "Running", "Scanning".
QString stateName(StateId id);

// Whether the machine may move from `from` to `to`. Only Ready may enter
// itself.
bool isAllowedMove(StateId from, StateId to);

// A state of the model. The model owns the machine and the machine owns the
// states, so a state reaches the model through a guarded pointer and does
// nothing once it is gone. Entry actions run on the main thread; a move asked
// for inside one is judged from the new state, so code after such a move
// must not assume which state is current.
class ModelState : public MachineState<StateId> {
public:
    explicit ModelState(AppState& model);
    ~ModelState() override;

    QString name() const override { return stateName(id()); }
    bool isValidNextState(StateId next) const override { return isAllowedMove(id(), next); }

protected:
    // The model, or null when it is gone.
    AppState* model() const;

private:
    QPointer<AppState> m_model;
};

// Empty input list: resets the model.
class IdleState final : public ModelState {
public:
    using ModelState::ModelState;
    StateId id() const override { return StateId::idle; }
    void didEnter(MachineState* previous) override;
};

// Probes and validates the selected file again, then Ready or Error.
class ValidatingState final : public ModelState {
public:
    using ModelState::ModelState;
    StateId id() const override { return StateId::validating; }
    void didEnter(MachineState* previous) override;
    void validateDroppedFile();
};

// A valid entry is selected: its settings and tracks are loaded into the model.
class ReadyState final : public ModelState {
public:
    using ModelState::ModelState;
    StateId id() const override { return StateId::ready; }
    void didEnter(MachineState* previous) override;

    // The whole entry work: loads the selected entry into the model.
    void loadSelectedFile();

    // Copies the gathered settings into the model's mirror (each with its
    // change handling), then the output folder and name, then the Ready
    // appearance and a reset of the progress figures.
    void applySelectedFileSettings(const ConversionSettings& settings, const QString& outputFolder,
                                   const QString& outputName);

private:
    void chooseSubtitlesAutomatically(InputFile& entry) const;
};

// The selected file or a disc scan failed.
class ErrorState final : public ModelState {
public:
    using ModelState::ModelState;
    StateId id() const override { return StateId::error; }
    void didEnter(MachineState* previous) override;
};

// A conversion or a batch runs.
class RunningState final : public ModelState {
public:
    using ModelState::ModelState;
    StateId id() const override { return StateId::running; }
    void didEnter(MachineState* previous) override;
};

// MakeMKV lists a disc (the work is in ScanningState.cpp). The scan runs on
// a thread of its own and is not cancelled when the state is left; its answer
// counts only while this state is current and the scan is the latest one, so
// a late answer of an earlier scan never fills the list of a later one.
class ScanningState final : public ModelState {
public:
    using ModelState::ModelState;
    StateId id() const override { return StateId::scanning; }
    // Takes the waiting request (none: back to Idle), shows the scanning
    // appearance and starts the scan.
    void didEnter(MachineState* previous) override;

    // The scan's answer, on the main thread: logs MakeMKV's messages and the
    // titles found, fills the input list and selects the largest title; or
    // fails the scan.
    void finishScan(const DiscScan::Result& result);
    // "ERROR: " and the message in the console, the message in the window,
    // then Error; only for the current scan while this state is current.
    void failScan(quint64 number, const QString& message);

    // The number of the latest scan (0 before the first).
    quint64 scanNumber() const { return m_scanNumber; }

private:
    void startScan(const DiscScanRequest& request);
    bool isCurrentScan(quint64 number) const;

    quint64 m_scanNumber = 0;
};

} // namespace veltrine
