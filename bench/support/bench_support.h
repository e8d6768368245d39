// Small pieces that the benchmarks share: reading "--name N" options, the
// calling thread's CPU time, and the CPU time and resident size of this
// process with all its descendants. Header-only; any thread.
#pragma once

#include <time.h>

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvo::bench {

// Reads "--name N" pairs into the named counters; N is a whole number from 1
// to 1,000,000. False with a message on an unknown option or a bad number.
inline bool parseCountOptions(int argc, char** argv, const std::vector<std::pair<std::string_view, int*>>& counters,
                              std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    int* target = nullptr;
    for (const auto& [name, counter] : counters) {
      if (flag == name) target = counter;
    }
    if (!target) {
      error = "unknown option " + std::string(flag);
      return false;
    }
    char* end = nullptr;
    const long value = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
    if (!end || *end != '\0' || value <= 0 || value > 1000000) {
      error = std::string(flag) + " needs a positive number";
      return false;
    }
    *target = static_cast<int>(value);
    ++i;
  }
  return true;
}

// CPU time of the calling thread: tells a handler's own work from time spent
// waiting for a processor on a busy machine.
inline double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// This process and every process below it (a web view's web and network
// processes), from /proc.
inline std::vector<pid_t> processTree() {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream source(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;  // ended while being listed
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long parent = 0;
    fields >> state >> parent;
    children[static_cast<pid_t>(parent)].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> tree;
  std::vector<pid_t> pending{getpid()};
  while (!pending.empty()) {
    const pid_t current = pending.back();
    pending.pop_back();
    tree.push_back(current);
    for (pid_t child : children[current]) pending.push_back(child);
  }
  return tree;
}

// User plus system CPU time of each process in the tree, by command name
// (processes of the same name added up).
inline std::map<std::string, double> treeCpuSecondsByName() {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::map<std::string, double> seconds;
  for (pid_t pid : processTree()) {
    std::ifstream source("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;  // ended meanwhile
    std::istringstream fields(text.substr(close + 2));
    std::string skipped;
    for (int i = 0; i < 11; ++i) fields >> skipped;
    unsigned long long user = 0;
    unsigned long long system = 0;
    fields >> user >> system;
    seconds[text.substr(open + 1, close - open - 1)] += static_cast<double>(user + system) / tick;
  }
  return seconds;
}

// User plus system CPU time of the process tree: what one message costs the
// whole engine, not only the thread that handles it.
inline double treeCpuSeconds() {
  double total = 0;
  for (const auto& [name, seconds] : treeCpuSecondsByName()) total += seconds;
  return total;
}

// Resident size (VmRSS) of each process in the tree in MiB, by command name
// (processes of the same name added up).
inline std::map<std::string, double> treeResidentMiBByName() {
  std::map<std::string, double> mib;
  for (pid_t pid : processTree()) {
    std::ifstream source("/proc/" + std::to_string(pid) + "/status");
    std::string name;
    double kib = 0;
    for (std::string line; std::getline(source, line);) {
      if (line.rfind("Name:\t", 0) == 0) name = line.substr(6);
      if (line.rfind("VmRSS:", 0) == 0) kib = std::strtod(line.c_str() + 6, nullptr);
    }
    if (!name.empty()) mib[name] += kib / 1024;
  }
  return mib;
}

}  // namespace talvo::bench
