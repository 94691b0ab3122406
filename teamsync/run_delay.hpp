// How long the calling thread has been kept from running by other work.
//
// A thread that is ready to run but finds every core taken waits in the
// scheduler's run queue; Linux counts that time per thread (the second
// field of /proc/thread-self/schedstat).  Over a stretch of a team's work,
// the growth of this count against the stretch's wall-clock time is the
// share of the time the member was preempted: near 0 while the team has
// its cores to itself, large when other processes take them.  A team whose
// members are kept off their cores for a good part of the time gains
// nothing from more members: there are no free cores for them.
#pragma once

#include <cstdint>

namespace teamsync {

// Nanoseconds the calling thread has spent ready to run in the run queue
// since it started, or -1 where the system does not report it.  Costs a
// read of a small file the thread keeps open (a few microseconds).
std::int64_t run_queue_delay_ns();

}  // namespace teamsync
