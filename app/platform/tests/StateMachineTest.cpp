/*
 * Checks which moves a StateMachine accepts and how it treats a move requested while another state
 * is being entered. TestState carries its own list of allowed successors and appends each entry to
 * a shared log as "previous>new". The onEnter hook lets a test call enter() again from inside
 * didEnter().
 */
#include "StateMachine.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace veltrine;

namespace {

enum class S { a, b, c };

class TestState : public MachineState<S> {
public:
    TestState(S id, std::vector<S> allowed, std::vector<QString>& log)
        : m_id(id)
        , m_allowed(std::move(allowed))
        , m_log(log)
    {}
    S id() const override { return m_id; }
    QString name() const override { return QString("s%1").arg(int(m_id)); }
    bool isValidNextState(S next) const override
    {
        return std::find(m_allowed.begin(), m_allowed.end(), next) != m_allowed.end();
    }
    void didEnter(MachineState* previous) override
    {
        // Logged before the hook runs, so a nested move appears after the entry that caused it.
        // The first entry has no previous state and gives "->s0".
        m_log.push_back((previous ? previous->name() : QString("-")) + ">" + name());
        if (onEnter)
            onEnter();
    }
    std::function<void()> onEnter;

private:
    S m_id;
    std::vector<S> m_allowed;
    std::vector<QString>& m_log;
};

} // namespace

TEST(StateMachine, MovesOnlyWhereAllowedAndResolvesNestedMovesFromTheNewState)
{
    std::vector<QString> log;
    StateMachine<S> machine;
    auto a = std::make_unique<TestState>(S::a, std::vector<S>{S::b}, log);
    auto b = std::make_unique<TestState>(S::b, std::vector<S>{S::b, S::c}, log);
    auto c = std::make_unique<TestState>(S::c, std::vector<S>{S::a}, log);
    // The machine takes ownership below; these pointers let the test set hooks later and stay
    // valid while the machine keeps its states.
    TestState* bPtr = b.get();
    TestState* cPtr = c.get();
    machine.add(std::move(a));
    machine.add(std::move(b));
    machine.add(std::move(c));

    EXPECT_TRUE(machine.enter(S::a));  // the first entry is always allowed
    EXPECT_FALSE(machine.enter(S::a)); // a does not re-enter itself
    EXPECT_FALSE(machine.enter(S::c));
    EXPECT_EQ(machine.currentState()->id(), S::a);

    // b's entry asks for b again: judged from b (allowed), so it re-enters.
    int reentries = 0;
    // The counter stops the recursion: the first entry asks for b again, and the second finds 1
    // and does nothing, leaving 2.
    bPtr->onEnter = [&] {
        if (reentries++ == 0) {
            EXPECT_TRUE(machine.enter(S::b));
        }
    };
    EXPECT_TRUE(machine.enter(S::b));
    EXPECT_EQ(reentries, 2);

    // c's entry asks for b: judged from c, which refuses.
    cPtr->onEnter = [&] {
        EXPECT_FALSE(machine.enter(S::b));
        // The machine already reports c while c's entry is still running, and the refused move
        // leaves it there.
        EXPECT_EQ(machine.currentState()->id(), S::c);
    };
    EXPECT_TRUE(machine.enter(S::c));
    EXPECT_EQ(log, (std::vector<QString>{"->s0", "s0>s1", "s1>s1", "s1>s2"}));
}
