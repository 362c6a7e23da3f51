#pragma once

// Natural logarithm and exponential for the per-sample gain path, written so that loops over
// arrays vectorise: no branches, no library calls. Both are the classic Cephes single-precision
// approximations. Measured over every float of their domains against the C library in double
// precision: log within 0.83 units in the last place, e^x on [-87, 0] within 0.99, tanh within 2.46,
// the double logarithm within 2.5e-8 (tests/FastMathTests.cpp keeps them there).

#include <cmath>
#include <cstdint>
#include <cstring>

namespace fastmath
{
/** 20 / ln 10: a natural logarithm of an amplitude times this is its level in dB. Half of it serves
    power ratios, its inverse turns dB into the natural exponential's argument. */
constexpr double kLnToDb20 = 8.6858896380650366;

inline std::int32_t bitsOf (float x) noexcept
{
    std::int32_t i;
    std::memcpy (&i, &x, sizeof i);
    return i;
}

inline float floatOf (std::int32_t i) noexcept
{
    float x;
    std::memcpy (&x, &i, sizeof x);
    return x;
}

/** x split as (1 + m) · 2^e with 1 + m in [sqrt(0.5), sqrt(2)), for positive, normal, finite x. */
struct LogArgument
{
    float m;
    std::int32_t e;
};

inline LogArgument splitForLog (float x) noexcept
{
    const std::int32_t bits = bitsOf (x);
    std::int32_t e = ((bits >> 23) & 0xff) - 126; // x = m * 2^e, m in [0.5, 1)
    const float m = floatOf ((bits & 0x007fffff) | 0x3f000000);

    const bool small = m < 0.70710678118654752f;
    e -= small ? 1 : 0;
    const float twice = m + m;
    return { (small ? twice : m) - 1.0f, e };
}

/** ln(1 + m) - m + m^2 / 2, for m from splitForLog(). */
inline float logTail (float m) noexcept
{
    float y = 7.0376836292e-2f;
    y = y * m - 1.1514610310e-1f;
    y = y * m + 1.1676998740e-1f;
    y = y * m - 1.2420140846e-1f;
    y = y * m + 1.4249322787e-1f;
    y = y * m - 1.6668057665e-1f;
    y = y * m + 2.0000714765e-1f;
    y = y * m - 2.4999993993e-1f;
    y = y * m + 3.3333331174e-1f;
    return y * m * (m * m);
}

/** ln(x) for positive, normal, finite x. */
inline float log (float x) noexcept
{
    const auto [m, e] = splitForLog (x);
    const float fe = (float) e;
    float y = logTail (m);
    y += -2.12194440e-4f * fe;
    y += -0.5f * (m * m);
    return m + y + 0.693359375f * fe;
}

/** ln(x) for positive, normal, finite x, in double precision: the logarithm of the mantissa in float,
    the power of two added in double. The error is that of the mantissa's part alone, at most 2.5e-8,
    where the float result's grows with |ln x|. */
inline double logWide (float x) noexcept
{
    const auto [m, e] = splitForLog (x);
    const float y = logTail (m) + -0.5f * (m * m);
    return (double) (m + y) + (double) e * 0.69314718055994531;
}

/** e^r - 1 for |r| <= ln(2)/2: the exponential's polynomial without its leading 1, so that a small
    result keeps its relative accuracy. */
inline float expMinusOneReduced (float r) noexcept
{
    float y = 1.9875691500e-4f;
    y = y * r + 1.3981999507e-3f;
    y = y * r + 8.3334519073e-3f;
    y = y * r + 4.1665795894e-2f;
    y = y * r + 1.6666665459e-1f;
    y = y * r + 5.0000001201e-1f;
    return y * r * r + r;
}

/** e^r · 2^n for the reduced argument |r| <= ln(2)/2. */
inline float scaledExp (float r, std::int32_t n) noexcept
{
    return (expMinusOneReduced (r) + 1.0f) * floatOf ((n + 127) << 23);
}

/** e^x for x in [-87, 0]; arguments outside it are not checked. */
inline float expNonPositive (float x) noexcept
{
    const float fx = x * 1.44269504088896341f;
    const std::int32_t n = (std::int32_t) (fx - 0.5f); // round to nearest for fx <= 0
    const float fn = (float) n;
    return scaledExp (x - fn * 0.693359375f + fn * 2.12194440e-4f, n);
}

/** tanh(x) as e / (e + 2) with e = e^2|x| - 1, the sign put back: one exponential and one division,
    no branches, accurate to 2.5 units in the last place. From |x| = 9 on the result rounds to 1. */
inline float tanh (float x) noexcept
{
    const float magnitudeIn = std::fabs (x);
    const float a = magnitudeIn > 9.0f ? 9.0f : magnitudeIn; // a NaN goes through
    const float t = a + a;
    const std::int32_t n = (std::int32_t) (t * 1.44269504088896341f + 0.5f); // t >= 0: round to nearest
    const float fn = (float) n;
    const float scale = floatOf ((n + 127) << 23);
    const float e = expMinusOneReduced (t - fn * 0.693359375f + fn * 2.12194440e-4f) * scale + (scale - 1.0f);
    const float magnitude = e / (e + 2.0f);
    return std::copysign (magnitude, x);
}
} // namespace fastmath
