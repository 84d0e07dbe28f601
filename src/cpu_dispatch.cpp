// Run-time choice of the kernels' instruction set.
#include "cpu_dispatch.h"

#include <atomic>
#include <cstdlib>

namespace {

const cpu_path all_paths[] = {cpu_path::portable, cpu_path::avx2_fma, cpu_path::avx512};

// -1 until the first call of current_cpu_path(); then the path in use.
std::atomic<int> chosen(-1);

cpu_path fastest_available() {
  cpu_path best = cpu_path::portable;
  for (cpu_path p : all_paths) {
    if (cpu_path_available(p)) best = p;
  }
  return best;
}

}  // namespace

bool cpu_path_available(cpu_path path) {
  switch (path) {
    case cpu_path::portable:
      return true;
    case cpu_path::avx2_fma:
#ifdef VELBRINOX_X86_DISPATCH
      // GCC's and clang's cpuid checks include the operating system's
      // support of the 256-bit registers (XGETBV)
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
      return false;
#endif
    case cpu_path::avx512:
#ifdef VELBRINOX_X86_DISPATCH
      // the check includes the operating system's support of the 512-bit
      // registers and the mask registers (XGETBV)
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
             __builtin_cpu_supports("avx512f");
#else
      return false;
#endif
  }
  return false;
}

cpu_path current_cpu_path() {
  int c = chosen.load(std::memory_order_relaxed);
  if (c >= 0) return static_cast<cpu_path>(c);
  cpu_path p = fastest_available();
  const char* env = std::getenv("VELBRINOX_CPU_PATH");
  cpu_path wanted;
  if (env != nullptr && cpu_path_from_name(env, wanted) && cpu_path_available(wanted)) p = wanted;
  int expected = -1;
  chosen.compare_exchange_strong(expected, static_cast<int>(p));
  return static_cast<cpu_path>(chosen.load());
}

bool set_cpu_path(cpu_path path) {
  if (!cpu_path_available(path)) return false;
  chosen.store(static_cast<int>(path));
  return true;
}

const char* cpu_path_name(cpu_path path) {
  switch (path) {
    case cpu_path::portable:
      return "portable";
    case cpu_path::avx2_fma:
      return "avx2_fma";
    case cpu_path::avx512:
      return "avx512";
  }
  return "unknown";
}

bool cpu_path_from_name(const std::string& name, cpu_path& path) {
  for (cpu_path p : all_paths) {
    if (name == cpu_path_name(p)) {
      path = p;
      return true;
    }
  }
  return false;
}

std::vector<cpu_path> available_cpu_paths() {
  std::vector<cpu_path> out;
  for (cpu_path p : all_paths) {
    if (cpu_path_available(p)) out.push_back(p);
  }
  return out;
}
