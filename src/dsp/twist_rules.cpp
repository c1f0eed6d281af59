// SPDX-License-Identifier: GPL-3.0-or-later
// The angle of each step, one step at a time.
#include "twist_rules.h"

// Turns a step number into a curve value or an angle by handing the range's angle_course to the
// shared one-lane steps. Only twist_angle branches: a drawn transition goes through
// twist_course_curve, which interpolates between points that twist_curve never looks at.
float twist_curve(uint32_t step, uint32_t steps, const twist_options &opt)
{
    float alfa;
    lane_steps<one_lane>::curve_of(angle_course(steps, opt), static_cast<double>(step), alfa);
    return alfa;
}

double twist_course_curve(uint32_t step, uint32_t steps, const twist_options &opt)
{
    float progress;
    lane_steps<one_lane>::progress_of(angle_course(steps, opt), static_cast<double>(step), progress);
    const double p = static_cast<double>(progress);
    const double full = 180.0 * static_cast<double>(opt.n);
    const course_point straight[2] = {{0.0, 0.0}, {1.0, full}};
    const course_point *points = opt.course.count >= 2 ? opt.course.points : straight;
    const int count = opt.course.count >= 2 ? opt.course.count : 2;
    int k = 0;
    // Stopping at count - 2 keeps points[k + 1] in bounds even when p is 1. With points at 0, 0.25
    // and 1, p = 0.25 already gives k = 1.
    while (k + 2 < count && points[k + 1].progress <= p)
        ++k;
    const double qa = points[k].degrees / full;
    const double qb = points[k + 1].degrees / full;
    // From 180 degrees at 0.25 to 360 at 1 with n = 2, p = 0.625 gives 0.5 + 0.5 * 0.5 = 0.75.
    const double q = qa + (qb - qa) * ((p - points[k].progress) / (points[k + 1].progress - points[k].progress));
    return opt.right ? -q : q;
}

float twist_angle(uint32_t step, uint32_t steps, const twist_options &opt)
{
    const angle_course k(steps, opt);
    // The curve already carries the direction's sign, so npi is not negated here.
    if (opt.transition == twist_transition::drawn)
        return static_cast<float>(twist_course_curve(step, steps, opt) * k.npi);
    float angle;
    lane_steps<one_lane>::angle_of(k, static_cast<double>(step), angle);
    return angle;
}
