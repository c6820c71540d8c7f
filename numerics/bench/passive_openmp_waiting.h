// Included by the benchmarks that time OpenMP regions against a peer with its
// own thread pool. The process restarts itself once with OMP_WAIT_POLICY set
// to passive unless the caller chose a policy: the OpenMP runtime reads it
// when it loads, before any code here runs. With the default spinning, threads
// that finished their rows spin at the join and take the CPU from the ones
// still working whenever the machine is shared (the scheduler gives each
// session one fair share, not each thread), while the peer's pool puts its
// idle workers to sleep. Passive waiting costs a wake-up per region on an
// idle machine, so it never flatters our side there.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench_support {

// Returns only when the policy was already set or the restart failed.
inline bool restartWithPassiveOpenMpWaiting() {
    if (std::getenv("OMP_WAIT_POLICY"))
        return false;
    if (setenv("OMP_WAIT_POLICY", "passive", 1) != 0)
        return false;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<char*> args;
    for (std::size_t i = 0; i < line.size(); i += std::char_traits<char>::length(&line[i]) + 1)
        args.push_back(&line[i]);
    if (args.empty())
        return false;
    args.push_back(nullptr);
    execv("/proc/self/exe", args.data());
    return false;
}

inline const bool kRestartedForPassiveWaiting = restartWithPassiveOpenMpWaiting();

}  // namespace bench_support
