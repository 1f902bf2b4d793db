// Starting a program with redirected standard streams, and timing it.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

namespace pelmo::bench {

struct Finished {
  int status = -1;           // wait status
  double seconds = 0;        // wall time from start to exit
  double cpu_seconds = 0;    // user + system time of the program and its waited-for children
  long max_rss_kib = 0;      // peak resident set of the program (and its waited-for children)
};

// Runs program with args; each stream is a path to open ("" keeps the parent's).
Finished run_program(const std::string& program, const std::vector<std::string>& args,
                     const std::string& stdin_path, const std::string& stdout_path,
                     const std::string& stderr_path, const std::vector<std::string>& extra_env = {},
                     const std::function<void(pid_t)>& on_start = {});

// The q-quantile (0 <= q <= 1) with linear interpolation between ranks; 0 when empty.
double quantile(std::vector<double> values, double q);
double median(std::vector<double> values);

}  // namespace pelmo::bench
