// The twist's vector steps, written once with the compiler's generic vectors and compiled once
// per instruction set: each effect_<set>.cpp includes its headers, sets its target, defines
// TWIST_LANES (frames per vector) and TWIST_STEPS_NAME, and then includes this file. Hence no
// include guard, and everything here but the one entry point has internal linkage.
//
// Every step but the cosine and the sine is the same IEEE operation as in
// twist_steps_reference, lane by lane: the quotient in double, its rounding to single
// precision, the fold and the curve in single precision, the angle in double rounded to single,
// the rotation in double, the rounding of the new values to single, clamping and truncation.
//
// The cosine and sine come from a polynomial instead of glibc. Over every single-precision angle
// of size up to 8*pi the two differ by far less than eps = 2^-40 (the tests hold the whole twist
// to the reference, and the benchmark does it on 26 M frames). Replacing c and s by values within
// eps moves ls*c - rs*s + 32768, as formed in double, by at most
//     (|ls| + |rs|) * eps                      <= 2^16 * 2^-40 = 2^-24
//   + one ulp for each of its four roundings  <= 2^-37 + 2^-37 + 2^-36 + 2^-35 = 2^-34
// (the products lie below 2^15, their difference below 2^16, the sum below 2^17), and the same
// holds for ls*s + rs*c + 32768. So each new value is also formed at the polynomial's result
// -/+ guard, guard = 2^-23, which with its own rounding (2^-36) still encloses the reference's
// value. Rounding to single precision, clamping and truncation never decrease a value, so when
// both ends of that interval give the same integer and the same clamping, the reference's value
// gives them too. Where they differ for some frame of a vector, the whole vector is done again
// by the reference steps. That happens only within 2^-23 of a rounding border, in about one
// frame in a million.

namespace {

typedef double vd __attribute__((vector_size(8 * TWIST_LANES)));
typedef int64_t vl __attribute__((vector_size(8 * TWIST_LANES)));
typedef uint64_t vq __attribute__((vector_size(8 * TWIST_LANES)));
typedef float vf __attribute__((vector_size(4 * TWIST_LANES)));
typedef int32_t vi __attribute__((vector_size(4 * TWIST_LANES)));
typedef uint32_t vu __attribute__((vector_size(4 * TWIST_LANES)));

#define TWIST_INLINE inline __attribute__((always_inline))

constexpr double guard = 0x1p-23;

// cos(x) and sin(x) for |x| up to a few hundred: reduction by pi/2 in two parts, then the
// classic minimax polynomials on [-pi/4, pi/4].
TWIST_INLINE void poly_sincos(const vd &x, vd &sin_x, vd &cos_x)
{
    const double two_over_pi = 6.36619772367581382433e-01;
    const double pio2_hi = 1.57079632673412561417e+00;  // pi/2 to 33 bits: k * pio2_hi is exact
    const double pio2_lo = 6.07710050650619224932e-11;  // pi/2 - pio2_hi
    const double shifter = 0x1.8p52;                      // adding it rounds to an integer

    const vd t = x * two_over_pi + shifter;
    const vd kd = t - shifter;
    const vl k = (vl)t - (vl)(vd{} + shifter);
    const vd r = (x - kd * pio2_hi) - kd * pio2_lo;  // the first difference is exact
    const vd z = r * r;

    const vd ps = r + r * z * (-1.66666666666666324348e-01 +
                               z * (8.33333333332248946124e-03 +
                                    z * (-1.98412698298579493134e-04 +
                                         z * (2.75573137070700676789e-06 +
                                              z * (-2.50507602534068634195e-08 +
                                                   z * 1.58969099521155010221e-10)))));
    const vd pc = (1.0 - 0.5 * z) + z * z * (4.16666666666666019037e-02 +
                                             z * (-1.38888888888741095749e-03 +
                                                  z * (2.48015872894767294178e-05 +
                                                       z * (-2.75573143513906633035e-07 +
                                                            z * (2.08757232129817482790e-09 +
                                                                 z * -1.13596475577881948265e-11)))));

    // Quadrant k mod 4: sin = s, c, -s, -c and cos = c, -s, -c, s.
    const vl odd = (k & 1) != 0;
    const vd sn = odd ? pc : ps;
    const vd cs = odd ? ps : pc;
    sin_x = (vd)((vq)sn ^ ((vq)(k & 2) << 62));
    cos_x = (vd)((vq)cs ^ ((vq)((k + 1) & 2) << 62));
}

// A new value as the frame will hold it: -1 when it is clamped up to 0, 65536 when it is clamped
// down to 65535, else its integer part. Never decreases as `v` grows.
TWIST_INLINE vi value_key(const vd &v)
{
    const vf f = __builtin_convertvector(v, vf);
    vi key = __builtin_convertvector(f, vi);
    key = f < 0.0f ? vi{} - 1 : key;
    key = f > 65535.0f ? vi{} + 65536 : key;
    return key;
}

TWIST_INLINE vi value_of_key(const vi &in)
{
    const vi key = in < 0 ? vi{} : in;
    return key > 65535 ? vi{} + 65535 : key;
}

// Whether any lane of a mask is set, folding the vector down to one register of the target.
template <typename V>
TWIST_INLINE bool any_lane(const V &v)
{
#ifdef __AVX__
    typedef __m256i reg;
#else
    typedef __m128i reg;
#endif
    static_assert(sizeof(V) % sizeof(reg) == 0, "a whole number of registers");
    reg parts[sizeof(V) / sizeof(reg)];
    std::memcpy(parts, &v, sizeof v);
    reg all = parts[0];
    for (size_t k = 1; k < sizeof(V) / sizeof(reg); ++k)
        all = all | parts[k];
#ifdef __AVX__
    return !_mm256_testz_si256(all, all);
#else
    return _mm_movemask_epi8(all) != 0;
#endif
}

}  // namespace

uint64_t TWIST_STEPS_NAME(const twist_job &job, uint64_t step_begin, uint64_t step_end)
{
    constexpr unsigned lanes = TWIST_LANES;
    constexpr uint64_t steps_per_tally = uint64_t{1} << 20;  // keeps the lanes' clip counts small
    const double npi = static_cast<double>(job.opt.n) * 3.141592653589793;
    const double steps = static_cast<double>(job.twistlen);
    const bool fold = !job.opt.full_turn;
    const bool smooth = !job.opt.linear;
    const bool right = job.opt.right;

    vd lane_offset;
    for (unsigned k = 0; k < lanes; ++k)
        lane_offset[k] = static_cast<double>(k);

    uint64_t clips = 0;
    uint64_t i = step_begin;
    while (step_end - i >= lanes) {
        const uint64_t whole = (step_end - i) / lanes * lanes;
        const uint64_t tally_end = i + (whole < steps_per_tally ? whole : steps_per_tally);
        vi clip_lanes = {};
        for (; i < tally_end; i += lanes) {
            // Progress, fold, curve and direction, in single precision.
            vf alfa = __builtin_convertvector((lane_offset + static_cast<double>(i)) / steps, vf);
            if (fold)
                alfa = alfa < 0.5f ? alfa * 2.0f : 2.0f - alfa * 2.0f;
            if (smooth) {
                const vi lower = alfa < 0.5f;
                vf a = lower ? alfa : 1.0f - alfa;
                a = a * 2.0f;
                a = a * a;
                a = a / 2.0f;
                alfa = lower ? a : 1.0f - a;
            }
            if (right)
                alfa = -alfa;
            const vf angle = __builtin_convertvector(__builtin_convertvector(alfa, vd) * npi, vf);
            vd s, c;
            poly_sincos(__builtin_convertvector(angle, vd), s, c);

            vu frames;
            std::memcpy(&frames, job.values + 2 * i, sizeof frames);
            const vd ls = __builtin_convertvector((vi)(frames & 0xFFFFu) - 32768, vd);
            const vd rs = __builtin_convertvector((vi)(frames >> 16) - 32768, vd);
            const vd ls2 = (ls * c - rs * s) + 32768.0;
            const vd rs2 = (ls * s + rs * c) + 32768.0;

            const vi left = value_key(ls2 - guard);
            const vi right_key = value_key(rs2 - guard);
            const vi unsure = (left != value_key(ls2 + guard)) | (right_key != value_key(rs2 + guard));
            if (any_lane(unsure)) {
                clips += twist_steps_reference(job, i, i + lanes);
                continue;
            }
            clip_lanes -= (left < 0) + (left > 65535) + (right_key < 0) + (right_key > 65535);
            const vu out = (vu)value_of_key(left) | ((vu)value_of_key(right_key) << 16);
            std::memcpy(job.values + 2 * i, &out, sizeof out);
        }
        for (unsigned k = 0; k < lanes; ++k)
            clips += static_cast<uint32_t>(clip_lanes[k]);
    }
    return clips + twist_steps_reference(job, i, step_end);
}

#undef TWIST_INLINE
