#pragma once

// Natural logarithm and exponential for the per-sample gain path, written so that loops over
// arrays vectorise: no branches, no library calls. Both are the classic Cephes single-precision
// approximations, accurate to about one unit in the last place over the ranges the engine uses.

#include <cstdint>
#include <cstring>

namespace fastmath
{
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

/** ln(x) for positive, normal, finite x. */
inline float log (float x) noexcept
{
    const std::int32_t bits = bitsOf (x);
    std::int32_t e = ((bits >> 23) & 0xff) - 126; // x = m * 2^e, m in [0.5, 1)
    float m = floatOf ((bits & 0x007fffff) | 0x3f000000);

    const bool small = m < 0.70710678118654752f; // keep m in [sqrt(0.5), sqrt(2))
    e -= small ? 1 : 0;
    const float twice = m + m;
    m = (small ? twice : m) - 1.0f;

    const float fe = (float) e;
    const float z = m * m;
    float y = 7.0376836292e-2f;
    y = y * m - 1.1514610310e-1f;
    y = y * m + 1.1676998740e-1f;
    y = y * m - 1.2420140846e-1f;
    y = y * m + 1.4249322787e-1f;
    y = y * m - 1.6668057665e-1f;
    y = y * m + 2.0000714765e-1f;
    y = y * m - 2.4999993993e-1f;
    y = y * m + 3.3333331174e-1f;
    y = y * m * z;
    y += -2.12194440e-4f * fe;
    y += -0.5f * z;
    return m + y + 0.693359375f * fe;
}

/** e^r · 2^n for the reduced argument |r| <= ln(2)/2. */
inline float scaledExp (float r, std::int32_t n) noexcept
{
    float y = 1.9875691500e-4f;
    y = y * r + 1.3981999507e-3f;
    y = y * r + 8.3334519073e-3f;
    y = y * r + 4.1665795894e-2f;
    y = y * r + 1.6666665459e-1f;
    y = y * r + 5.0000001201e-1f;
    y = y * r * r + r + 1.0f;
    return y * floatOf ((n + 127) << 23);
}

/** e^x for x in about [-87, 88]; the argument is clamped to that range. */
inline float exp (float x) noexcept
{
    x = x < -87.0f ? -87.0f : x;
    x = x > 88.0f ? 88.0f : x;

    const float fx = x * 1.44269504088896341f;
    const float half = fx < 0.0f ? -0.5f : 0.5f;
    const std::int32_t n = (std::int32_t) (fx + half); // round to nearest
    const float fn = (float) n;
    return scaledExp (x - fn * 0.693359375f + fn * 2.12194440e-4f, n);
}

/** e^x for x in [-87, 0], without the clamping and sign handling of exp(). */
inline float expNonPositive (float x) noexcept
{
    const float fx = x * 1.44269504088896341f;
    const std::int32_t n = (std::int32_t) (fx - 0.5f); // round to nearest for fx <= 0
    const float fn = (float) n;
    return scaledExp (x - fn * 0.693359375f + fn * 2.12194440e-4f, n);
}

/** tanh(x), the Cephes single-precision form: an odd polynomial near zero, 1 - 2 / (e^2|x| + 1) beyond,
    both computed and one chosen, so a loop over an array vectorises. */
inline float tanh (float x) noexcept
{
    const float a = x < 0.0f ? -x : x;

    const float z = x * x;
    float near = -5.70498872745e-3f;
    near = near * z + 2.06390887954e-2f;
    near = near * z - 5.37397155531e-2f;
    near = near * z + 1.33314422036e-1f;
    near = near * z - 3.33332819422e-1f;
    near = near * z * x + x;

    const float far = 1.0f - 2.0f / (exp (a + a) + 1.0f);
    const float signedFar = x < 0.0f ? -far : far;
    return a < 0.625f ? near : signedFar;
}
} // namespace fastmath
