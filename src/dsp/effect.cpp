// SPDX-License-Identifier: GPL-3.0-or-later
// The twist's range, and the plain twist at each precision: each one set of steps
// (twist_kernels.h) at the rules of its precision (twist_rules.h).
#include "effect.h"

#include "twist_kernels.h"

// Gives every public twist function its settings for twist_frames_by, which does the work. The
// functions differ in three choices: the rules for the value format, the fastest or the reference
// kernel, and where the old values go, if anywhere. The range comes in ready made, as twist_range
// forms it from view columns.
frame_range twist_range(uint32_t len_frames, int start_col, int stop_col)
{
    // With 7010 frames, column 100 stands for frame 1001, made even as 1000. Column 700 of 7011
    // frames gives end 7010, so an odd last frame stays outside.
    return view_selection(whole_view(len_frames), start_col, stop_col);
}

uint64_t twist_frames(uint16_t *values, frame_range range, const twist_options &opt)
{
    return twist_frames_by(rules_16{}, values, range, opt, twist_best_kernel(), 0, nullptr);
}

uint64_t twist_frames_keeping(uint16_t *values, frame_range range, const twist_options &opt,
                              uint16_t *old_values)
{
    return twist_frames_by(rules_16{}, values, range, opt, twist_best_kernel(), 0, old_values);
}

uint64_t twist_frames_reference(uint16_t *values, frame_range range, const twist_options &opt)
{
    return twist_frames_by(rules_16{}, values, range, opt, twist_kernel::reference, 1, nullptr);
}

uint64_t twist_frames_int(int32_t *values, frame_range range, const twist_options &opt, int bits,
                          int32_t *old_values)
{
    // Both widths arrive in int32_t, so only `bits` sets the limits: 24 holds values within
    // -8388608 .. 8388607.
    return twist_frames_by(rules_int(bits), values, range, opt, twist_best_kernel(), 0, old_values);
}

uint64_t twist_frames_int_reference(int32_t *values, frame_range range, const twist_options &opt,
                                    int bits)
{
    return twist_frames_by(rules_int(bits), values, range, opt, twist_kernel::reference, 1, nullptr);
}

uint64_t twist_frames_float(float *values, frame_range range, const twist_options &opt,
                            float *old_values)
{
    return twist_frames_by(rules_float{}, values, range, opt, twist_best_kernel(), 0, old_values);
}

uint64_t twist_frames_float_reference(float *values, frame_range range, const twist_options &opt)
{
    return twist_frames_by(rules_float{}, values, range, opt, twist_kernel::reference, 1, nullptr);
}
