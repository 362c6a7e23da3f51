// The engine's own logarithm, exponentials and tanh against the C library's, in double precision, over
// the whole domain each is written for. Errors are in units in the last place of the float result (the
// float spacing at the exact value), except the double logarithm's, which is absolute, in nepers.
//
// Each bound is the largest error found over every float of the domain (measured once, exhaustively:
// log 0.83 ulp, expNonPositive 0.99 ulp, expMinusOneReduced 0.97 ulp, tanh 2.46 ulp, logWide 2.5e-8),
// rounded up. The tests walk the domain with a stride that lands in every binade thousands of times,
// and take those worst inputs as well.

#include "Source/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

namespace
{
/** Spacing of floats at the exact result: the size of one unit in the last place there. */
double ulpAt (double exact)
{
    const double a = std::abs (exact);
    if (a < (double) std::numeric_limits<float>::min())
        return std::ldexp (1.0, -149);
    int e = 0;
    std::frexp (a, &e); // a in [2^(e-1), 2^e), where floats are 2^(e-24) apart
    return std::ldexp (1.0, e - 24);
}

float floatWithBits (std::uint32_t bits)
{
    float x;
    std::memcpy (&x, &bits, sizeof x);
    return x;
}

/** Every stride-th float whose bit pattern lies in [first, last], then the extra inputs. */
std::vector<float> sweep (std::uint32_t first, std::uint32_t last, std::initializer_list<float> extra)
{
    constexpr std::uint32_t stride = 1021;
    std::vector<float> xs;
    for (std::uint64_t b = first; b <= last; b += stride)
        xs.push_back (floatWithBits ((std::uint32_t) b));
    xs.push_back (floatWithBits (last));
    xs.insert (xs.end(), extra);
    return xs;
}

struct Worst
{
    double error = 0.0;
    float at = 0.0f;

    void take (double e, float x)
    {
        if (! (e <= error)) // a NaN error counts as the worst
        {
            error = e;
            at = x;
        }
    }
};

constexpr std::uint32_t kSmallestNormal = 0x00800000u, kLargestFinite = 0x7f7fffffu;
} // namespace

TEST (FastMath, LogWithinOneUlpOfEveryPositiveNormalFloat)
{
    Worst worst;
    for (float x : sweep (kSmallestNormal, kLargestFinite, { 0.699976802f, 1.0f, 0.70710677f, 0.70710683f }))
    {
        const double exact = std::log ((double) x);
        const float f = fastmath::log (x);
        worst.take (exact == 0.0 ? std::abs ((double) f) / ulpAt (0.0) : std::abs ((double) f - exact) / ulpAt (exact), x);
    }
    EXPECT_LT (worst.error, 1.0) << "ulp, at " << worst.at;
}

TEST (FastMath, LogWideWithinThirtyBillionthsOfANeper)
{
    Worst worst;
    for (float x : sweep (kSmallestNormal, kLargestFinite, { 5.53572044e+28f, 1.0f }))
        worst.take (std::abs (fastmath::logWide (x) - std::log ((double) x)), x);
    EXPECT_LT (worst.error, 3.0e-8) << "at " << worst.at;
}

TEST (FastMath, ExponentialsWithinOneUlp)
{
    // e^x over the gain path's [-87, 0]: 0x80000000 is -0, 0xc2ae0000 is -87.
    Worst exp;
    for (float x : sweep (0x80000000u, 0xc2ae0000u, { -81.3917618f, 0.0f, -87.0f }))
    {
        const double exact = std::exp ((double) x);
        exp.take (std::abs ((double) fastmath::expNonPositive (x) - exact) / ulpAt (exact), x);
    }
    EXPECT_LT (exp.error, 1.0) << "ulp, at " << exp.at;

    // e^r - 1 over the reduced argument, |r| <= ln(2) / 2 (0x3eb17218), where it must keep its
    // relative accuracy down to the smallest r.
    Worst expm1;
    for (const std::uint32_t sign : { 0u, 0x80000000u })
        for (float r : sweep (sign | 1u, sign | 0x3eb17218u, { -0.287112474f }))
        {
            const double exact = std::expm1 ((double) r);
            expm1.take (std::abs ((double) fastmath::expMinusOneReduced (r) - exact) / ulpAt (exact), r);
        }
    EXPECT_LT (expm1.error, 1.0) << "ulp, at " << expm1.at;
}

TEST (FastMath, TanhWithinTwoAndAHalfUlpsOfEveryFloat)
{
    Worst worst;
    for (const std::uint32_t sign : { 0u, 0x80000000u })
        for (float x : sweep (sign, sign | kLargestFinite, { 0.0156072071f, -0.0156072071f, 9.0f, 8.9999990f }))
        {
            const double exact = std::tanh ((double) x);
            worst.take (std::abs ((double) fastmath::tanh (x) - exact) / ulpAt (exact), x);
        }
    EXPECT_LT (worst.error, 2.5) << "ulp, at " << worst.at;

    // Past the domain: the limits, and a NaN goes through.
    EXPECT_EQ (fastmath::tanh (std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ (fastmath::tanh (-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_TRUE (std::isnan (fastmath::tanh (std::numeric_limits<float>::quiet_NaN())));
}
