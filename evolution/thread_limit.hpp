// How many threads this process can have at once.
//
// The OpenMP runtime ends the process when it cannot create a thread that a
// parallel region asks for.  Threads are scarce under a limit on the virtual
// memory (each thread's stack takes address space) or on the number of
// processes of a user.  So before the first parallel region the run finds
// out how many threads can actually be created and caps the default team
// size at that, with a margin for what is allocated later.  Team sizes never
// change results, only the speed.
#pragma once

namespace evolution {

// Threads kept in reserve below what could be created.
inline constexpr int thread_margin = 1;

// Creates up to `extra` threads at once, each with a stack of the size that
// threads created with default attributes get (as the OpenMP runtime's do),
// keeps them until the last has been tried, and joins them.  Returns how many
// were created.  Nothing of them is left behind, no stack and no thread.
int creatable_threads(int extra);

// Caps the OpenMP runtime's default team size (omp_get_max_threads) so that
// a team of that size can be created with thread_margin threads to spare,
// down to one thread.  Returns the team size now in force.  Call it once,
// before the first parallel region, after the large allocations of the run.
int limit_team_to_creatable_threads();

}  // namespace evolution
