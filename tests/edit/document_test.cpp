// The document at each precision: a twist changes the values as the straightforward steps of
// that precision do, the heard 16-bit copy and the peaks follow every change over its frames, and
// undo and redo go back and forth bit for bit.
#include "document.h"
#include "twist_plan.h"

#include "allegro_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t doc_frames = 300'000;  // long enough for the twist's threads and two peak blocks

// An accepted load of `form` made in memory: the values of a loud pair of tones that clip when
// turned, as a reader gives them, with the 16-bit copy in the sample.
wav_load made_load(value_form form)
{
    wav_load load;
    load.form = form;
    load.kind.channels = 2;
    load.kind.rate = 48000;
    load.sample = create_sample(16, TRUE, 48000, static_cast<int>(doc_frames));
    auto *values16 = static_cast<uint16_t *>(load.sample->data);
    if (form.wide())
        load.wide = value_storage::allocate(form, doc_frames);
    for (uint64_t k = 0; k < 2 * uint64_t{doc_frames}; ++k) {
        const double x = 0.97 * std::sin(static_cast<double>(k / 2) * (k % 2 ? 0.0123 : 0.0071));
        switch (form.prec) {
        case precision::int16: values16[k] = static_cast<uint16_t>(std::lround(x * 32767) + 32768); break;
        case precision::int32:
            load.wide.ints()[k] = static_cast<int32_t>(std::lround(x * (std::ldexp(1.0, form.bits - 1) - 1)));
            break;
        case precision::float32: load.wide.floats()[k] = static_cast<float>(x * (k % 7 == 0 ? 1.5 : 1.0)); break;
        }
    }
    if (form.wide())
        listening_copy(form, load.wide.data(), {0, doc_frames}, values16);
    return load;
}

std::vector<uint8_t> bytes_of(const document &doc)
{
    const auto *p = static_cast<const uint8_t *>(doc.data());
    return {p, p + uint64_t{doc.frames()} * doc.form().frame_bytes()};
}

std::vector<uint16_t> heard(const document &doc)
{
    return {doc.values(), doc.values() + 2 * uint64_t{doc.frames()}};
}

// The values after the straightforward twist of `range`, and its clip count.
std::vector<uint8_t> reference_twist(std::vector<uint8_t> bytes, value_form form, frame_range range,
                                     const twist_options &opt, uint64_t &clips)
{
    void *p = bytes.data();
    switch (form.prec) {
    case precision::int16: clips = twist_frames_reference(static_cast<uint16_t *>(p), range, opt); break;
    case precision::int32: clips = twist_frames_int_reference(static_cast<int32_t *>(p), range, opt, form.bits); break;
    case precision::float32: clips = twist_frames_float_reference(static_cast<float *>(p), range, opt); break;
    }
    return bytes;
}

std::vector<uint16_t> copy_of(const std::vector<uint8_t> &bytes, value_form form)
{
    std::vector<uint16_t> out(2 * size_t{doc_frames});
    if (form.wide())
        listening_copy(form, bytes.data(), {0, doc_frames}, out.data());
    else
        std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// The twist of `range` as its plan says (fades, gain), the straightforward way for the plain
// part: a plan with no fades is the reference twist itself.
struct twist_plan_like {
    std::vector<uint8_t> bytes;
    uint64_t clips = 0;
};
twist_plan_like expected_with_plan(std::vector<uint8_t> bytes, value_form form, frame_range range,
                                   const twist_options &opt, int rate)
{
    twist_plan_like out;
    const twist_plan plan = plan_twist(form, bytes.data(), range, opt, rate);
    if (plan.plain()) {
        out.bytes = reference_twist(bytes, form, range, opt, out.clips);
        return out;
    }
    out.clips = twist_part(form, plan, bytes.data() + uint64_t{range.first} * form.frame_bytes(), 0, range.frames(),
                           bytes.data() + uint64_t{range.first} * form.frame_bytes());
    out.bytes = bytes;
    return out;
}

class DocumentPrecision : public ::testing::TestWithParam<value_form> {
protected:
    static void SetUpTestSuite() { ensure_allegro(); }
};

}  // namespace

TEST_P(DocumentPrecision, TwistUndoRedoAtTheFilesOwnPrecision)
{
    const value_form form = GetParam();
    document doc;
    doc.take(made_load(form));
    ASSERT_EQ(doc.form(), form);
    ASSERT_EQ(doc.floats() != nullptr, form.prec == precision::float32);
    (void)doc.peaks();  // made before the changes, so that they must follow them
    const std::vector<uint8_t> loaded = bytes_of(doc);
    const std::vector<uint16_t> loaded_heard = heard(doc);

    twist_options opt;
    opt.n = 3;
    const frame_range first{1000, 250'000};
    uint64_t clips = 0;
    const std::vector<uint8_t> once = reference_twist(loaded, form, first, opt, clips);
    const document::twist_outcome a = doc.twist(first, opt);
    EXPECT_TRUE(a.undoable);
    EXPECT_EQ(a.clipped, clips);
    EXPECT_TRUE(form.prec == precision::float32 ? clips == 0 : clips > 0) << "the tones are loud enough to clip";
    ASSERT_EQ(bytes_of(doc), once);
    EXPECT_EQ(heard(doc), copy_of(once, form)) << "the heard copy follows the twist";
    EXPECT_TRUE(doc.unsaved());

    opt.full_turn = false;
    opt.right = false;
    const frame_range second{100'000, 300'000};
    const std::vector<uint8_t> twice = reference_twist(once, form, second, opt, clips);
    doc.twist(second, opt);
    ASSERT_EQ(bytes_of(doc), twice);

    // The peaks kept up to date equal peaks made afresh from the heard copy.
    peak_blocks fresh;
    fresh.build(doc.values(), doc.frames());
    for (uint32_t b = 0; b < fresh.block_count(); ++b)
        ASSERT_EQ(std::memcmp(&fresh.block(b), &doc.peaks().block(b), sizeof(block_peaks)), 0) << "block " << b;

    frame_range changed{};
    ASSERT_TRUE(doc.undo(changed));
    EXPECT_EQ(changed.first, second.first);
    ASSERT_EQ(bytes_of(doc), once);
    EXPECT_EQ(heard(doc), copy_of(once, form));
    ASSERT_TRUE(doc.undo(changed));
    ASSERT_EQ(bytes_of(doc), loaded);
    EXPECT_EQ(heard(doc), loaded_heard) << "undo gives back the very copy heard at the load";
    EXPECT_FALSE(doc.unsaved());
    ASSERT_TRUE(doc.redo(changed));
    ASSERT_TRUE(doc.redo(changed));
    ASSERT_EQ(bytes_of(doc), twice);
    EXPECT_FALSE(doc.redo(changed));
    doc.close();
}

// A drawn course, with and without fade edges, at every precision: the document twists with
// every option, the course too, as the straightforward twist does.
TEST_P(DocumentPrecision, DrawnCourseTwistsAsTheStraightforwardWay)
{
    const value_form form = GetParam();
    for (const int fade_ms : {0, 10}) {
        SCOPED_TRACE(fade_ms);
        document doc;
        doc.take(made_load(form));
        twist_options opt;
        opt.n = 2;
        opt.drawn = true;
        opt.fade_ms = fade_ms;
        opt.course.count = 4;
        opt.course.points[0] = {0.0, 0.0};
        opt.course.points[1] = {0.3, 270.0};
        opt.course.points[2] = {0.6, -45.0};
        opt.course.points[3] = {1.0, 90.0};
        const frame_range range{2000, 60'000};
        twist_plan_like expected = expected_with_plan(bytes_of(doc), form, range, opt, doc.rate_hz());
        const document::twist_outcome done = doc.twist(range, opt);
        EXPECT_EQ(done.clipped, expected.clips);
        EXPECT_TRUE(bytes_of(doc) == expected.bytes);
        twist_options linear = opt;
        linear.drawn = false;
        EXPECT_FALSE(expected_with_plan(bytes_of(doc), form, range, linear, doc.rate_hz()).bytes ==
                     expected_with_plan(bytes_of(doc), form, range, opt, doc.rate_hz()).bytes)
            << "the course is not the straight line";
        doc.close();
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, DocumentPrecision, ::testing::Values(form_int16, form_int24, form_int32, form_float),
                         [](const auto &named) {
                             const value_form f = named.param;
                             return f.prec == precision::float32 ? std::string("float")
                                                                 : "int" + std::to_string(f.bits);
                         });
