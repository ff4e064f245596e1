#pragma once

#include <csignal>
#include <pthread.h>

namespace lumivex::av {

// Threads started inside this scope inherit a signal mask without SIGINT and
// SIGTERM, so the program's handler always runs on its main thread, which
// never creates the output file while the handler deletes it.
class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &m_previous);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t m_previous;
};

} // namespace lumivex::av
