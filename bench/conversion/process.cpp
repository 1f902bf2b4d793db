/*
 * Starts a program with posix_spawn, optionally sending its standard streams to files and adding
 * environment entries, then blocks until it exits and reports its wait status, wall time, CPU time
 * and peak resident set. Callers can act on the child's pid before the wait begins through
 * on_start. quantile and median reduce a set of samples, such as repeated timings, to one figure
 * with linear interpolation between sorted ranks.
 */
#include "process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace pelmo::bench {

// Throws std::runtime_error only when the spawn itself fails. A program that starts and then fails
// still returns normally, with its status in the result.
Finished run_program(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdin_path, const std::string& stdout_path,
                     const std::string& stderr_path, const std::vector<std::string>& extra_env,
                     const std::function<void(pid_t)>& on_start) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 0, 1 and 2 are opened in the child before it runs; output files are created or
  // truncated with mode 0644.
  if (!stdin_path.empty()) posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
  if (!stdout_path.empty())
    posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!stderr_path.empty())
    posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // Extra entries go after the inherited NAME=VALUE strings.
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  // envp and argv hold pointers into env, program and args, so these must stay alive until
  // posix_spawn returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Started before the spawn, so seconds includes the cost of starting the process.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  // Destroyed before the rc check so the actions are released on the throwing path too.
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  if (on_start) on_start(pid);
  Finished done;
  struct rusage usage {};
  wait4(pid, &done.status, 0, &usage);
  done.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done.max_rss_kib = usage.ru_maxrss;
  // A reaped child's usage takes in that of the children it reaped itself,
  // so the driver's figure holds the FFmpeg it ran.
  done.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return done;
}

// Takes the vector by value so sorting leaves the caller's copy alone. Example: {4,1,3,2} with
// q=0.5 sorts to 1,2,3,4, rank=1.5, below=1, share=0.5, giving 2+0.5*(3-2)=2.5.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::ranges::sort(values);
  const double rank = q * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(rank);
  // Reached at q=1, where rank is the last index, and keeps below+1 inside the vector.
  if (below + 1 >= values.size()) return values.back();
  const double share = rank - static_cast<double>(below);
  return values[below] + share * (values[below + 1] - values[below]);
}

double median(std::vector<double> values) { return quantile(std::move(values), 0.5); }

}  // namespace pelmo::bench
