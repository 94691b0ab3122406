#include "evolution/thread_limit.hpp"

#include <omp.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <mutex>
#include <vector>

namespace evolution {

namespace {

// The stack size and guard of a thread created with default attributes.
void default_stack(std::size_t& size, std::size_t& guard) {
  pthread_attr_t attr;
  size = 0;
  guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_getguardsize(&attr, &guard);
    pthread_attr_destroy(&attr);
  }
  if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = 8u << 20;
}

struct probe_thread {
  void* stack = nullptr;  // the mapping: guard, then the stack proper
  std::size_t mapped = 0;
  pthread_t id{};
  bool running = false;
};

std::mutex& held_until_probe_ends() {
  static std::mutex m;
  return m;
}

void* wait_for_end_of_probe(void*) {
  // Blocks until the probing thread has tried every thread it wants.
  const std::lock_guard<std::mutex> hold(held_until_probe_ends());
  return nullptr;
}

}  // namespace

int creatable_threads(int extra) {
  if (extra <= 0) return 0;
  std::size_t size, guard;
  default_stack(size, guard);

  // The stacks are mapped here, with the same size and guard as the system
  // would give them, rather than left to the system: it keeps the stacks of
  // finished threads mapped for reuse, and those would take address space
  // from the rest of the run.
  std::vector<probe_thread> threads(static_cast<std::size_t>(extra));
  int created = 0;
  {
    const std::lock_guard<std::mutex> hold(held_until_probe_ends());
    for (probe_thread& p : threads) {
      p.mapped = size + guard;
      void* map = mmap(nullptr, p.mapped, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (map == MAP_FAILED) break;
      p.stack = map;
      pthread_attr_t attr;
      bool ok = pthread_attr_init(&attr) == 0;
      if (ok) {
        ok = pthread_attr_setstack(&attr, static_cast<char*>(map) + guard, size) == 0 &&
             pthread_create(&p.id, &attr, wait_for_end_of_probe, nullptr) == 0;
        pthread_attr_destroy(&attr);
      }
      if (!ok) break;
      p.running = true;
      ++created;
    }
  }
  for (probe_thread& p : threads) {
    if (p.running) pthread_join(p.id, nullptr);
    if (p.stack) munmap(p.stack, p.mapped);
  }
  return created;
}

int limit_team_to_creatable_threads() {
  const int wanted = omp_get_max_threads();
  if (wanted <= 1) return 1;
  // A team of `wanted` runs on the calling thread and wanted - 1 others.
  const int asked = wanted - 1 + thread_margin;
  const int created = creatable_threads(asked);
  if (created == asked) return wanted;
  const int team = created - thread_margin + 1;
  const int capped = team < 1 ? 1 : team;
  omp_set_num_threads(capped);
  return capped;
}

}  // namespace evolution
