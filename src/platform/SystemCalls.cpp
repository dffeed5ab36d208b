/*
 * Keeps one process-wide fault plan with its counters: planFaults resets and arms them, faultFor
 * counts a call and answers the error to fail it with, and callsMade and faultsMade read the
 * totals.
 */
#include "platform/SystemCalls.h"

#include <atomic>
#include <ctime>

namespace backupfiles {

namespace {

// Counting starts with a plan: a library that no test drives pays one load a call.
struct Seam
{
    std::atomic<bool> armed{false};
    std::atomic<quint64> made[int(SystemCall::Kinds)] = {};
    std::atomic<quint64> matched{0};
    std::atomic<quint64> failed{0};
    FaultPlan plan; // written only while no call runs
};

Seam &seam()
{
    static Seam made;
    return made;
}

} // namespace

void planFaults(const FaultPlan &plan)
{
    Seam &s = seam();
    s.armed.store(false);
    for (std::atomic<quint64> &count : s.made)
        count.store(0);
    s.matched.store(0);
    s.failed.store(0);
    s.plan = plan;
    // Armed last, so that a thread whose acquire load in faultFor sees true also sees the new plan
    // and the zeroed counts.
    s.armed.store(true);
}

quint64 callsMade(SystemCall kind)
{
    return seam().made[int(kind)].load();
}

quint64 faultsMade()
{
    return seam().failed.load();
}

int faultFor(SystemCall call)
{
    Seam &s = seam();
    if (!s.armed.load(std::memory_order_acquire))
        return 0;
    s.made[int(call)].fetch_add(1, std::memory_order_relaxed);
    if (s.plan.nth == 0 || !(s.plan.kinds & faultKind(call)))
        return 0;
    const quint64 n = s.matched.fetch_add(1, std::memory_order_relaxed) + 1;
    // With nth 3 and times 2, matching calls 3 and 4 fail and call 5 passes (5 - 3 >= 2);
    // subtracting avoids the overflow that nth + times could meet.
    if (n < s.plan.nth || n - s.plan.nth >= s.plan.times)
        return 0;
    s.failed.fetch_add(1, std::memory_order_relaxed);
    return s.plan.error;
}

qint64 currentTime()
{
#if defined(_WIN32)
    return _time64(nullptr);
#else
    static_assert(sizeof(time_t) == 8, "a 64-bit time_t is needed past 2038");
    return static_cast<qint64>(std::time(nullptr));
#endif
}

} // namespace backupfiles
