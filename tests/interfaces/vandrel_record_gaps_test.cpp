#include "interfaces/vandrel_record_gaps.h"

#include "fed_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

using tarvesk::itf::VandrelRecordGaps;
// Gaps built alone, their account fed first as the box feeds it.
using FedGaps = tarvesk::test::FedReader<VandrelRecordGaps>;

namespace {

// What the gaps learn, in order: a record the box reported, or what the DMX
// sender tells of its frame.
enum class What {
    Record,    // a DALI (or any other) record with this index byte
    DmxRecord, // a DMX record with this index byte
    GoesOut,   // the DMX sender's frame goes out, its index not told yet
    Given,     // it was given this index byte (goes out first, if not told so)
    Untold,    // its first report failed: its index stays unknown
    OwnPort,   // a frame for the box's own Dorvane controller, given this index byte
};

struct Seen
{
    int index; // the byte the box numbered the record with, or gave the frame
    What what = What::Record;
};

constexpr What Dmx = What::DmxRecord;
constexpr What Given = What::Given;
constexpr What OwnPort = What::OwnPort;
const Seen GoesOut {0, What::GoesOut};
const Seen Untold {0, What::Untold};

struct GapsCase
{
    const char* name;
    std::vector<Seen> seen;
    bool open; // an index below the next record may yet come
    bool lost; // records were lost below the next record
};

void PrintTo(const GapsCase& c, std::ostream* os)
{
    *os << c.name;
}

class RecordGaps : public ::testing::TestWithParam<GapsCase>
{
};

// A DMX frame keeps the line this long in the table (its records all come
// before the passes that would settle them).
constexpr std::chrono::milliseconds Busy {1};

// What the record indices show, read in the order the box reported them.
TEST_P(RecordGaps, SkippedIndicesAreLostOnlyWhenNoDmxRecordCanFillThem)
{
    const GapsCase& c = GetParam();
    FedGaps gaps;
    VandrelRecordGaps::Count last = 0; // the highest count seen
    bool goingOut = false;
    for (const Seen& seen : c.seen) {
        switch (seen.what) {
        case What::Record:
        case What::DmxRecord:
            last = std::max(last,
                gaps.see(quint8(seen.index),
                    seen.what == Dmx ? VandrelRecordGaps::Kind::Dmx : VandrelRecordGaps::Kind::Other));
            break;
        case What::GoesOut:
            gaps.dmxFrameGoesOut(Busy);
            goingOut = true;
            break;
        case What::Given:
            if (!goingOut)
                gaps.dmxFrameGoesOut(Busy);
            gaps.dmxFrameGiven(quint8(seen.index), true);
            goingOut = false;
            break;
        case What::Untold:
            gaps.dmxFrameUntold();
            goingOut = false;
            break;
        case What::OwnPort: {
            tarvesk::itf::VandrelDmxLine::Timing timing(Busy);
            timing.ownPort = true;
            gaps.dmxFrameGoesOut(timing);
            gaps.dmxFrameGiven(quint8(seen.index), true);
            goingOut = false;
            break;
        }
        }
    }
    EXPECT_EQ(gaps.openBelow(last + 1), c.open);
    EXPECT_EQ(gaps.takeLostBelow(last + 1), c.lost);
    EXPECT_FALSE(gaps.takeLostBelow(last + 1)); // said once
}

std::vector<Seen> run(int from, int count)
{
    std::vector<Seen> seen;
    for (int i = 0; i < count; ++i)
        seen.push_back({(from + i) % 256});
    return seen;
}

std::vector<Seen> operator+(std::vector<Seen> a, const std::vector<Seen>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `frames` DMX frames given one after the other from the index byte `from`
// (each takes two), with nothing reported meanwhile (DMX output while the
// monitor stalls).
std::vector<Seen> framesGiven(int from, int frames)
{
    std::vector<Seen> seen;
    for (int frame = 0; frame < frames; ++frame)
        seen.push_back({(from + 2 * frame) % 256, Given});
    return seen;
}

// The own records of `frames` DMX frames given from the index byte `from`.
std::vector<Seen> framesRecorded(int from, int frames)
{
    std::vector<Seen> seen;
    for (int frame = 0; frame < frames; ++frame)
        seen.push_back({(from + 2 * frame) % 256, Dmx});
    return seen;
}

// framesGiven, then a record numbered after them all, and the own records
// of the first `recorded` of those followed one by one.
std::vector<Seen> framesThenRecorded(int from, int frames, int recorded)
{
    std::vector<Seen> seen = framesGiven(from, frames);
    seen.push_back({(from + 2 * frames) % 256});
    const int followed = frames - VandrelRecordGaps::MaxDmxFrames;
    for (int frame = followed; frame < followed + recorded; ++frame)
        seen.push_back({(from + 2 * frame) % 256, Dmx});
    return seen;
}

INSTANTIATE_TEST_SUITE_P(Indices, RecordGaps,
    ::testing::Values(GapsCase {"in_order_across_the_wrap", run(250, 12), false, false},
        // Only a DMX frame's records come after those numbered later: with
        // none given that index, it is lost at once.
        GapsCase {"one_skipped_is_lost", {{10}, {12}}, false, true},
        GapsCase {"one_skipped_while_a_frame_goes_out_may_yet_come", {{10}, GoesOut, {12}}, true, false},
        // More than 32 records numbered later came: it will not come any more.
        GapsCase {"one_skipped_then_many", std::vector<Seen> {{10}} + run(12, 34), false, true},
        // A DMX record nobody told of, exactly 32 below the highest, is read
        // late there (as the DMX side reads it), not a wrap's worth ahead.
        GapsCase {"untold_dmx_record_32_below_the_highest_is_late", run(0, 43) + std::vector<Seen> {{10, Dmx}},
            false, false},
        // A DMX frame takes two indices; the records made while the line
        // carried it come first, then its own, then maybe its answer.
        GapsCase {"dmx_frame_recorded_late", {{10}, {11, Given}, {13}, {14}, {11, Dmx}}, false, false},
        GapsCase {"dmx_frame_and_answer_recorded_late", {{10}, {11, Given}, {13}, {11, Dmx}, {14}, {12, Dmx}},
            false, false},
        GapsCase {"dmx_frame_still_on_the_line", {{10}, {11, Given}, {13}, {14}}, true, false},
        // A long break beside busy DALI traffic: more than 32 records numbered
        // later, and still its own (read at its count, not a wrap ahead).
        GapsCase {"dmx_frame_recorded_after_many_later_ones",
            std::vector<Seen> {{10}, {11, Given}} + run(13, 40) + std::vector<Seen> {{11, Dmx}, {53}}, false,
            false},
        // The box records its frames in the order it put them on the line.
        GapsCase {"dmx_frame_lost_shown_by_a_later_frame", {{10}, {11, Given}, {13, Given}, {15}, {13, Dmx}},
            false, true},
        // The box's own Dorvane controller records its frame at once: its
        // records overtake a line frame still on the line, and are no loss.
        GapsCase {"own_port_frame_overtakes_a_line_frame", {{10}, {11, Given}, {13, OwnPort}, {13, Dmx}, {14, Dmx}},
            true, false},
        GapsCase {"own_port_frame_overtakes_a_line_frame_then_recorded",
            {{10}, {11, Given}, {13, OwnPort}, {13, Dmx}, {14, Dmx}, {11, Dmx}, {15}}, false, false},
        // Its own record still comes before its answer.
        GapsCase {"own_port_frame_lost_before_its_answer", {{10}, {11, OwnPort}, {12, Dmx}, {13}}, false, true},
        // Recorded at once, before any frame given after it.
        GapsCase {"own_port_frame_lost_before_the_next_own_port_frame", {{10}, {11, OwnPort}, {13, OwnPort}, {13, Dmx}},
            false, true},
        GapsCase {"own_port_frame_lost_before_a_line_frame_given_after_it",
            {{10}, {11, OwnPort}, {13, Given}, {13, Dmx}}, false, true},
        GapsCase {"dmx_answer_lost_is_no_loss", std::vector<Seen> {{10}, {11, Given}, {11, Dmx}} + run(13, 40),
            false, false},
        // Its own record lost, its answer the first record reported: the
        // index after the answer is no answer slot, and lost.
        GapsCase {"dmx_frame_lost_before_its_answer", {{0, Given}, {1, Dmx}, {3}}, false, true},
        GapsCase {"dmx_frame_lost_then_a_dali_record", {{10}, {11, Given}, {12, Dmx}, {14}}, false, true},
        // A frame whose first report failed, then one for the box's own
        // controller, before any record: the untold one's answer, come after
        // a record numbered after both, leaves the told frame's own index
        // open (it is no answer slot of the untold one's).
        GapsCase {"untold_frames_late_answer_keeps_the_next_told_frames_own_index_open",
            {GoesOut, Untold, {124, OwnPort}, {126}, {123, Dmx}}, true, false},
        // The monitor reported records of the frame before the sender knew its index.
        GapsCase {"dmx_frame_reported_before_it_was_told", {{10}, GoesOut, {13}, {11, Dmx}, {11, Given}, {14}},
            false, false},
        GapsCase {"dmx_answer_reported_before_it_was_told", {{10}, GoesOut, {12, Dmx}, {14}, {11, Given}},
            false, true},
        // Given before any record, with a wrap of older records unreported:
        // the first record at its index is older, the next one skipped no
        // answer slot.
        GapsCase {"first_record_at_the_index_of_a_frame_told_before_it", {{57, Given}, {57}, {59}}, false, true},
        // Given the byte of a record that came while it went out (the first
        // since the start): a wrap later, and the index skipped is no answer slot.
        GapsCase {"dmx_frame_given_the_index_of_a_record_come_meanwhile", {GoesOut, {57}, {59}, {57, Given}}, false,
            true},
        // Its first report failed: its indices are unknown, and may yet come.
        GapsCase {"untold_frame", {{10}, GoesOut, Untold, {13}}, true, false},
        // A DMX record nobody told of: a frame's own, the index after it its answer slot.
        GapsCase {"untold_dmx_record_and_its_empty_answer_slot", {{10}, {11, Dmx}, {13}}, false, false},
        // Two frames whose first reports failed, the second for the box's
        // own controller, recorded ahead of the first: the first one's
        // record comes late, and both answer slots may stay empty.
        GapsCase {"untold_frames_recorded_out_of_order_their_answer_slots_empty",
            {{10}, GoesOut, Untold, GoesOut, Untold, {13, Dmx}, {11, Dmx}, {15}}, false, false},
        // An untold line frame (11 and 12) queued while a DALI record (14) is
        // reported, the one before it (13) lost: its own record and then its
        // answer come late. The answer is no frame's own record: the index
        // after it is no answer slot, and stays missing until it is settled.
        GapsCase {"untold_frames_answer_late_leaves_the_index_after_it_missing",
            {{10}, GoesOut, Untold, {14}, {11, Dmx}, {12, Dmx}}, true, false},
        // An untold frame at the feed's start, both its records the first
        // reported: the second is its answer, no frame's own, so the index
        // after it (the echo of our frame, lost) is no answer slot.
        GapsCase {"untold_frame_at_the_start_its_answer_reserves_no_slot",
            {GoesOut, Untold, {183, Dmx}, {184, Dmx}, {186}}, true, false},
        // With two untold, the first record may be the first one's answer
        // and the second the next one's own, its answer slot empty.
        GapsCase {"two_untold_frames_at_the_start_the_second_ones_answer_slot_empty",
            {GoesOut, Untold, GoesOut, Untold, {183, Dmx}, {184, Dmx}, {186}}, false, false},
        // A run of lost records one wrap short reads as an index seen again.
        GapsCase {"run_of_250_lost", {{100}, {101}, {102}, {97}}, false, true},
        // A run a whole wrap long reads as the next index, unless a frame was
        // given it: no other record has a told frame's index.
        GapsCase {"run_of_a_wrap_lost_across_a_told_frame", {{10}, {11, Given}, {11}}, false, true},
        GapsCase {"run_of_a_wrap_lost_across_a_told_answer_slot", {{10}, {11, Given}, {11, Dmx}, {12}}, false,
            true},
        GapsCase {"long_run_lost", {{100}, {200}}, false, true},
        // More frames given than are followed one by one, the followed ones
        // recorded: an index only the others may have is never lost, so the
        // records after it need not wait for it; the newest followed frame
        // still on the line holds them.
        GapsCase {"frames_beyond_the_bound_hold_nothing_back",
            std::vector<Seen> {{10}}
                + framesThenRecorded(11, VandrelRecordGaps::MaxDmxFrames + 6, VandrelRecordGaps::MaxDmxFrames),
            false, false},
        GapsCase {"a_followed_frame_still_on_the_line_holds_back",
            std::vector<Seen> {{10}}
                + framesThenRecorded(11, VandrelRecordGaps::MaxDmxFrames + 6, VandrelRecordGaps::MaxDmxFrames - 1),
            true, false},
        // Nor has any other record the index of a frame no longer followed
        // (its own or its answer slot): a DALI record read there came a wrap
        // later, after the records of all those frames were lost, and the one
        // it skipped next (our answer) is lost, not the unknown record of such
        // a frame.
        GapsCase {"record_at_an_unfollowed_frames_answer_slot_came_a_wrap_later",
            std::vector<Seen> {{10}} + framesGiven(11, VandrelRecordGaps::MaxDmxFrames + 6)
                + std::vector<Seen> {{16}, {18}},
            false, true},
        GapsCase {"record_at_an_unfollowed_frames_own_index_came_a_wrap_later",
            std::vector<Seen> {{10}} + framesGiven(11, VandrelRecordGaps::MaxDmxFrames + 6)
                + std::vector<Seen> {{17}, {19}},
            false, true},
        // The answer of a frame no longer followed, recorded after the burst
        // that pushed it out: that frame's, keeping no answer slot after it,
        // so the index skipped next (our echo) is lost.
        GapsCase {"answer_of_an_unfollowed_frame_keeps_no_slot_after_it",
            std::vector<Seen> {{10}, {11, Given}, {11, Dmx}} + framesGiven(15, VandrelRecordGaps::MaxDmxFrames + 6)
                + std::vector<Seen> {{12, Dmx}, {14}},
            false, true},
        // A burst longer than a wrap (131 frames, our echo and answer among
        // them) gives its newest frames the bytes of its oldest, no longer
        // followed: recorded in order, each is the older frame's, and nothing
        // was lost.
        GapsCase {"burst_longer_than_a_wrap_recorded_in_order",
            std::vector<Seen> {{10}, {11, Given}, {11, Dmx}} + framesGiven(13, 10)
                + framesGiven(35, 120) + framesRecorded(13, 10) + std::vector<Seen> {{33}, {34}}
                + framesRecorded(35, 120) + std::vector<Seen> {{19}},
            false, false},
        // The same burst sent before the first record since the start (the
        // monitor held back): the first record is its oldest frame's, not the
        // newest one's with the same byte after a run of lost records.
        GapsCase {"burst_longer_than_a_wrap_before_the_first_record",
            framesGiven(0, 146) + framesRecorded(0, 146) + std::vector<Seen> {{36}}, false, false},
        // Its first frames' records lost before the first one reported
        // (which the byte cannot show): that one is the oldest frame's the
        // byte still reaches, not a newer one's.
        GapsCase {"burst_longer_than_a_wrap_before_the_first_record_its_first_frames_lost",
            framesGiven(0, 200) + framesRecorded(48, 176) + std::vector<Seen> {{144}}, false, false},
        // A burst longer than a wrap, our echo after its first three frames:
        // the next DMX records with their bytes come after the echo. As the
        // oldest frames' they would be late, as the newest frames' they
        // follow a run lost (our answer with it): the loss is taken, lest a
        // lost answer read as none.
        GapsCase {"burst_longer_than_a_wrap_late_byte_of_an_old_frame_is_a_new_ones",
            framesGiven(2, 3) + framesGiven(10, 127) + std::vector<Seen> {{8}, {2, Dmx}, {4, Dmx}, {6, Dmx}},
            false, true},
        // Frames no longer followed, recorded, then more than a wrap of other
        // records: a DMX record with the byte of one of those frames is a
        // newer frame's, the next index its answer slot, not an old frame's
        // read far back (with the index after the highest skipped, lost).
        GapsCase {"unfollowed_frames_a_wrap_back_own_no_newer_record",
            std::vector<Seen> {{10}} + framesGiven(11, VandrelRecordGaps::MaxDmxFrames + 6)
                + framesRecorded(11, VandrelRecordGaps::MaxDmxFrames + 6) + run(151, 374)
                + std::vector<Seen> {{13, Dmx}, {15}},
            false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The DMX sender's frame, given the index byte `index` at `at`, keeping the
// line up to `line`.
void tell(
    FedGaps& gaps, quint8 index, std::chrono::milliseconds line, VandrelRecordGaps::Clock::time_point at)
{
    gaps.dmxFrameGoesOut(line, at);
    gaps.dmxFrameGiven(index, true, at);
}

// Records of another kind with the index bytes from..to-1, seen at `at`.
void seeOthers(FedGaps& gaps, int from, int to, VandrelRecordGaps::Clock::time_point at)
{
    for (int record = from; record < to; ++record)
        gaps.see(quint8(record), VandrelRecordGaps::Kind::Other, at);
}

// A told frame's own record is lost once a drained pass began after its
// time on the line, which counts after the frames given before it.
TEST(RecordGapsSettle, AToldFramesTimeOnTheLineSettlesItsRecord)
{
    FedGaps gaps;
    const auto now = VandrelRecordGaps::Clock::now();
    const std::chrono::milliseconds line(180);
    const auto first = gaps.see(10, VandrelRecordGaps::Kind::Other, now);
    for (const quint8 index : {11, 13}) {
        tell(gaps, index, line, now);
    }
    gaps.see(15, VandrelRecordGaps::Kind::Other, now); // made while the frames kept the line
    gaps.see(11, VandrelRecordGaps::Kind::Dmx, now + line);
    const auto due = now + 2 * line + VandrelRecordGaps::RecordMargin;
    gaps.passCompleted(due - std::chrono::milliseconds(1));
    EXPECT_TRUE(gaps.openBelow(first + 6));
    gaps.passCompleted(due);
    EXPECT_FALSE(gaps.openBelow(first + 6));
    EXPECT_FALSE(gaps.takeLostBelow(first + 3)); // the first frame came
    EXPECT_TRUE(gaps.takeLostBelow(first + 6));  // the second did not
    // When it comes after all, it is late, not a wrap's worth of records ahead.
    EXPECT_EQ(gaps.see(13, VandrelRecordGaps::Kind::Dmx, due), first + 3);
    EXPECT_EQ(gaps.see(16, VandrelRecordGaps::Kind::Other, due), first + 6);
    EXPECT_FALSE(gaps.takeLostBelow(first + 1000));
}

// Two frames told, each allowed 180 ms on the line; the first keeps it only
// 20 ms, and its own record is read after a 200 ms stall. The box's clock
// places that record at 20 ms: the line was free of it then, and the second
// frame, whose record never comes, was due at 20 + 180 ms + the margin. A
// drained pass begun after that shows the loss, where the time we read the
// record would hold it off until 200 + 180 ms + the margin.
TEST(RecordGapsSettle, AFramesTimeOnTheLineCountsFromWhenTheBoxMadeTheRecordAhead)
{
    FedGaps gaps;
    const auto now = VandrelRecordGaps::Clock::now();
    const std::chrono::milliseconds line(180);
    gaps.passCompleted(now); // the box drained: the records to come were made after this
    const auto first = gaps.see(10, VandrelRecordGaps::Kind::Other, now);
    for (const quint8 index : {11, 13})
        tell(gaps, index, line, now);
    gaps.see(15, VandrelRecordGaps::Kind::Other, now); // made while the frames kept the line
    gaps.seeMadeAt(11, VandrelRecordGaps::Kind::Dmx, now + std::chrono::milliseconds(20),
        now + std::chrono::milliseconds(200));
    const auto due = now + std::chrono::milliseconds(20) + line + VandrelRecordGaps::RecordMargin;
    gaps.passCompleted(due - std::chrono::milliseconds(2));
    EXPECT_TRUE(gaps.openBelow(first + 6));
    gaps.passCompleted(due + std::chrono::milliseconds(2));
    EXPECT_FALSE(gaps.openBelow(first + 6));
    EXPECT_TRUE(gaps.takeLostBelow(first + 6));
}

// A told frame's own record settled lost is one loss: a later told frame's
// record does not show it lost again (which would put the frames of ours then
// owed in doubt for nothing). Settled by a drained pass once its time on the
// line was over, or by its answer come while its chain still went out.
TEST(RecordGapsSettle, AToldFrameSettledLostIsCountedOnce)
{
    for (const bool answerWhileGoingOut : {false, true}) {
        SCOPED_TRACE(answerWhileGoingOut ? "its answer came while its chain went out" : "a drained pass");
        FedGaps gaps;
        const auto now = VandrelRecordGaps::Clock::now();
        const std::chrono::milliseconds line(180);
        const auto first = gaps.see(10, VandrelRecordGaps::Kind::Other, now);
        const auto due = now + line + VandrelRecordGaps::RecordMargin;
        if (answerWhileGoingOut) {
            gaps.dmxFrameGoesOut(line, now);
            gaps.see(12, VandrelRecordGaps::Kind::Dmx, now);
            gaps.dmxFrameGiven(11, true, now);
            gaps.see(13, VandrelRecordGaps::Kind::Other, now);
        } else {
            tell(gaps, 11, line, now);
            gaps.see(13, VandrelRecordGaps::Kind::Other, now); // made while the frame kept the line
            gaps.passCompleted(due);
        }
        EXPECT_TRUE(gaps.takeLostBelow(first + 3));
        tell(gaps, 14, line, due);
        EXPECT_EQ(gaps.see(14, VandrelRecordGaps::Kind::Dmx, due + line), first + 4);
        EXPECT_FALSE(gaps.takeLostBelow(first + 1000));
    }
}

// A told frame's own record lost within a run longer than the late reach, or
// one that reads as an index seen again (a wrap less a few), is counted with
// that run: a frame recorded long after does not show it lost again (every
// frame of ours then owed would be in doubt for nothing).
TEST(RecordGapsSettle, AToldFrameLostInALongRunIsCountedWithTheRun)
{
    const struct
    {
        const char* name;
        int frame;                    // the byte the frame was given, in the run
        int after;                    // the byte of the record after the run
        VandrelRecordGaps::Count run; // indices lost after the first record
    } cases[] = {
        {"a run longer than the late reach", 11, 110, 99},
        {"a run that reads as an index seen again", 250, 9, 254},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FedGaps gaps;
        const auto now = VandrelRecordGaps::Clock::now();
        const std::chrono::milliseconds line(30);
        const auto first = gaps.see(10, VandrelRecordGaps::Kind::Other, now);
        tell(gaps, quint8(c.frame), line, now);
        EXPECT_EQ(gaps.see(quint8(c.after), VandrelRecordGaps::Kind::Other, now), first + c.run + 1);
        EXPECT_TRUE(gaps.takeLostBelow(first + c.run + 1));
        const auto later = now + std::chrono::seconds(1);
        gaps.passCompleted(later);
        tell(gaps, quint8(c.after + 1), line, later);
        EXPECT_EQ(gaps.see(quint8(c.after + 1), VandrelRecordGaps::Kind::Dmx, later + line), first + c.run + 2);
        EXPECT_FALSE(gaps.takeLostBelow(first + 1000));
    }
}

// A burst of frames sent faster than their longest time on the line, then a
// record numbered well after them all. Whether or not a lost index no frame
// may have lies among them, the newest frames may still be on the line: the
// box numbers a frame as it takes it and records it only once carried, so
// the records lost after the older frames' indices show nothing of when the
// line carried those (it may carry them still). The newest frames' records
// are waited for until their own time on the line, counted behind the
// frames ahead, is over.
TEST(RecordGapsSettle, FramesInALostRunMayStillBeOnTheLine)
{
    const struct
    {
        const char* name;
        bool lostAmongThem; // the index after the first record never came
    } cases[] = {
        {"a lost run among the older frames", true},
        {"only frames' indices skipped", false},
    };
    const std::chrono::milliseconds line(200);
    const int frames = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FedGaps gaps;
        const auto now = VandrelRecordGaps::Clock::now();
        const auto first = gaps.see(10, VandrelRecordGaps::Kind::Other, now);
        const int from = c.lostAmongThem ? 12 : 11;
        for (int frame = 0; frame < frames; ++frame)
            tell(gaps, quint8(from + 2 * frame), line, now);
        // More than the late reach above all but the newest two frames.
        const int after = from + 2 * frames + 28;
        gaps.see(quint8(after), VandrelRecordGaps::Kind::Other, now);
        EXPECT_TRUE(gaps.takeLostBelow(first + after - 10)); // what lay between
        EXPECT_TRUE(gaps.openBelow(first + after - 10));
        // Past the newest two frames' time had the run shown the older ones carried.
        gaps.passCompleted(now + 2 * line + VandrelRecordGaps::RecordMargin);
        EXPECT_TRUE(gaps.openBelow(first + after - 10));
        gaps.passCompleted(now + frames * line + VandrelRecordGaps::RecordMargin);
        EXPECT_FALSE(gaps.openBelow(first + after - 10));
    }
}

// A frame told before the first record, with more than a wrap of records
// ahead of it in the box: its index byte places it a wrap off. Once a wrap
// has passed it, its index counts as lost then (it may be another record's),
// neither waited for nor counted lost again later.
TEST(RecordGapsSettle, AToldFrameAWrapBehindIsSettledThen)
{
    FedGaps gaps;
    const auto now = VandrelRecordGaps::Clock::now();
    const auto all = std::numeric_limits<VandrelRecordGaps::Count>::max();
    tell(gaps, 16, std::chrono::milliseconds(50), now);
    for (int record = 0; record < 300; ++record)
        gaps.see(quint8(19 + record), VandrelRecordGaps::Kind::Other, now);
    EXPECT_TRUE(gaps.takeLostBelow(all));
    gaps.passCompleted(now + std::chrono::seconds(1));
    EXPECT_FALSE(gaps.openBelow(all));
    EXPECT_FALSE(gaps.takeLostBelow(all));
}

// The next frame, given byte 200 after records up to 199: its own record,
// its answer and a DALI record after them leave nothing open nor lost.
void expectTheNextFrameFollows(FedGaps& gaps, VandrelRecordGaps::Clock::time_point at)
{
    const auto all = std::numeric_limits<VandrelRecordGaps::Count>::max();
    tell(gaps, 200, std::chrono::milliseconds(30), at);
    gaps.see(200, VandrelRecordGaps::Kind::Dmx, at);
    gaps.see(201, VandrelRecordGaps::Kind::Dmx, at);
    gaps.see(202, VandrelRecordGaps::Kind::Other, at);
    EXPECT_FALSE(gaps.openBelow(all));
    EXPECT_FALSE(gaps.takeLostBelow(all));
}

// A frame told before the first record since the box was opened, its time
// on the line over at a drained pass with nothing reported: its record was
// lost, and what comes next was numbered after it. The first record, after a
// long lost run, is not read a wrap short (below the frame), which would
// place the next frame a wrap ahead of every record to come.
TEST(RecordGapsSettle, AFrameToldBeforeAnyRecordAndLostAnchorsTheCount)
{
    FedGaps gaps;
    const auto now = VandrelRecordGaps::Clock::now();
    const auto all = std::numeric_limits<VandrelRecordGaps::Count>::max();
    const std::chrono::milliseconds line(30);
    tell(gaps, 100, line, now);
    const auto later = now + std::chrono::seconds(1);
    gaps.passCompleted(later);
    seeOthers(gaps, 146, 200, later);
    EXPECT_TRUE(gaps.takeLostBelow(all));
    expectTheNextFrameFollows(gaps, later);
}

// The same when the first record comes in that pass after a run lost up to
// it: read as older than the frames, it would leave the count a wrap short
// of every frame given later.
TEST(RecordGapsSettle, AFirstRecordReadAsOlderThanFramesDueIsCountedAfterThem)
{
    FedGaps gaps;
    const auto now = VandrelRecordGaps::Clock::now();
    const auto all = std::numeric_limits<VandrelRecordGaps::Count>::max();
    const std::chrono::milliseconds line(30);
    for (const int given : {100, 157}) {
        tell(gaps, quint8(given), line, now);
    }
    const auto later = now + std::chrono::seconds(1);
    seeOthers(gaps, 160, 200, later);
    gaps.passCompleted(later);
    EXPECT_TRUE(gaps.takeLostBelow(all));
    expectTheNextFrameFollows(gaps, later);
}

// The same with a second frame still on the line at that pass: the records
// counted after the first frame now follow it too. Its record may yet come
// late, and once its time on the line is over it is lost, once: a later
// frame's record does not show it lost again (our frame on the bus then
// would be put in doubt for nothing).
TEST(RecordGapsSettle, AFrameStillOnTheLineWhenTheCountMovesPastItIsWaitedForThenLostOnce)
{
    FedGaps gaps;
    const auto now = VandrelRecordGaps::Clock::now();
    const auto all = std::numeric_limits<VandrelRecordGaps::Count>::max();
    const std::chrono::milliseconds quick(30);
    const std::chrono::milliseconds slow(200);
    tell(gaps, 100, quick, now);
    const auto second = now + std::chrono::milliseconds(900);
    tell(gaps, 157, slow, second);
    const auto later = now + std::chrono::seconds(1);
    seeOthers(gaps, 160, 200, later);
    gaps.passCompleted(later);
    EXPECT_TRUE(gaps.takeLostBelow(all)); // the first frame's record
    EXPECT_TRUE(gaps.openBelow(all));     // the second one's may yet come
    const auto due = second + slow + VandrelRecordGaps::RecordMargin;
    gaps.passCompleted(due);
    EXPECT_FALSE(gaps.openBelow(all));
    EXPECT_TRUE(gaps.takeLostBelow(all));
    tell(gaps, 200, quick, due);
    gaps.see(200, VandrelRecordGaps::Kind::Dmx, due);
    EXPECT_FALSE(gaps.takeLostBelow(all));
}

// A stream of frames sent faster than their longest time on the line: the
// wait for one that did not come counts from the last one recorded, not from
// the sum of all their times.
TEST(RecordGapsSettle, AStreamOfFramesWaitsFromTheLastOneRecorded)
{
    FedGaps gaps;
    const auto now = VandrelRecordGaps::Clock::now();
    const std::chrono::milliseconds line(200);
    const auto first = gaps.see(10, VandrelRecordGaps::Kind::Other, now);
    for (int frame = 0; frame < 20; ++frame) {
        tell(gaps, quint8(11 + 2 * frame), line, now);
    }
    gaps.see(51, VandrelRecordGaps::Kind::Other, now); // numbered after them all
    const auto recorded = now + std::chrono::milliseconds(50);
    for (int frame = 0; frame < 19; ++frame) // the last one's record is lost
        gaps.see(quint8(11 + 2 * frame), VandrelRecordGaps::Kind::Dmx, recorded);
    const auto due = recorded + line + VandrelRecordGaps::RecordMargin;
    gaps.passCompleted(due - std::chrono::milliseconds(1));
    EXPECT_TRUE(gaps.openBelow(first + 41));
    gaps.passCompleted(due);
    EXPECT_FALSE(gaps.openBelow(first + 41));
    EXPECT_TRUE(gaps.takeLostBelow(first + 41));
}

// Before the first record since the box was opened nothing shows a loss,
// nor does a poll that failed (the box keeps its records: a later poll
// brings them, before or after the first one); a restart forgets what was open.
TEST(RecordGapsSettle, TheFirstRecordAnchorsTheCount)
{
    FedGaps gaps;
    const auto first = gaps.see(200, VandrelRecordGaps::Kind::Other);
    EXPECT_FALSE(gaps.takeLostBelow(first + 1000));
    gaps.dmxFrameGoesOut(std::chrono::milliseconds(1));
    gaps.see(205, VandrelRecordGaps::Kind::Other); // the frame may be given 201
    EXPECT_TRUE(gaps.openBelow(first + 6));
    gaps.restart();
    EXPECT_FALSE(gaps.openBelow(first + 1000));
    gaps.pollFailed();
    const auto anchor = gaps.see(7, VandrelRecordGaps::Kind::Other);
    EXPECT_FALSE(gaps.openBelow(anchor + 1));
    EXPECT_FALSE(gaps.takeLostBelow(anchor + 1));
    gaps.pollFailed();
    gaps.see(8, VandrelRecordGaps::Kind::Other);
    EXPECT_FALSE(gaps.takeLostBelow(anchor + 1000));
}

// A frame that awaits an answer keeps the line for its answer window after
// its own record: the frame given after it goes on the line only then, and
// is recorded later than its own time on the line counted from that record.
// Nothing is lost when it comes in its time; it is lost once a drained pass
// began after that time.
TEST(RecordGapsSettle, AnAwaitedFramesAnswerWindowKeepsTheLine)
{
    using Timing = tarvesk::itf::VandrelDmxLine::Timing;
    const std::chrono::milliseconds line(20);
    const std::chrono::milliseconds window(100);
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "the second frame recorded" : "the second frame lost");
        FedGaps gaps;
        const auto now = VandrelRecordGaps::Clock::now();
        const auto all = std::numeric_limits<VandrelRecordGaps::Count>::max();
        const auto first = gaps.see(10, VandrelRecordGaps::Kind::Other, now);
        Timing awaited(line);
        awaited.answer = window;
        gaps.dmxFrameGoesOut(awaited, now);
        gaps.dmxFrameGiven(11, true, now);
        tell(gaps, 13, line, now);
        gaps.see(15, VandrelRecordGaps::Kind::Other, now); // made while the frames kept the line
        gaps.see(11, VandrelRecordGaps::Kind::Dmx, now + line);
        // Its answer may come up to the window later, and the next frame is
        // carried after that.
        const auto secondDue = now + line + window + line + VandrelRecordGaps::RecordMargin;
        gaps.passCompleted(now + line + line + VandrelRecordGaps::RecordMargin + std::chrono::milliseconds(5));
        EXPECT_TRUE(gaps.openBelow(first + 5));
        EXPECT_FALSE(gaps.takeLostBelow(all));
        gaps.passCompleted(secondDue - std::chrono::milliseconds(1));
        EXPECT_TRUE(gaps.openBelow(first + 5));
        if (recorded) {
            gaps.see(12, VandrelRecordGaps::Kind::Dmx, now + line + window); // its answer
            gaps.see(13, VandrelRecordGaps::Kind::Dmx, secondDue - std::chrono::milliseconds(2));
        }
        gaps.passCompleted(secondDue);
        EXPECT_FALSE(gaps.openBelow(all));
        EXPECT_EQ(gaps.takeLostBelow(all), !recorded);
    }
}

// More frames told than are followed one by one (a monitor that stalled
// while DMX output went on), a record numbered after them all reported
// first: the frames no longer followed are not lost, their records come
// late and are theirs; one that never comes is unknown, not lost.
TEST(RecordGapsSettle, FramesBeyondTheBoundAreUnknownNeverLost)
{
    const int frames = VandrelRecordGaps::MaxDmxFrames + 6;
    const std::chrono::milliseconds line(30);
    for (const bool allRecorded : {true, false}) {
        SCOPED_TRACE(allRecorded ? "every frame recorded" : "the first frame's record never comes");
        FedGaps gaps;
        const auto now = VandrelRecordGaps::Clock::now();
        const auto all = std::numeric_limits<VandrelRecordGaps::Count>::max();
        const auto first = gaps.see(10, VandrelRecordGaps::Kind::Other, now);
        for (int frame = 0; frame < frames; ++frame)
            tell(gaps, quint8(11 + 2 * frame), line, now);
        const auto after = gaps.see(quint8(11 + 2 * frames), VandrelRecordGaps::Kind::Other, now);
        EXPECT_EQ(after, first + 1 + 2 * frames);
        EXPECT_FALSE(gaps.takeLostBelow(all));
        const auto late = now + std::chrono::milliseconds(1600);
        for (int frame = allRecorded ? 0 : 1; frame < frames; ++frame) {
            EXPECT_EQ(gaps.see(quint8(11 + 2 * frame), VandrelRecordGaps::Kind::Dmx, late), first + 1 + 2 * frame);
        }
        EXPECT_FALSE(gaps.takeLostBelow(all));
        gaps.passCompleted(late + frames * line + VandrelRecordGaps::RecordMargin);
        EXPECT_FALSE(gaps.openBelow(all));
        EXPECT_FALSE(gaps.takeLostBelow(all));
        EXPECT_EQ(gaps.see(quint8(12 + 2 * frames), VandrelRecordGaps::Kind::Other, late), after + 1);
        EXPECT_FALSE(gaps.takeLostBelow(all));
    }
}

// Among the frames no longer followed, a record that is none of theirs (our
// DALI answer, between two of them) is lost when it never comes, not unknown.
TEST(RecordGapsSettle, ARecordAmongFramesBeyondTheBoundThatIsNoneOfTheirsIsLost)
{
    const int frames = VandrelRecordGaps::MaxDmxFrames + 6;
    const std::chrono::milliseconds line(30);
    FedGaps gaps;
    const auto now = VandrelRecordGaps::Clock::now();
    const auto all = std::numeric_limits<VandrelRecordGaps::Count>::max();
    gaps.see(10, VandrelRecordGaps::Kind::Other, now);
    for (int frame = 0; frame < 3; ++frame)
        tell(gaps, quint8(11 + 2 * frame), line, now);
    // 17 and 18: a DALI echo and its answer, made between the frames.
    for (int frame = 3; frame < frames; ++frame)
        tell(gaps, quint8(19 + 2 * (frame - 3)), line, now);
    gaps.see(17, VandrelRecordGaps::Kind::Other, now);
    gaps.see(quint8(19 + 2 * (frames - 3)), VandrelRecordGaps::Kind::Other, now);
    EXPECT_TRUE(gaps.takeLostBelow(all));
}

// A told frame's own record still to come is a DMX record: it holds no
// exchange's record (an echo, a DALI answer), so a waiter's verdict need not
// wait for it. An index that may be any record does hold them.
TEST(RecordGapsSettle, AToldFramesOwnRecordToComeIsNoExchangesRecord)
{
    FedGaps gaps;
    const auto now = VandrelRecordGaps::Clock::now();
    const auto first = gaps.see(10, VandrelRecordGaps::Kind::Other, now);
    tell(gaps, 11, std::chrono::milliseconds(170), now);
    gaps.see(13, VandrelRecordGaps::Kind::Other, now); // made while the frame kept the line
    EXPECT_TRUE(gaps.openBelow(first + 3));
    EXPECT_FALSE(gaps.openForOthers());
    gaps.dmxFrameGoesOut(std::chrono::milliseconds(170), now); // its index not told yet
    gaps.see(16, VandrelRecordGaps::Kind::Other, now);
    EXPECT_TRUE(gaps.openForOthers());
}

} // namespace
