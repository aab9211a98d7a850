// The choice among the plain, AVX2 and AVX-512 builds of the loops that have wider forms.
#pragma once

namespace tirn {

// The builds of the vector loops, narrowest first.
enum class VectorBuild { kPlain, kAvx2, kAvx512 };

// The widest build this processor runs and the limit allows. The plain build serves every
// x86-64 processor.
VectorBuild BestVectorBuild();
// Limits the builds used (no limit at start), so that tests can compare them.
void LimitVectorBuild(VectorBuild widest);

}  // namespace tirn

// Mark the wider builds of a loop. The project never enables fused multiply-add (contraction is
// off), so a wider build only changes how many lanes one instruction handles.
#define TIRN_TARGET_AVX2 __attribute__((target("avx2")))
#define TIRN_TARGET_AVX512 __attribute__((target("avx2,avx512f")))
// Inline every call within a function, however deep.
#define TIRN_FLATTEN __attribute__((flatten))
