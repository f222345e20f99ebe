#pragma once

#include <juce_dsp/juce_dsp.h>

/** Four doubles computed side by side: in JUCE's SIMD registers (two SSE2 or NEON registers, one AVX register)
    where the target has them, else one after another. Each lane computes exactly what the same scalar expression
    gives, so a model can use it on its audio path and in its per-sample path alike.
    Arrays it loads from and stores to are aligned with alignas (32). */
struct Double4
{
#if JUCE_USE_SIMD
    using Register = juce::dsp::SIMDRegister<double>;
    static constexpr int perRegister = (int) Register::SIMDNumElements;
    static_assert (4 % perRegister == 0, "four doubles fill whole registers");
    static constexpr int numRegisters = 4 / perRegister;
    Register r[numRegisters];

    static forcedinline Double4 load (const double* p) noexcept
    {
        Double4 v;
        for (int i = 0; i < numRegisters; ++i)
            v.r[i] = Register::fromRawArray (p + i * perRegister);
        return v;
    }

    forcedinline void store (double* p) const noexcept
    {
        for (int i = 0; i < numRegisters; ++i)
            r[i].copyToRawArray (p + i * perRegister);
    }

    static forcedinline Double4 expand (double s) noexcept
    {
        Double4 v;
        for (int i = 0; i < numRegisters; ++i)
            v.r[i] = Register::expand (s);
        return v;
    }

    template <typename Op>
    static forcedinline Double4 apply (const Double4& a, const Double4& b, Op op) noexcept
    {
        Double4 v;
        for (int i = 0; i < numRegisters; ++i)
            v.r[i] = op (a.r[i], b.r[i]);
        return v;
    }
#else
    double r[4];

    static forcedinline Double4 load (const double* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
    forcedinline void store (double* p) const noexcept { std::copy (r, r + 4, p); }
    static forcedinline Double4 expand (double s) noexcept { return { { s, s, s, s } }; }

    template <typename Op>
    static forcedinline Double4 apply (const Double4& a, const Double4& b, Op op) noexcept
    {
        return { { op (a.r[0], b.r[0]), op (a.r[1], b.r[1]), op (a.r[2], b.r[2]), op (a.r[3], b.r[3]) } };
    }
#endif

    friend forcedinline Double4 operator+ (const Double4& a, const Double4& b) noexcept { return apply (a, b, [] (auto x, auto y) { return x + y; }); }
    friend forcedinline Double4 operator- (const Double4& a, const Double4& b) noexcept { return apply (a, b, [] (auto x, auto y) { return x - y; }); }
    friend forcedinline Double4 operator* (const Double4& a, const Double4& b) noexcept { return apply (a, b, [] (auto x, auto y) { return x * y; }); }

    /** The four values, in lane order. */
    forcedinline void get (double* out) const noexcept
    {
        alignas (32) double v[4];
        store (v);
        std::copy (v, v + 4, out);
    }
};
