// SPDX-License-Identifier: GPL-3.0-or-later
#include "twist_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "job_parts.h"
#include "second_thread.h"
#include "twist_kernels.h"

namespace {

constexpr double half_pi = 1.5707963267948966;

// The gains of the fade at step `step`, or false between the edges.
bool fade_gains(const twist_plan &plan, uint64_t step, double &g_t, double &g_o)
{
    const uint64_t f = plan.fade_frames;
    double w;
    if (step < f)
        w = (static_cast<double>(step) + 0.5) / static_cast<double>(f);
    else if (step >= plan.frames - f)
        w = (static_cast<double>(plan.frames - step) - 0.5) / static_cast<double>(f);
    else
        return false;
    const double t = half_pi * w;
    g_t = std::sin(t);
    g_o = std::cos(t);
    return true;
}

// Steps one by one with the gain and the fades, `source` and `out` holding step `first`'s frame
// first.
template <typename Rules>
uint64_t steps_one_by_one(const Rules &rules, const twist_plan &plan, const typename Rules::value *source,
                          uint64_t first, uint64_t step_begin, uint64_t step_end, typename Rules::value *out)
{
    const double g = static_cast<double>(plan.gain);
    uint64_t held = 0;
    for (uint64_t i = step_begin; i < step_end; ++i) {
        const typename Rules::value *in = source + 2 * (i - first);
        const double l = Rules::read(in[0]);
        const double r = Rules::read(in[1]);
        const step_turn rot(i, plan.frames, plan.opt);
        double x[2] = {g * rot.left(l, r), g * rot.right(l, r)};
        double g_t, g_o;
        if (fade_gains(plan, i, g_t, g_o)) {
            x[0] = g_t * x[0] + g_o * l;
            x[1] = g_t * x[1] + g_o * r;
        }
        typename Rules::value *to = out + 2 * (i - first);
        to[0] = rules.write(x[0], held);
        to[1] = rules.write(x[1], held);
    }
    return held;
}

// twist_part at the precision of `rules`.
template <typename Rules>
uint64_t part_with(const Rules &rules, const twist_plan &plan, const typename Rules::value *source,
                   uint64_t step_begin, uint64_t step_end, typename Rules::value *out)
{
    using value = typename Rules::value;
    // The kernels twist the frames between the edges at the gain, the edges go one by one.
    const uint64_t body_begin = std::min(std::max<uint64_t>(step_begin, plan.fade_frames), step_end);
    const uint64_t body_end = std::max(std::min<uint64_t>(step_end, plan.frames - plan.fade_frames), body_begin);
    uint64_t held = steps_one_by_one(rules, plan, source, step_begin, step_begin, body_begin, out);
    if (body_end > body_begin) {
        value *body = out + 2 * (body_begin - step_begin);
        if (out != source)
            std::memcpy(body, source + 2 * (body_begin - step_begin), (body_end - body_begin) * 2 * sizeof(value));
        held += twist_steps_best(twist_job_of<Rules>{body, body_begin, plan.frames, plan.opt, rules, plan.gain},
                                 body_begin, body_end);
    }
    held += steps_one_by_one(rules, plan, source, step_begin, body_end, step_end, out);
    return held;
}

// Runs work(step_begin, step_end) over 0 .. steps, split over this process's CPUs where that is
// worth it (each step about a twisted frame's work); returns the sum of what each returned.
template <typename Work>
uint64_t split_steps(uint64_t steps, const Work &work)
{
    const unsigned threads = job_parts(steps, twist_frame_cost, job_pace::cores);
    if (threads <= 1)
        return work(uint64_t{0}, steps);
    std::vector<uint64_t> sums(threads, 0);
    std::vector<second_thread> workers(threads);
    auto border = [&](unsigned t) { return t == threads ? steps : (steps * t / threads) & ~uint64_t{63}; };
    for (unsigned t = 1; t < threads; ++t)
        workers[t].run([&, t] { sums[t] = work(border(t), border(t + 1)); });
    sums[0] = work(uint64_t{0}, border(1));
    uint64_t total = 0;
    for (unsigned t = 0; t < threads; ++t) {
        workers[t].join();
        total += sums[t];
    }
    return total;
}

// What one pass over the frames between the edges finds, at gain 1.
struct body_pass {
    double highest = 0;  // the largest positive x
    double lowest = 0;   // the most negative x
    uint64_t held = 0;   // values held at gain 1
    void take(const body_pass &o)
    {
        highest = std::max(highest, o.highest);
        lowest = std::min(lowest, o.lowest);
        held += o.held;
    }
    // A value x that is a number.
    void take(double x)
    {
        highest = std::max(highest, x);
        lowest = std::min(lowest, x);
    }
};

// The pass over steps step_begin .. step_end - 1 of the frames between the edges of a twist of
// `plan`, `values` holding the frame of step `first_step` and those after it, on every core, by
// the vector kernels (twist_reach_with); with keep under full scale its held count is 0.
template <typename Rules>
body_pass pass_over_body(const Rules &rules, const typename Rules::value *values, uint64_t first_step,
                         const twist_plan &plan, uint64_t step_begin, uint64_t step_end)
{
    // The pass writes nothing: the job's values are only read. Keep under full scale needs no
    // held count: forecast_with takes it only at gain 1, where nothing passes the range.
    const bool count_held = !plan.opt.fit;
    const twist_job_of<Rules> job{const_cast<typename Rules::value *>(values), first_step, plan.frames, plan.opt,
                                  rules};
    body_pass body;
    if (step_end <= step_begin)
        return body;
    std::mutex body_mutex;
    split_steps(step_end - step_begin, [&](uint64_t a, uint64_t b) -> uint64_t {
        const twist_bounds reach =
            twist_reach_with(job, twist_best_kernel(), step_begin + a, step_begin + b, count_held);
        body_pass p;
        p.highest = reach.highest_high;
        p.lowest = reach.lowest_low;
        p.held = reach.held;
        std::lock_guard<std::mutex> lock(body_mutex);
        body.take(p);
        return 0;
    });
    return body;
}

// One value of a fade: the rotation x and the value o as it was, with its gains.
struct fade_value {
    double x, o, g_t, g_o;
    double mixed(double g) const { return g_t * (g * x) + g_o * o; }
};

// The two values of the fade at step `i` (a step on an edge), `values` holding the frame of step
// `first_step` and those after it, into `to`.
template <typename Rules>
void fade_step(const typename Rules::value *values, uint64_t first_step, const twist_plan &plan, uint64_t i,
               fade_value to[2])
{
    double g_t = 0, g_o = 0;
    fade_gains(plan, i, g_t, g_o);
    const double l = Rules::read(values[2 * (i - first_step)]);
    const double r = Rules::read(values[2 * (i - first_step) + 1]);
    const step_turn rot(i, plan.frames, plan.opt);
    to[0] = fade_value{rot.left(l, r), l, g_t, g_o};
    to[1] = fade_value{rot.right(l, r), r, g_t, g_o};
}

// The values of both edges of that twist, two per frame.
template <typename Rules>
std::vector<fade_value> fade_values(const typename Rules::value *first, const twist_plan &plan)
{
    std::vector<fade_value> fades;
    fades.reserve(4 * uint64_t{plan.fade_frames});
    auto take = [&](uint64_t i) {
        fade_value two[2];
        fade_step<Rules>(first, 0, plan, i, two);
        fades.push_back(two[0]);
        fades.push_back(two[1]);
    };
    for (uint64_t i = 0; i < plan.fade_frames; ++i)
        take(i);
    for (uint64_t i = plan.frames - plan.fade_frames; i < plan.frames; ++i)
        take(i);
    return fades;
}

// The largest float gain from 0 to 1 at which neither g * highest nor g * lowest passes the
// precision's range.
template <typename Rules>
float fitting_gain(const Rules &rules, double highest, double lowest)
{
    auto fits = [&](float gain) {
        const double g = static_cast<double>(gain);
        return !rules.passes(g * highest) && !rules.passes(g * lowest);
    };
    if (fits(1.0f))
        return 1.0f;
    // Whether a gain fits falls from true to false as it grows: bisect the floats from 0 to 1 by
    // their bits, which run in the same order as their values. Gain 0 fits: every g * x is then 0.
    uint32_t fitting = 0, clipping = 0x3F800000u;  // 0.0f and 1.0f
    while (clipping - fitting > 1) {
        const uint32_t middle = fitting + (clipping - fitting) / 2;
        float g;
        std::memcpy(&g, &middle, sizeof g);
        (fits(g) ? fitting : clipping) = middle;
    }
    float gain;
    std::memcpy(&gain, &fitting, sizeof fitting);
    return gain;
}

template <typename Rules>
twist_forecast forecast_with(const Rules &rules, const typename Rules::value *values, frame_range range,
                             const twist_plan &plan)
{
    const typename Rules::value *first = values + 2 * uint64_t{range.first};
    const body_pass body = pass_over_body(rules, first, 0, plan, plan.fade_frames, plan.frames - plan.fade_frames);
    const std::vector<fade_value> fades = fade_values<Rules>(first, plan);

    twist_forecast fc;
    fc.plan = plan;
    if (plan.opt.fit) {
        // The gain scales the twisted values of the fades too: their x bound it as the others do.
        body_pass reach = body;
        for (const fade_value &f : fades)
            if (std::isfinite(f.x))
                reach.take(f.x);
        fc.plan.gain = fitting_gain(rules, reach.highest, reach.lowest);
    }

    // Every x lies within lowest .. highest and rounding keeps the order: below gain 1, at the
    // gain found, no g * x between the edges passes.
    const double g = static_cast<double>(fc.plan.gain);
    if (Rules::holds && fc.plan.gain == 1.0f)
        fc.clipped = body.held;
    // The fades' values are looked at one by one: the untouched sound they mix in may pass full
    // scale where g * x does not. Their g * x is never formed as a value: only the frames between
    // the edges give the peak theirs.
    fc.peak = std::max(std::fabs(g * body.highest), std::fabs(g * body.lowest));
    for (const fade_value &f : fades) {
        const double m = f.mixed(g);
        if (!std::isfinite(m))
            continue;
        fc.peak = std::max(fc.peak, std::fabs(m));
        if (Rules::holds && rules.passes(m))
            ++fc.clipped;
    }
    fc.peak /= rules.full_scale();
    return fc;
}

}  // namespace

uint32_t twist_fade_frames(int fade_ms, int rate_hz, uint32_t range_frames)
{
    if (fade_ms <= 0 || rate_hz <= 0)
        return 0;
    const uint64_t f = (static_cast<uint64_t>(fade_ms) * static_cast<uint64_t>(rate_hz) + 500) / 1000;
    return static_cast<uint32_t>(std::min<uint64_t>(f, range_frames / 2));
}

namespace {

// The plan without the gain: the options, the range's length and its fades.
twist_plan plan_of(const twist_options &opt, frame_range range, int rate_hz)
{
    twist_plan plan;
    plan.opt = opt;
    plan.frames = range.frames();
    plan.fade_frames = twist_fade_frames(opt.fade_ms, rate_hz, plan.frames);
    return plan;
}

// Steps step_begin .. step_end - 1 twisted in place as `plan` says, on every core, `values` and
// `old_values` (null: nowhere) holding the frame of step step_begin first: in blocks well inside
// the cache, each kept and then twisted.
template <typename Rules>
uint64_t stretch_with(const Rules &rules, const twist_plan &plan, typename Rules::value *values, uint64_t step_begin,
                      uint64_t step_end, typename Rules::value *old_values)
{
    constexpr uint64_t block_frames = uint64_t{1} << 14;
    return split_steps(step_end - step_begin, [&](uint64_t a, uint64_t b) {
        uint64_t held = 0;
        for (uint64_t i = a; i < b;) {
            const uint64_t end = std::min(b, i + block_frames);
            if (old_values)
                std::memcpy(old_values + 2 * i, values + 2 * i, (end - i) * 2 * sizeof(typename Rules::value));
            held += part_with(rules, plan, values + 2 * i, step_begin + i, step_begin + end, values + 2 * i);
            i = end;
        }
        return held;
    });
}

// twist_planned at the precision of `rules`.
template <typename Rules>
uint64_t planned_with(const Rules &rules, typename Rules::value *values, frame_range range, const twist_plan &plan,
                      typename Rules::value *old_values)
{
    if (plan.plain())  // the vector kernels alone
        return twist_frames_by(rules, values, range, plan.opt, twist_best_kernel(), 0, old_values);
    return stretch_with(rules, plan, values + 2 * uint64_t{range.first}, 0, range.frames(), old_values);
}

}  // namespace

twist_forecast forecast_twist(value_form form, const void *values, frame_range range, const twist_options &opt,
                              int rate_hz)
{
    const twist_plan plan = plan_of(opt, range, rate_hz);
    if (plan.frames == 0)
        return twist_forecast{plan, 0, 0};
    return with_rules(form, [&](const auto &rules) {
        using value = typename std::decay_t<decltype(rules)>::value;
        return forecast_with(rules, static_cast<const value *>(values), range, plan);
    });
}

twist_plan plan_twist(value_form form, const void *values, frame_range range, const twist_options &opt,
                      int rate_hz)
{
    if (opt.fit)
        return forecast_twist(form, values, range, opt, rate_hz).plan;
    return plan_of(opt, range, rate_hz);
}

uint64_t twist_part(value_form form, const twist_plan &plan, const void *source, uint64_t step_begin,
                    uint64_t step_end, void *out)
{
    if (step_end <= step_begin)
        return 0;
    return with_rules(form, [&](const auto &rules) {
        using value = typename std::decay_t<decltype(rules)>::value;
        return part_with(rules, plan, static_cast<const value *>(source), step_begin, step_end,
                         static_cast<value *>(out));
    });
}

uint64_t twist_planned(value_form form, void *values, frame_range range, const twist_plan &plan, void *old_values)
{
    if (range.end <= range.first)
        return 0;
    return with_rules(form, [&](const auto &rules) {
        using value = typename std::decay_t<decltype(rules)>::value;
        return planned_with(rules, static_cast<value *>(values), range, plan, static_cast<value *>(old_values));
    });
}

twist_done twist_values(value_form form, void *values, frame_range range, const twist_options &opt, int rate_hz,
                        void *old_values)
{
    const twist_plan plan = plan_twist(form, values, range, opt, rate_hz);
    return {twist_planned(form, values, range, plan, old_values), plan.gain};
}

uint64_t twist_stretch(value_form form, const twist_plan &plan, void *values, uint64_t step_begin, uint64_t step_end)
{
    if (step_end <= step_begin)
        return 0;
    return with_rules(form, [&](const auto &rules) {
        using value = typename std::decay_t<decltype(rules)>::value;
        return stretch_with(rules, plan, static_cast<value *>(values), step_begin, step_end,
                            static_cast<value *>(nullptr));
    });
}

twist_plan_search::twist_plan_search(value_form form, frame_range range, const twist_options &opt, int rate_hz)
    : form_(form), plan_(plan_of(opt, range, rate_hz))
{
}

void twist_plan_search::take(const void *values, uint64_t step_begin, uint64_t step_end)
{
    if (!plan_.opt.fit || step_end <= step_begin)
        return;
    with_rules(form_, [&](const auto &rules) {
        using value = typename std::decay_t<decltype(rules)>::value;
        const auto *v = static_cast<const value *>(values);
        // The frames between the edges by the kernels, each fade's x one by one, as the
        // forecast takes them.
        const uint64_t body_begin = std::min(std::max<uint64_t>(step_begin, plan_.fade_frames), step_end);
        const uint64_t body_end =
            std::max(std::min<uint64_t>(step_end, plan_.frames - plan_.fade_frames), body_begin);
        const body_pass body = pass_over_body(rules, v, step_begin, plan_, body_begin, body_end);
        highest_ = std::max(highest_, body.highest);
        lowest_ = std::min(lowest_, body.lowest);
        auto take_fade = [&](uint64_t i) {
            fade_value two[2];
            fade_step<std::decay_t<decltype(rules)>>(v, step_begin, plan_, i, two);
            for (const fade_value &f : two)
                if (std::isfinite(f.x)) {
                    highest_ = std::max(highest_, f.x);
                    lowest_ = std::min(lowest_, f.x);
                }
        };
        for (uint64_t i = step_begin; i < body_begin; ++i)
            take_fade(i);
        for (uint64_t i = body_end; i < step_end; ++i)
            take_fade(i);
        return 0;
    });
}

twist_plan twist_plan_search::plan() const
{
    twist_plan plan = plan_;
    if (plan.opt.fit && plan.frames > 0)
        plan.gain = with_rules(form_, [&](const auto &rules) { return fitting_gain(rules, highest_, lowest_); });
    return plan;
}
