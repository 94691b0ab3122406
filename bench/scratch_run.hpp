// Runs that write the program's files and console, timed in a scratch
// folder of their own: the files land there, the console in its
// console.txt, and the folder is removed afterwards.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace bench {

// Times `body` once per iteration of `st` in the scratch folder
// <temp>/<name>_<pid>; the counters threads (the team the runs may use)
// and cores (this machine's) go beside the time.
template <class F>
void in_scratch(benchmark::State& st, const std::string& name, F body) {
  namespace fs = std::filesystem;
  const fs::path home = fs::current_path();
  const fs::path scratch = fs::temp_directory_path() / (name + "_" + std::to_string(getpid()));
  fs::create_directories(scratch);
  fs::current_path(scratch);
  std::fflush(stdout);
  const int saved = dup(1);
  const int log = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(log, 1);
  for (auto _ : st) body();
  std::fflush(stdout);
  dup2(saved, 1);
  close(log);
  close(saved);
  fs::current_path(home);
  fs::remove_all(scratch);
  st.counters["threads"] = omp_get_max_threads();
  st.counters["cores"] = std::thread::hardware_concurrency();
}

}  // namespace bench
