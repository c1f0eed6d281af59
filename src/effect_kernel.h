// The twist's vector steps, written once with the compiler's generic vectors and compiled once
// per instruction set: each effect_<set>.cpp includes its headers, sets its target, defines
// TWIST_LANES (frames per vector), TWIST_STEPS_NAME, TWIST_HAS_AVX and TWIST_HAS_AVX512 (the
// compiler's own macros do not follow the target pragma), and then includes this file. Hence no
// include guard, and everything here but the one entry point has internal linkage.
//
// Every step but the cosine and the sine is the same IEEE operation as in
// twist_steps_reference, lane by lane: the quotient in double, its rounding to single
// precision, the fold and the curve in single precision, the angle in double rounded to single,
// the rotation in double, the rounding of the new values to single, clamping and truncation.
//
// The cosine and sine do not come from glibc but from a polynomial, or, inside a block of 64
// frames, from the block's first angle by the angle sum. Measured against glibc, the polynomial
// stays within 2.3e-16 on every single-precision angle of size up to 8.08*pi, and the angle sums
// within 3.4e-16 on 474 M angles sampled from every course of the options and range lengths
// from 20 000 to 2^32 - 2 frames: far inside eps = 2^-40 (9.1e-13). Replacing c and s by values
// within eps moves ls*c - rs*s + 32768, as formed in double, by at most
//     (|ls| + |rs|) * eps                      <= 2^16 * 2^-40 = 2^-24
//   + one ulp for each of its four roundings  <= 2^-37 + 2^-37 + 2^-36 + 2^-35 = 2^-34
// (the products lie below 2^15, their difference below 2^16, the sum below 2^17), and the same
// holds for ls*s + rs*c + 32768. So each new value is also formed at the fast result -/+ guard,
// guard = 2^-23, which with its own rounding (2^-36) still encloses the value glibc's cosine and
// sine give. Rounding to single precision, clamping and truncation never decrease a value, so
// when both ends of that interval give the same integer and the same clamping, glibc's value
// gives them too. Where they differ for some frame of a vector, the whole vector is done again
// by the reference steps: a few vectors in a million on ordinary values, some hundred on values
// that sit at full scale.

// Everything here is inlined into the one entry point, so how a vector wider than the target's
// registers would be passed between functions never matters.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

typedef double vd __attribute__((vector_size(8 * TWIST_LANES)));
typedef int64_t vl __attribute__((vector_size(8 * TWIST_LANES)));
typedef uint64_t vq __attribute__((vector_size(8 * TWIST_LANES)));
typedef float vf __attribute__((vector_size(4 * TWIST_LANES)));
typedef int32_t vi __attribute__((vector_size(4 * TWIST_LANES)));
typedef uint32_t vu __attribute__((vector_size(4 * TWIST_LANES)));

#define TWIST_INLINE inline __attribute__((always_inline))

constexpr unsigned lanes = TWIST_LANES;
constexpr double guard = 0x1p-23;

// Conversions lane by lane. Widening takes one instruction where the target has it for a whole
// vector (the compiler's generic conversion goes by halves).
template <typename F>
TWIST_INLINE vd widen(const F &f)
{
#if TWIST_HAS_AVX512
    if constexpr (sizeof(F) % 32 == 0) {
        constexpr bool from_float =
            std::is_same_v<std::remove_cv_t<std::remove_reference_t<decltype(f[0])>>, float>;
        __m256i parts[sizeof(F) / 32];
        __m512d wide[sizeof(F) / 32];
        std::memcpy(parts, &f, sizeof f);
        for (size_t k = 0; k < sizeof(F) / 32; ++k)
            wide[k] = from_float ? _mm512_maskz_cvtps_pd(0xFF, (__m256)parts[k])
                                 : _mm512_maskz_cvtepi32_pd(0xFF, parts[k]);
        vd d;
        std::memcpy(&d, wide, sizeof d);
        return d;
    }
#endif
    return __builtin_convertvector(f, vd);
}

TWIST_INLINE vf narrow(const vd &d) { return __builtin_convertvector(d, vf); }

// Whether any lane of a mask is set.
template <typename V>
TWIST_INLINE bool any_lane(const V &v)
{
#if TWIST_HAS_AVX512
    if constexpr (sizeof(V) == 64) {
        return _mm512_test_epi64_mask((__m512i)v, (__m512i)v) != 0;
    } else if constexpr (sizeof(V) == 32) {
        return _mm256_test_epi32_mask((__m256i)v, (__m256i)v) != 0;
    }
#endif
    // Fold the vector down to one register, then test that.
#if TWIST_HAS_AVX
    if constexpr (sizeof(V) % 32 == 0) {
        __m256i parts[sizeof(V) / 32];
        std::memcpy(parts, &v, sizeof v);
        for (size_t k = 1; k < sizeof(V) / 32; ++k)
            parts[0] = parts[0] | parts[k];
        return !_mm256_testz_si256(parts[0], parts[0]);
    }
#endif
    static_assert(sizeof(V) % 16 == 0, "a whole number of registers");
    __m128i parts[sizeof(V) / 16];
    std::memcpy(parts, &v, sizeof v);
    for (size_t k = 1; k < sizeof(V) / 16; ++k)
        parts[0] = parts[0] | parts[k];
    return _mm_movemask_epi8(parts[0]) != 0;
}

// Whether a and b differ in any lane (a NaN differs from everything). With AVX-512 the
// comparison's mask is tested as it is.
template <typename F>
TWIST_INLINE bool any_differ(const F &a, const F &b)
{
#if TWIST_HAS_AVX512
    if constexpr (sizeof(F) == 32)
        return _mm256_cmp_ps_mask((__m256)a, (__m256)b, _CMP_NEQ_UQ) != 0;
#endif
    return any_lane(a != b);
}

template <typename F>
TWIST_INLINE bool any_differ(const F &a, const F &b, const F &c, const F &d)
{
#if TWIST_HAS_AVX512
    if constexpr (sizeof(F) == 32)
        return (_mm256_cmp_ps_mask((__m256)a, (__m256)b, _CMP_NEQ_UQ) |
                _mm256_cmp_ps_mask((__m256)c, (__m256)d, _CMP_NEQ_UQ)) != 0;
#endif
    return any_lane((a != b) | (c != d));
}

template <typename D>
TWIST_INLINE bool any_above(const D &a, double limit)
{
#if TWIST_HAS_AVX512
    if constexpr (sizeof(D) == 64)
        return _mm512_cmp_pd_mask((__m512d)a, _mm512_set1_pd(limit), _CMP_GT_OQ) != 0;
#endif
    return any_lane(a > limit);
}

struct twist_consts {
    double steps;  // frames in the range
    double npi;    // n * pi
    bool fold;     // 0-180-0
    bool smooth;
    bool right;
};

// The angle of the steps `step` (whole numbers), as twist_angle forms it.
TWIST_INLINE void angle_of(const vd &step, const twist_consts &k, vd &x)
{
    vf alfa = narrow(step / k.steps);  // progress
    if (k.fold)
        alfa = alfa < 0.5f ? alfa * 2.0f : 2.0f - alfa * 2.0f;
    if (k.smooth) {
        const vi lower = alfa < 0.5f;
        vf a = lower ? alfa : 1.0f - alfa;
        a = a * 2.0f;
        a = a * a;
        a = a / 2.0f;
        alfa = lower ? a : 1.0f - a;
    }
    if (k.right)
        alfa = -alfa;
    x = widen(narrow(widen(alfa) * k.npi));
}

// cos(x) and sin(x) for |x| up to a few hundred: reduction by pi/2 in two parts, then the
// classic minimax polynomials on [-pi/4, pi/4] (fdlibm's coefficients). Over every
// single-precision x up to 8.08*pi in size both stay within 2.3e-16 of glibc's values.
TWIST_INLINE void poly_sincos(const vd &x, vd &sin_x, vd &cos_x)
{
    const double two_over_pi = 6.36619772367581382433e-01;
    const double pio2_hi = 1.57079632673412561417e+00;  // pi/2 to 33 bits: k * pio2_hi is exact
    const double pio2_lo = 6.07710050650619224932e-11;  // pi/2 - pio2_hi
    const double shifter = 0x1.8p52;                    // adding it rounds to an integer

    const vd t = x * two_over_pi + shifter;
    const vd kd = t - shifter;
    const vl k = (vl)t - (vl)(vd{} + shifter);
    const vd r = (x - kd * pio2_hi) - kd * pio2_lo;  // the first difference is exact
    const vd z = r * r;

    const vd ps =
        r +
        r * z *
            (-1.66666666666666324348e-01 +
             z * (8.33333333332248946124e-03 +
                  z * (-1.98412698298579493134e-04 +
                       z * (2.75573137070700676789e-06 +
                            z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)))));
    const vd pc =
        (1.0 - 0.5 * z) +
        z * z *
            (4.16666666666666019037e-02 +
             z * (-1.38888888888741095749e-03 +
                  z * (2.48015872894767294178e-05 +
                       z * (-2.75573143513906633035e-07 +
                            z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));

    // Quadrant k mod 4: sin = s, c, -s, -c and cos = c, -s, -c, s.
    const vl odd = (k & 1) != 0;
    const vd sn = odd ? pc : ps;
    const vd cs = odd ? ps : pc;
    sin_x = (vd)((vq)sn ^ ((vq)(k & 2) << 62));
    cos_x = (vd)((vq)cs ^ ((vq)((k + 1) & 2) << 62));
}

// cos(x) and sin(x) from those of a nearby x0, by the angle sum and short series in h = x - x0:
// for |h| <= 2^-6 the series leave out less than 5e-17, and the whole stays within 2e-15 of
// glibc's values. False (and nothing set) when some lane is farther from x0.
TWIST_INLINE bool sincos_near(const vd &x, double x0, double sin_x0, double cos_x0, vd &sin_x,
                              vd &cos_x)
{
    const vd h = x - x0;
    const vd z = h * h;
    if (any_above(z, 0x1p-12))
        return false;
    const vd sin_h = h + h * z * (-1.0 / 6.0 + z * (1.0 / 120.0));
    const vd cos_h = 1.0 + z * (-0.5 + z * (1.0 / 24.0 + z * (-1.0 / 720.0)));
    sin_x = sin_x0 * cos_h + cos_x0 * sin_h;
    cos_x = cos_x0 * cos_h - sin_x0 * sin_h;
    return true;
}

// A new value as the frame will hold it: -1 when it is clamped up to 0, 65536 when it is clamped
// down to 65535, else its integer part. Never decreases as `v` grows.
TWIST_INLINE vi value_key(const vd &v)
{
    const vf f = narrow(v);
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

// max(f, 0), then min(., 65535): -0 becomes +0, which is no change of value.
template <typename F>
TWIST_INLINE F clamp_value(const F &f)
{
    if constexpr (sizeof(F) == 16) {
        return (F)_mm_min_ps(_mm_max_ps((__m128)f, _mm_setzero_ps()), _mm_set1_ps(65535.0f));
    } else {
        static_assert(sizeof(F) == 32, "4 or 8 lanes");
        return (F)_mm256_min_ps(_mm256_max_ps((__m256)f, _mm256_setzero_ps()),
                                _mm256_set1_ps(65535.0f));
    }
}

// Turns the frames at `values` by the angles whose cosine and sine are within 2^-40 of c, s, and
// counts the clamped values into `clip_lanes` (one down per value). False, with nothing written,
// when some new value cannot be told for certain.
TWIST_INLINE bool rotate_frames(uint16_t *values, const vd &s, const vd &c, vi &clip_lanes)
{
    vu frames;
    std::memcpy(&frames, values, sizeof frames);
    const vd ls = widen((vi)(frames & 0xFFFFu) - 32768);
    const vd rs = widen((vi)(frames >> 16) - 32768);
    const vd ls2 = (ls * c - rs * s) + 32768.0;
    const vd rs2 = (ls * s + rs * c) + 32768.0;

    vu out;
    const vf left = narrow(ls2 - guard);
    const vf right = narrow(rs2 - guard);
    if (!any_differ(left, narrow(ls2 + guard), right, narrow(rs2 + guard))) {
        // Both ends round to the same single: that is the new value.
        const vf left_clamped = clamp_value(left);
        const vf right_clamped = clamp_value(right);
        clip_lanes += (left != left_clamped) + (right != right_clamped);
        out = (vu) __builtin_convertvector(left_clamped, vi) |
              ((vu) __builtin_convertvector(right_clamped, vi) << 16);
    } else {
        // Near a single's rounding border, or a small value: compare what the ends become.
        const vi left_key = value_key(ls2 - guard);
        const vi right_key = value_key(rs2 - guard);
        if (any_lane((left_key != value_key(ls2 + guard)) | (right_key != value_key(rs2 + guard))))
            return false;
        clip_lanes += (left_key < 0) + (left_key > 65535) + (right_key < 0) + (right_key > 65535);
        out = (vu)value_of_key(left_key) | ((vu)value_of_key(right_key) << 16);
    }
    std::memcpy(values, &out, sizeof out);
    return true;
}

uint64_t sum_lanes(const vi &clip_lanes)
{
    uint64_t total = 0;
    for (unsigned k = 0; k < lanes; ++k)
        total += static_cast<uint32_t>(-clip_lanes[k]);
    return total;
}

}  // namespace

uint64_t TWIST_STEPS_NAME(const twist_job &job, uint64_t step_begin, uint64_t step_end)
{
    // Steps go in blocks of 64; `lanes` blocks make a superblock, whose blocks' first angles
    // and their cosines and sines are worked out as one vector. Every other angle of a block
    // starts from its block's.
    constexpr uint64_t block_steps = 64;
    constexpr uint64_t superblock_steps = block_steps * lanes;

    twist_consts k;
    k.steps = static_cast<double>(job.twistlen);
    k.npi = static_cast<double>(job.opt.n) * 3.141592653589793;
    k.fold = !job.opt.full_turn;
    k.smooth = !job.opt.linear;
    k.right = job.opt.right;

    vd lane_offset;
    for (unsigned l = 0; l < lanes; ++l)
        lane_offset[l] = static_cast<double>(l);

    uint64_t clips = 0;
    uint64_t i = step_begin;
    for (; step_end - i >= superblock_steps;) {
        vd x0, sin_x0, cos_x0;
        angle_of(lane_offset * static_cast<double>(block_steps) + static_cast<double>(i), k, x0);
        poly_sincos(x0, sin_x0, cos_x0);
        vi clip_lanes = {};
        for (unsigned b = 0; b < lanes; ++b) {
            // First every angle of the block, then every cosine and sine, then every frame: short
            // loops whose passes do not wait for each other.
            constexpr unsigned vectors = block_steps / lanes;
            vd angles[vectors], sines[vectors], cosines[vectors];
            for (unsigned v = 0; v < vectors; ++v)
                angle_of(lane_offset + static_cast<double>(i + v * lanes), k, angles[v]);
            for (unsigned v = 0; v < vectors; ++v) {
                if (!sincos_near(angles[v], x0[b], sin_x0[b], cos_x0[b], sines[v], cosines[v]))
                    poly_sincos(angles[v], sines[v], cosines[v]);
            }
            for (unsigned v = 0; v < vectors; ++v, i += lanes) {
                if (!rotate_frames(job.frame(i), sines[v], cosines[v], clip_lanes))
                    clips += twist_steps_reference(job, i, i + lanes);
            }
        }
        clips += sum_lanes(clip_lanes);
    }

    vi clip_lanes = {};
    for (; step_end - i >= lanes; i += lanes) {
        vd x, s, c;
        angle_of(lane_offset + static_cast<double>(i), k, x);
        poly_sincos(x, s, c);
        if (!rotate_frames(job.frame(i), s, c, clip_lanes))
            clips += twist_steps_reference(job, i, i + lanes);
    }
    clips += sum_lanes(clip_lanes);
    return clips + twist_steps_reference(job, i, step_end);
}

#undef TWIST_INLINE
