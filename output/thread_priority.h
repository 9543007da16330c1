#pragma once
// Scheduling helpers for the live output's threads.
#include <pthread.h>
#include <sched.h>
#include <signal.h>

namespace velmora {

// Real-time FIFO scheduling at its top priority where the system permits it;
// otherwise the thread keeps its normal priority. Returns true if raised.
inline bool raiseToHighestPriority(pthread_t thread) {
    sched_param param = {};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    return param.sched_priority > 0 && pthread_setschedparam(thread, SCHED_FIFO, &param) == 0;
}

// Keeps the stop signals for the main thread, which turns them into a clean
// stop; threads created afterwards by this one inherit the mask.
inline void blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace velmora
