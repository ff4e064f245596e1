#pragma once

// A small synchronous state machine.
//
// Unlike QStateMachine, a move happens inside enter(): the current state is
// replaced first and then the new state's entry action runs, so a move asked
// for inside an entry action is judged from the new state at once. A state
// may allow re-entering itself; there are no exit actions.

#include <QString>

#include <map>
#include <memory>

namespace veltrine {

template <class Id>
class MachineState {
public:
    virtual ~MachineState() = default;
    virtual Id id() const = 0;
    virtual QString name() const = 0;
    // Whether a move from this state to `next` is allowed.
    virtual bool isValidNextState(Id next) const = 0;
    // Runs after the state became current; `previous` is null on the first entry.
    virtual void didEnter(MachineState* previous) { (void)previous; }
};

template <class Id>
class StateMachine {
public:
    using State = MachineState<Id>;

    void add(std::unique_ptr<State> state)
    {
        const Id key = state->id();
        m_states[key] = std::move(state);
    }

    // Moves to `next` unless the current state refuses; returns whether it moved.
    bool enter(Id next)
    {
        const auto it = m_states.find(next);
        if (it == m_states.end())
            return false;
        if (m_current && !m_current->isValidNextState(next))
            return false;
        State* previous = m_current;
        m_current = it->second.get();
        m_current->didEnter(previous);
        return true;
    }

    bool canEnter(Id next) const
    {
        return m_states.count(next) && (!m_current || m_current->isValidNextState(next));
    }

    State* currentState() const { return m_current; }
    State* state(Id id) const
    {
        const auto it = m_states.find(id);
        return it == m_states.end() ? nullptr : it->second.get();
    }

private:
    std::map<Id, std::unique_ptr<State>> m_states;
    State* m_current = nullptr;
};

} // namespace veltrine
