// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace reference
{
// The single-precision arctangent as Debian's glibc computes it on x86-64
// (the classic argument reduction around 0, 1/2, 1, 3/2 and 1/x, with an
// 11-term odd polynomial), written out one plain operation after another.
// Compiled without fused multiply-adds (as the tests are), it gives that
// library's bits on every platform: the C library of another platform may
// round some arguments differently (64-bit ARM's does), while the plug-in's
// own arctangent gives these bits everywhere.
inline float atanf (float x) noexcept
{
    static constexpr float atanHi[4] { 4.6364760399e-01f, 7.8539812565e-01f, 9.8279368877e-01f, 1.5707962513e+00f };
    static constexpr float atanLo[4] { 5.0121582440e-09f, 3.7748947079e-08f, 3.4473217170e-08f, 7.5497894159e-08f };
    static constexpr float aT[11] { 3.3333334327e-01f, -2.0000000298e-01f, 1.4285714924e-01f, -1.1111110449e-01f,
                                    9.0908870101e-02f, -7.6918758452e-02f, 6.6610731184e-02f, -5.8335702866e-02f,
                                    4.9768779427e-02f, -3.6531571299e-02f, 1.6285819933e-02f };
    std::int32_t hx;
    std::memcpy (&hx, &x, sizeof hx);
    const std::int32_t ix = hx & 0x7fffffff;

    if (ix >= 0x4c000000) // |x| >= 2^25, infinities and NaN
    {
        if (ix > 0x7f800000)
            return x + x;
        return hx > 0 ? atanHi[3] + atanLo[3] : -atanHi[3] - atanLo[3];
    }

    int id;
    if (ix < 0x3ee00000) // |x| < 0.4375
    {
        if (ix < 0x31000000) // |x| < 2^-29
            return x;
        id = -1;
    }
    else
    {
        x = std::fabs (x);
        if (ix < 0x3f980000) // |x| < 1.1875
        {
            if (ix < 0x3f300000) // 0.4375 <= |x| < 0.6875
            {
                id = 0;
                x = (2.0f * x - 1.0f) / (2.0f + x);
            }
            else
            {
                id = 1;
                x = (x - 1.0f) / (x + 1.0f);
            }
        }
        else if (ix < 0x401c0000) // |x| < 2.4375
        {
            id = 2;
            x = (x - 1.5f) / (1.0f + 1.5f * x);
        }
        else
        {
            id = 3;
            x = -1.0f / x;
        }
    }

    const float z = x * x;
    const float w = z * z;
    const float s1 = z * (aT[0] + w * (aT[2] + w * (aT[4] + w * (aT[6] + w * (aT[8] + w * aT[10])))));
    const float s2 = w * (aT[1] + w * (aT[3] + w * (aT[5] + w * (aT[7] + w * aT[9]))));
    if (id < 0)
        return x - x * (s1 + s2);
    const float r = atanHi[id] - ((x * (s1 + s2) - atanLo[id]) - x);
    return hx < 0 ? -r : r;
}
} // namespace reference
