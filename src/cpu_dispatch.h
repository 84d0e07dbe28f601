// The instruction sets a kernel may use, chosen at run time.
//
// The package is compiled for the baseline of its architecture (R's flags,
// no -march), so that one build runs on every machine of a cluster; kernels
// that gain from wider vector units have versions compiled for those units
// (GCC's target attributes) and pick one when first called, by asking the
// CPU (cpuid, through __builtin_cpu_supports).  Every version of a kernel
// gives the same bits: the choice changes only the speed.
#ifndef VELBRINOX_CPU_DISPATCH_H
#define VELBRINOX_CPU_DISPATCH_H

#include <string>
#include <vector>

// The versions of a kernel, from the baseline up.
enum class cpu_path {
  portable = 0,  // any CPU: scalar code, fused multiply-adds by std::fma
  avx2_fma = 1,  // x86-64 with AVX2 and FMA3 (Intel since 2013, AMD since 2015)
  avx512 = 2     // x86-64 with AVX-512F besides (Intel servers since 2017, AMD since 2022)
};

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define VELBRINOX_X86_DISPATCH 1
#endif

// Whether this CPU (and this build) can run `path`.
bool cpu_path_available(cpu_path path);

// The path the kernels use: the fastest one available, unless a run of the
// process chose another through the environment variable
// VELBRINOX_CPU_PATH ("portable", "avx2_fma" or "avx512", read once) or through
// set_cpu_path().
cpu_path current_cpu_path();

// Makes the kernels use `path` from now on (tests and benchmarks compare the
// paths this way).  Returns false, changing nothing, if it is not available.
bool set_cpu_path(cpu_path path);

const char* cpu_path_name(cpu_path path);

// Looks a name up; false if there is no path of that name.
bool cpu_path_from_name(const std::string& name, cpu_path& path);

// The paths this CPU can run, from the baseline up.
std::vector<cpu_path> available_cpu_paths();

#endif
