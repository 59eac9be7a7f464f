// The processor's features, asked of the processor once each.
#include "processor.h"

#if defined(__x86_64__) || defined(__i386__)

bool processor_has_avx2()
{
    // The static local is set on the first call only, so the processor is asked once and later
    // calls return the stored answer.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool processor_has_avx512()
{
    // All five features must be present; lacking any one of them, even BMI2, the answer is false.
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                            __builtin_cpu_supports("bmi2");
    return has;
}

#else

bool processor_has_avx2()
{
    return false;
}

bool processor_has_avx512()
{
    return false;
}

#endif
