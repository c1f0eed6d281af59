// SPDX-License-Identifier: GPL-3.0-or-later
// The thinning finds the shortest chain of recorded points, each straight line of which passes
// within the bound of every point it spans. A line from point i may end at point j when its slope
// lies in the slopes that keep the points between them in bounds: each point k narrows them to
// [(d_k - b - d_i) / (p_k - p_i), (d_k + b - d_i) / (p_k - p_i)], so the lines from i are all
// found in one pass over the points after it, which stops once no slope is left. The chain is
// searched a line at a time: the points one line reaches from the first, then those one more
// line reaches from them, and so on, each point taken by the first (lowest) point that reaches it.
//
// A take holds the angle while the input rests, so most of its points lie in runs of one angle,
// and a pass goes over a run at once. Over a run at angle v, from point i, every bound of the
// slopes has one numerator (v - b - d_i or v + b - d_i) over a distance that grows along the run;
// so the run's first and last points narrow the slopes to what all its points do, and how far
// the slopes stay open along it is found by halving. The slope to each point of the run,
// (v - d_i) / (p_j - p_i), moves one way along it and, past the run's first point, is held only
// to the slopes left before the run and by its first point: every other point's bound holds
// wherever those do (see run_reach). The points reached form one stretch of the run, which is
// found by halving too, and only those not reached before are visited. Each comparison is the one
// a pass over every point makes, on the same rounded numbers, so the chain is the same.
#include "course_thinning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// The angle of the straight line from a to b at progress p, as twist_course_curve forms it.
double line_at(const course_point &a, const course_point &b, double p)
{
    return a.degrees + (b.degrees - a.degrees) * ((p - a.progress) / (b.progress - a.progress));
}

// The slopes of the lines from one point that keep the points passed within the bound.
struct slope_window {
    double low = -INFINITY, high = INFINITY;
    bool open() const { return low <= high; }
};

// The recorded points with, for each, the last point of its run of one angle.
struct recorded_take {
    const course_point *points;
    std::size_t count;
    std::vector<uint32_t> run_last;
};

recorded_take take_of(const course_point *recorded, std::size_t count)
{
    recorded_take take{recorded, count, std::vector<uint32_t>(count)};
    for (std::size_t k = count; k-- > 0;)
        take.run_last[k] = k + 1 < count && recorded[k + 1].degrees == recorded[k].degrees
            ? take.run_last[k + 1]
            : static_cast<uint32_t>(k);
    return take;
}

// The window from `from` narrowed by point `at`, `inside` the bound.
slope_window narrowed(slope_window w, const course_point &from, const course_point &at, double inside)
{
    const double dp = at.progress - from.progress;
    w.low = std::max(w.low, (at.degrees - inside - from.degrees) / dp);
    w.high = std::min(w.high, (at.degrees + inside - from.degrees) / dp);
    return w;
}

bool within(const slope_window &w, const course_point &from, const course_point &to)
{
    const double slope = (to.degrees - from.degrees) / (to.progress - from.progress);
    return slope >= w.low && slope <= w.high;
}

// The first index in [first, end) for which `holds` (false before it, true from it on), or end.
template <typename F>
std::size_t first_holding(std::size_t first, std::size_t end, F holds)
{
    while (first < end) {
        const std::size_t middle = first + (end - first) / 2;
        if (holds(middle))
            end = middle;
        else
            first = middle + 1;
    }
    return first;
}

// The points not yet reached, each the lowest of those from `first` on (union-find, halving).
class unreached_points {
public:
    explicit unreached_points(std::size_t count) : next_(count + 1)
    {
        for (std::size_t k = 0; k <= count; ++k)
            next_[k] = static_cast<uint32_t>(k);
    }
    // The lowest point not reached from `first` on (count where none is left).
    std::size_t from(std::size_t first)
    {
        uint32_t k = static_cast<uint32_t>(first);
        while (next_[k] != k) {
            next_[k] = next_[next_[k]];
            k = next_[k];
        }
        return k;
    }
    void reach(std::size_t k) { next_[k] = static_cast<uint32_t>(k + 1); }

private:
    std::vector<uint32_t> next_;
};

// The search of one bound: the chain each point is reached by, a line at a time.
struct chain_search {
    const recorded_take &take;
    double inside;                   // the bound, a hair inside: rounding cannot then pass it
    unreached_points unreached;
    std::vector<uint32_t> before;    // the point each point reached is reached from
    std::vector<uint32_t> next_line; // the points the line being searched reaches
};

// Point j reached from `from`.
void reach(chain_search &s, std::size_t from, std::size_t j)
{
    s.unreached.reach(j);
    s.before[j] = static_cast<uint32_t>(from);
    s.next_line.push_back(static_cast<uint32_t>(j));
}

// The points after `first` to `last` of a run, from point i whose slopes `w` are those left after
// the run's first point: those a line from i reaches are marked reached. Returns the slopes left
// after `last`, closed where they close within the run. For a point j of the run past its first,
// the slopes before j are w narrowed by j - 1, and j's slope needs only w: each bound that j - 1
// sets holds wherever w's do. Take the low bound, numerator n = (v - b) - d_i, and j's slope
// s_j = (v - d_i) / dp_j; rounding keeps n <= v - d_i. Where n <= 0 and v >= d_i, n / dp_{j-1} <= 0
// <= s_j; where n <= 0 and v < d_i, n / dp_{j-1} <= (v - d_i) / dp_{j-1} <= s_j; where n > 0,
// w.low >= n / dp_first >= n / dp_{j-1}. The high bound is the same turned over.
slope_window run_reach(chain_search &s, std::size_t i, std::size_t first, std::size_t last, slope_window w)
{
    const course_point *p = s.take.points;
    const auto after = [&](std::size_t k) { return narrowed(w, p[i], p[k], s.inside); };
    const slope_window at_last = after(last);
    // The points tried: past `first`, while the slopes before them are open.
    std::size_t end = last + 1;
    if (!at_last.open())
        end = first_holding(first + 1, last + 1, [&](std::size_t k) { return !after(k).open(); }) + 1;
    std::size_t j = s.unreached.from(first + 1);
    if (j < end) {
        // The slope to the run's points falls along it where v >= d_i, and rises where v < d_i.
        const double rise = p[first].degrees - p[i].degrees;
        const auto slope = [&](std::size_t k) { return rise / (p[k].progress - p[i].progress); };
        std::size_t from = first + 1, to = end;
        if (rise >= 0) {
            from = first_holding(from, to, [&](std::size_t k) { return slope(k) <= w.high; });
            to = first_holding(from, to, [&](std::size_t k) { return slope(k) < w.low; });
        } else {
            from = first_holding(from, to, [&](std::size_t k) { return slope(k) >= w.low; });
            to = first_holding(from, to, [&](std::size_t k) { return slope(k) > w.high; });
        }
        for (j = s.unreached.from(from); j < to; j = s.unreached.from(j + 1))
            reach(s, i, j);
    }
    return at_last.open() ? at_last : slope_window{INFINITY, -INFINITY};
}

// The points a line from i reaches, marked reached; true once the last point is.
bool lines_from(chain_search &s, std::size_t i)
{
    const course_point *p = s.take.points;
    const std::size_t last_point = s.take.count - 1;
    slope_window w;
    std::size_t unreached = s.unreached.from(i + 1);  // the lowest point not reached from `first` on
    for (std::size_t first = i + 1; first <= last_point && w.open();) {
        // The run's first point is tried against the slopes before the run, as any point is.
        if (unreached < first)
            unreached = s.unreached.from(first);
        if (unreached == first && within(w, p[i], p[first])) {
            reach(s, i, first);
            if (first == last_point)
                return true;
        }
        w = narrowed(w, p[i], p[first], s.inside);
        const std::size_t last = std::min<std::size_t>(s.take.run_last[first], last_point);
        if (last > first && w.open()) {
            w = run_reach(s, i, first, last, w);
            if (s.unreached.from(last_point) != last_point)
                return true;
        }
        first = last + 1;
    }
    return false;
}

// The fewest points within `bound`, the chain back from the last point in `before`: the number
// of points, or 0 where more than `most` would be needed.
std::size_t fewest_points(const recorded_take &take, double bound, std::size_t most, std::vector<uint32_t> &before)
{
    chain_search s{take, bound * (1 - 1e-12) - 1e-12, unreached_points(take.count),
                   std::vector<uint32_t>(take.count, 0), {}};
    s.unreached.reach(0);
    std::vector<uint32_t> line{0};
    for (std::size_t points = 2; points <= most && !line.empty(); ++points) {
        s.next_line.clear();
        for (const uint32_t i : line)
            if (lines_from(s, i)) {
                before = std::move(s.before);
                return points;
            }
        // The next line goes on from the points this one reached, lowest first.
        std::sort(s.next_line.begin(), s.next_line.end());
        line.swap(s.next_line);
    }
    return 0;
}

// The course of the chain that ends at the last point.
twist_course chain_course(const course_point *recorded, std::size_t count, const std::vector<uint32_t> &before,
                          std::size_t points)
{
    twist_course course;
    course.count = static_cast<int>(points);
    std::size_t at = count - 1;
    for (int k = course.count - 1; k >= 0; --k) {
        course.points[k] = recorded[at];
        at = before[at];
    }
    return course;
}

}  // namespace

double course_error_degrees(const twist_course &course, const course_point *recorded, std::size_t count)
{
    double most = 0;
    int k = 0;
    for (std::size_t i = 0; i < count && course.count >= 2; ++i) {
        const double p = recorded[i].progress;
        while (k + 2 < course.count && course.points[k + 1].progress <= p)
            ++k;
        most = std::max(most, std::fabs(line_at(course.points[k], course.points[k + 1], p) - recorded[i].degrees));
    }
    return most;
}

thinned_course thin_course(const course_point *recorded, std::size_t count, double bound_degrees)
{
    thinned_course out;
    if (count < 2)
        return out;
    const recorded_take take = take_of(recorded, count);
    const std::size_t most = static_cast<std::size_t>(course_points_max);
    std::vector<uint32_t> before;
    std::size_t points = fewest_points(take, bound_degrees, most, before);
    if (points == 0) {
        // The smallest bound that course_points_max points keep, between the one asked and one
        // that the two ends alone keep, found to a thousandth of a degree.
        out.within_bound = false;
        twist_course ends;
        ends.count = 2;
        ends.points[0] = recorded[0];
        ends.points[1] = recorded[count - 1];
        double low = bound_degrees, high = course_error_degrees(ends, recorded, count) + 1;
        while (high - low > 1e-3) {
            const double middle = (low + high) / 2;
            (fewest_points(take, middle, most, before) != 0 ? high : low) = middle;
        }
        points = fewest_points(take, high, most, before);
    }
    out.course = chain_course(recorded, count, before, points);
    out.largest_error_degrees = course_error_degrees(out.course, recorded, count);
    return out;
}
