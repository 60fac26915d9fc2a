#include "interfaces/vandrel_dali_judge.h"

#include <algorithm>

namespace tarvesk::itf {

using Judge = VandrelDaliJudge;

Judge::When Judge::began(const Apart& apart, Clock::duration wire, Clock::duration moment)
{
    // Its latest start is its record's latest place less its shortest time on the wire, its earliest start
    // the earliest place less the longest.
    if (apart.most - wire * (100 - WireTolerance) / 100 < moment)
        return When::Before;
    return apart.least - wire * (100 + WireTolerance) / 100 >= moment ? When::After : When::Unsure;
}

Judge::When Judge::made(const Placed& placed, Clock::time_point moment)
{
    // A record no clock placed (an account nobody feeds) is judged by the order of the box's report alone.
    if (!placed.placed())
        return When::After;
    if (placed.latest < moment)
        return When::Before;
    return placed.earliest >= moment ? When::After : When::Unsure;
}

bool Judge::echoOf(const Record& record, const QByteArray& bytes)
{
    return record.bytes == bytes
        && (record.kind == Kind::Echo || (record.kind == Kind::Byte && bytes.size() == 1));
}

Judge::Clock::duration Judge::onTheWire(int bytes)
{
    // 1200 bit/s bi-phase, Te 416.7 us: a start bit, 8 bits a byte, a stop condition of 4 Te.
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(qint64(2 + 16 * std::max(1, bytes) + 4) * 1000000000 / 2400));
}

namespace {

Judge::Clock::duration slow(Judge::Clock::duration wire)
{
    return wire * (100 + Judge::WireTolerance) / 100;
}

// One walk through the records in the box's order, our frames' cursor with it.
class Walk
{
public:
    explicit Walk(const Judge::Scene& scene)
        : _s(scene)
        , _out(scene.frames.size())
        , _taken(scene.frames.size(), 0)
        , _lossAfter(scene.frames.size(), Unknown)
        , _lostBefore(scene.frames.size(), false)
        , _held(scene.frames.size(), false)
        , _owners(scene.records.size(), Judge::Never)
        , _uncertain(scene.records.size(), false)
        , _answers(scene.records.size(), false)
    { }

    Judge::Judgement run()
    {
        Judge::Judgement judged;
        for (size_t i = 0; i < _s.records.size() && !_stopped; ++i) {
            step(i);
            // A cut where nothing is open: no exchange's answer still to come, every frame before the cursor
            // done, none after it that could have made these records.
            if (_stopped || _open != Judge::Never || record(i).kind == Kind::Echo)
                continue;
            // (A verdict held back keeps its frame, and all after it, in the scene.)
            size_t next = 0;
            while (next < _s.frames.size() && (next < _cursor || done(next, i))
                && !(_held[next] && _out[next].verdict == Verdict::Pending))
                ++next;
            if (next == _s.frames.size() || !reportable(next, i)) {
                judged.framesSettled = next;
                judged.recordsSettled = i + 1;
            }
        }
        if (!_stopped && _open != Judge::Never && windowPassedByPass()) {
            if (!frame(_open).closesExchange) {
                close(_open, Judge::Verdict::NoAnswer, Judge::Never, "nothing came in its window");
            } else if (_out[_open].verdict == Judge::Verdict::Pending) {
                // A box that closes our exchanges follows our own echo with a record: the echo was a copy,
                // and ours is still owed.
                untake(_open);
            }
        }
        judged.frames = std::move(_out);
        judged.owners = std::move(_owners);
        judged.answers = std::move(_answers);
        return judged;
    }

private:
    using Kind = Judge::Kind;
    using Verdict = Judge::Verdict;
    using When = Judge::When;

    const Judge::Frame& frame(size_t f) const { return _s.frames[f]; }
    const Judge::Record& record(size_t i) const { return _s.records[i]; }

    bool reportable(size_t f, size_t i) const
    {
        return frame(f).transfer != 0 && frame(f).transfer < record(i).from;
    }
    bool done(size_t f, size_t i) const
    {
        // Done once it took its echoes. Given up, from the first loss after it went out (its records may be
        // among those), or with no loss from the start (it may never have been on the bus; were its records
        // lost unshown, the next frame is in doubt: see _passedForLost).
        if (_taken[f] >= frame(f).copies)
            return true;
        if (!frame(f).givenUp)
            return false;
        const size_t loss = lossAfter(f);
        return loss <= i || loss == Judge::Never;
    }
    // The first loss the box showed after frame f went out.
    size_t lossAfter(size_t f) const
    {
        if (_lossAfter[f] != Unknown)
            return _lossAfter[f];
        _lossAfter[f] = Judge::Never;
        for (size_t j = 0; j < _s.records.size(); ++j) {
            if (record(j).kind == Kind::Lost && reportable(f, j)) {
                _lossAfter[f] = j;
                break;
            }
        }
        return _lossAfter[f];
    }
    bool echoOf(size_t i, const QByteArray& bytes) const { return Judge::echoOf(record(i), bytes); }

    void close(size_t f, Verdict verdict, size_t answer, const char* why)
    {
        if (_open == f)
            _open = Judge::Never;
        if (verdict != Verdict::InDoubt && _lostBefore[f]) {
            verdict = Verdict::InDoubt;
            answer = Judge::Never;
            why = "an echo of its bytes may be among records lost before the one it took";
        }
        // Its echo passed a frame of ours the box may not have taken: that one may yet follow it, this echo
        // then a copy ahead of it. The verdict waits till that frame is settled.
        if (verdict != Verdict::InDoubt && _held[f])
            return;
        if (frame(f).awaited && _out[f].verdict == Verdict::Pending)
            _out[f] = Judge::Judged {verdict, _out[f].echo, answer, why};
    }

    void step(size_t i)
    {
        if (i > 0 && record(i - 1).kind == Kind::Echo && _owners[i - 1] != Judge::Never && !_uncertain[i - 1])
            _foreignSince = false;
        else if (i > 0 && record(i - 1).kind == Kind::Echo)
            _foreignSince = true;
        else if (i > 0 && record(i - 1).kind == Kind::Lost)
            _foreignSince = true;
        for (; _cursor < _s.frames.size() && done(_cursor, i); ++_cursor) {
            if (_taken[_cursor] < frame(_cursor).copies) {
                _passedForLost.push_back(frame(_cursor).bytes);
                _selectionInDoubt = true;
            }
        }
        const Judge::Record& r = record(i);
        if (r.kind == Kind::Lost) {
            if (_open != Judge::Never)
                close(_open, Verdict::InDoubt, Judge::Never, "records lost after its echo");
            // The first echo of its bytes after its moment may be among them (it takes its own all the same).
            if (_cursor < _s.frames.size() && reportable(_cursor, i) && _taken[_cursor] == 0
                && lostAfterMoment(_cursor, i))
                _lostBefore[_cursor] = true;
            return;
        }
        // Nothing answers our one-byte frame (a backward frame on the bus): a box that closes it records a
        // time-out event after its echo. Any other record there shows that echo a copy's (and may be ours).
        if (_open != Judge::Never && frame(_open).closesExchange && frame(_open).bytes.size() == 1
            && _lastTaken == i - 1 && r.kind != Kind::TimeOut && _out[_open].verdict == Verdict::Pending)
            untake(_open);
        // Our one-byte frame's echo at its turn (a backward frame to the bus): where it may as well answer our
        // exchange on the bus, that one is in doubt.
        // (On a box that closes our exchanges, the record right after our echo is its answer.)
        const bool closing = _open != Judge::Never && frame(_open).closesExchange && _lastTaken == i - 1;
        const size_t oneByte = r.kind == Kind::Byte && !closing ? oneByteFrameAt(i) : Judge::Never;
        if (oneByte != Judge::Never) {
            if (_open != Judge::Never && frame(_open).awaited && record(i - 1).kind == Kind::Echo)
                close(_open, Verdict::InDoubt, Judge::Never, "our one-byte frame's echo may be its answer");
            else if (_open != Judge::Never)
                close(_open, Verdict::NoAnswer, Judge::Never, "our next frame followed its echo");
            _open = Judge::Never;
            if (oneByte == _cursor)
                return offer(_cursor, i);
            return passTo(i); // past frames the box may never have taken
        }
        // A record right after an echo answers that echo's frame (a one-byte frame as well: on the bus it is
        // a backward frame), inside its window: ours, or another master's.
        const bool afterOurs = _open != Judge::Never && _lastTaken == i - 1;
        if (r.kind != Kind::Echo && i > 0 && (record(i - 1).kind == Kind::Echo || afterOurs)) {
            const size_t f = _open;
            const size_t echo = f != Judge::Never ? _out[f].echo : i - 1;
            _answers[i] = r.kind == Kind::TimeOut || echo == Judge::Never || !pastWindow(echo, i);
            if (f == Judge::Never)
                return;
            if (r.kind == Kind::TimeOut)
                return close(f, Verdict::NoAnswer, i, "its time-out event");
            if (pastWindow(_out[f].echo, i))
                return close(f, Verdict::NoAnswer, Judge::Never, "the record came past its window");
            // A byte after our one-byte frame (a backward frame on the bus, which nothing answers): its byte
            // again, or another master's.
            if (frame(f).bytes.size() == 1 && r.kind == Kind::Byte)
                return close(f, Verdict::InDoubt, Judge::Never, "a byte after our one-byte frame");
            return close(f, Verdict::Reply, i, "");
        }
        const bool oursNext = _cursor < _s.frames.size() && reportable(_cursor, i) && echoOf(i, frame(_cursor).bytes);
        if (_open != Judge::Never && r.kind == Kind::Echo && r.bytes == frame(_open).bytes && _lastTaken == i - 1
            && !oursNext && !frame(_open).closesExchange && _out[_open].verdict == Verdict::Pending) {
            // Its bytes again at once: another master's copy beside ours. The gear answers the bytes; but a
            // frame that depends on the frames before it read one place with ours and another with the copy.
            _lastTaken = i;
            if (frame(_open).readsForUs)
                close(_open, Verdict::InDoubt, Judge::Never, "a copy beside it moved what it depends on");
            return;
        }
        if (_open != Judge::Never && r.kind == Kind::Echo && frame(_open).closesExchange
            && _out[_open].verdict == Verdict::Pending) {
            // A box that closes our exchanges follows each echo of ours with a record: the echo taken was a
            // copy, and ours is still to come.
            untake(_open);
        } else if (_open != Judge::Never) {
            // Whenever it began: a backward frame begun before it would have kept its master off the bus, and
            // one begun during it would have made the box report no clean frame.
            close(_open, Verdict::NoAnswer, Judge::Never, "a forward frame followed its echo");
        }
        if (_cursor >= _s.frames.size() || !reportable(_cursor, i))
            return;
        if (echoOf(i, frame(_cursor).bytes))
            return offer(_cursor, i);
        if (r.kind != Kind::Echo && r.kind != Kind::Byte)
            return; // (a byte: a later one-byte frame's echo, perhaps)
        passTo(i);
    }

    // A later frame's bytes while earlier ones are owed: theirs were lost, or this is a copy ahead of them.
    void passTo(size_t i)
    {
        for (size_t g = _cursor + 1; g < _s.frames.size() && reportable(g, i); ++g) {
            if (!echoOf(i, frame(g).bytes) || done(g, i))
                continue;
            // An answer nobody's echo took, right after the loss, lost its echo to it as well.
            const size_t beforeThis = i >= 2 && record(i - 2).kind == Kind::Lost && _owners[i - 1] == Judge::Never
                    && record(i - 1).kind != Kind::Echo && record(i - 1).kind != Kind::Lost
                ? i - 2
                : i - 1;
            for (size_t e = _cursor; e < g; ++e) {
                // Right after a loss since it went out, our later frame's echo shows where ours went: into
                // the loss (the box keeps our order).
                const bool lostJustBefore
                    = i > 0 && record(beforeThis).kind == Kind::Lost && reportable(e, beforeThis);
                if (!done(e, i) && !lostShown(e, i) && !frame(e).mayNotCome && !lostJustBefore)
                    return; // a copy ahead of our earlier frame: nobody's
            }
            for (size_t e = _cursor; e < g; ++e) {
                if (done(e, i))
                    continue;
                close(e, Verdict::InDoubt, Judge::Never, "its records were lost");
                _out[e].recordsLost = !(frame(e).mayNotCome && lossAfter(e) > i);
            }
            // Frames skipped are done for this walk: they took nothing. One the box may never have taken did
            // not go out, unless a loss since may have taken its records; a loss after this echo may hold its
            // echo, this one then a copy ahead of it.
            for (size_t e = _cursor; e < g; ++e) {
                _taken[e] = frame(e).copies;
                if (frame(e).mayNotCome && lossAfter(e) > i && lossBetween(i + 1, _s.records.size()))
                    _lostBehind = true;
                if (frame(e).mayNotCome && !frame(e).givenUp && lossAfter(e) > i)
                    _held[g] = true;
                if (frame(e).mayNotCome && lossAfter(e) > i)
                    continue;
                _passedForLost.push_back(frame(e).bytes);
                _selectionInDoubt = true;
            }
            _cursor = g;
            offer(g, i);
            if (_lostBehind && _out[g].echo == i)
                close(g, Verdict::InDoubt, Judge::Never, "an earlier frame of ours may have followed it into a loss");
            _lostBehind = false;
            return;
        }
    }

    // Our one-byte frame whose echo record i may be: at the cursor, or behind frames the box may never have
    // taken.
    size_t oneByteFrameAt(size_t i) const
    {
        for (size_t g = _cursor; g < _s.frames.size() && reportable(g, i); ++g) {
            if (frame(g).bytes == record(i).bytes)
                return g;
            if (!frame(g).mayNotCome || _taken[g] > 0)
                break;
        }
        return Judge::Never;
    }

    // Lost record i may have been made after frame f's moment: the record after the loss was not surely made
    // before it.
    bool lostAfterMoment(size_t f, size_t i) const
    {
        size_t next = i + 1;
        while (next < _s.records.size() && record(next).kind == Kind::Lost)
            ++next;
        return next == _s.records.size() || Judge::made(madeBy(next), frame(f).mayArrive) != When::Before;
    }

    // An echo of frame f's bytes at its turn.
    void offer(size_t f, size_t i)
    {
        When when = _taken[f] > 0 ? When::After : Judge::made(madeBy(i), frame(f).mayArrive);
        if (frame(f).readsForUs)
            when = When::After;
        if (when == When::Before)
            return;
        // Made after its moment is not enough for a frame that changes the gear at the selection: a copy in
        // the quiet before ours would have made that change there. Begun once ours was due, it was ours;
        // else whose it was is for the records after it to show.
        if (frame(f).holds && _taken[f] == 0)
            when = beganOnceDue(f, i) ? When::After : When::Unsure;
        // A box that closes our exchanges records a time-out event only after an echo of ours (another
        // master's frame it does not time): this one was ours.
        if (when == When::Unsure && frame(f).closesExchange && i + 1 < _s.records.size()
            && record(i + 1).kind == Kind::TimeOut)
            when = When::After;
        // A frame sent twice: the box puts its copies back to back, so its bytes again right after (a loss
        // between at most) make this its first.
        if (when == When::Unsure && frame(f).copies > 1 && _taken[f] == 0) {
            size_t j = i + 1;
            if (j < _s.records.size() && record(j).kind == Kind::Lost)
                ++j;
            if (j < _s.records.size() && echoOf(j, frame(f).bytes))
                when = When::After;
        }
        if (when == When::Unsure) {
            // Either way a later echo of its bytes surely made after the moment is right; but one made after
            // ours was due is not ours, so this one was (the box puts ours on the bus as soon as it may).
            // Where ours would have come, a later record shows it did not (its index shows no loss before it).
            // A drained pass alone never shows it: the box may have lost ours as its newest record, which no
            // index shows yet.
            // Ours then lies before that record: the last echo of its bytes up to there is ours or came
            // after it.
            size_t later = nextEchoAfter(f, i);
            // The box keeps our order: an echo of a later frame of ours between them may be that frame's own,
            // which ours came before. Passing this one over would leave that frame nothing.
            if (later != Judge::Never && laterFramesBytesBetween(f, i, later))
                later = Judge::Never;
            size_t gap = freeGap(f, i, later == Judge::Never ? _s.records.size() - 1 : later);
            if (gap == Judge::Never && later == Judge::Never && freeBeforeOther(f))
                gap = _s.records.size() - 1;
            if (gap == Judge::Never && later == Judge::Never) {
                // The box keeps our order: the echo of a later frame of ours shows ours came before it.
                const size_t next = laterFramesEcho(f, i);
                if (next != Judge::Never)
                    gap = next - 1;
            }
            if (gap == Judge::Never && later == Judge::Never && dueByPass(f, i) && !_foreignSince
                && lastEchoOf(f, i, _s.records.size() - 1) == i && couldBeOwn(f, i)) {
                // Ours was due by then, nobody else's frame came since ours before it, and no other echo of
                // its bytes since: it was ours.
                return take(f, i);
            }
            if (gap == Judge::Never && later == Judge::Never && dueByPass(f, i)) {
                // Ours was due by a drained pass and no record shows where: the box may have lost it as its
                // newest record. Asked again rather than kept waiting.
                close(f, Verdict::InDoubt, Judge::Never, "its echo may be a copy from before its request");
                _taken[f] = frame(f).copies;
                _owners[i] = f; // ours or a copy: taken, in doubt
                _uncertain[i] = true;
                return;
            }
            if (gap == Judge::Never && later == Judge::Never && lossBetween(i + 1, _s.records.size())) {
                // Records lost after it may have held ours: whose it was is past showing.
                close(f, Verdict::InDoubt, Judge::Never, "its echo may be a copy, and records were lost after it");
                _taken[f] = frame(f).copies;
                _owners[i] = f;
                return;
            }
            if (gap == Judge::Never) {
                _out[f].echoWaits = true;
                _stopped = later == Judge::Never; // whose it was waits on the records to come
                return; // else the later one is taken in its turn
            }
            if (lastEchoOf(f, i, gap) != i)
                return; // taken in its turn
            if (lossBetween(i, gap + 1)) {
                close(f, Verdict::InDoubt, Judge::Never, "its echo may have been lost");
                _taken[f] = frame(f).copies;
                return;
            }
        }
        take(f, i);
    }

    void untake(size_t f)
    {
        _open = Judge::Never;
        --_taken[f];
        _owners[_out[f].echo] = Judge::Never;
        _out[f].echo = Judge::Never;
        _cursor = std::min(_cursor, f);
    }

    void take(size_t f, size_t i)
    {
        _owners[i] = f;
        // A loss right beside it may have taken the echo of its other copy (the box puts them back to back).
        const bool lostBeside = (i > 0 && record(i - 1).kind == Kind::Lost && reportable(f, i - 1))
            || (i + 1 < _s.records.size() && record(i + 1).kind == Kind::Lost);
        if (++_taken[f] < frame(f).copies && !lostBeside)
            return;
        _taken[f] = frame(f).copies;
        _out[f].echo = i;
        _lastTaken = i;
        _open = f; // its answer is its (close judges only awaited frames)
        // An earlier frame of ours passed over for records the box lost may yet put its echo after this one
        // (where its bytes are these, this echo is as right for this frame as one after it).
        // A read that depends on the frames before it, after one of ours that took no echo (a selection of
        // ours, perhaps, that never reached the gear), may read another place.
        if (frame(f).awaited && frame(f).readsForUs && _selectionInDoubt)
            close(f, Verdict::InDoubt, Judge::Never, "a frame of ours before it may not have reached the gear");
        if (frame(f).awaited && !_passedForLost.empty()) {
            if (std::any_of(_passedForLost.begin(), _passedForLost.end(),
                    [&](const QByteArray& bytes) { return bytes != frame(f).bytes; }))
                close(f, Verdict::InDoubt, Judge::Never, "an earlier frame's echo, given up for lost, may follow it");
            _passedForLost.clear();
        }
    }

    // Record i, an echo of frame f's bytes, began once the box would have put ours on the bus: its request
    // in and the bus quiet for the settling time since the record before (the box puts ours there as soon as
    // it may, and no other frame begins on a bus ours took). With no record before it in the scene, those
    // let go were made before its request (else they were not settled): the quiet counts from the request.
    bool beganOnceDue(size_t f, size_t i) const
    {
        const Judge::Placed& b = record(i).placed;
        if (!b.placed())
            return true; // judged by the order of the box's report alone
        const Judge::Clock::duration wire = Judge::onTheWire(record(i).bytes.size());
        if (i == 0)
            return b.earliest - slow(wire) >= frame(f).wentOut + quietAfter(f, i) + Judge::BoxReacts;
        const Judge::Placed& a = record(i - 1).placed;
        if (record(i - 1).kind == Kind::Lost || !a.placed())
            return false;
        return b.earliest - slow(wire) >= frame(f).wentOut + Judge::BoxReacts
            && Judge::began(_s.apart(a, b), wire, quietAfter(f, i - 1) + Judge::BoxReacts) == When::After;
    }

    // Record i may be frame f's own echo: it may have begun once the request came (ours goes out after it).
    bool couldBeOwn(size_t f, size_t i) const
    {
        const Judge::Placed placed = madeBy(i);
        if (!placed.placed())
            return true;
        const Judge::Clock::duration wire = Judge::onTheWire(frame(f).bytes.size());
        return placed.latest - wire * (100 - Judge::WireTolerance) / 100 >= frame(f).mayArrive;
    }

    // Where record i lies, bounded too by the records after it (the box made them later).
    Judge::Placed madeBy(size_t i) const
    {
        Judge::Placed placed = record(i).placed;
        if (!placed.placed())
            return placed;
        for (size_t j = i + 1; j < _s.records.size() && j <= i + 8; ++j) {
            if (record(j).placed.placed())
                placed.latest = std::min(placed.latest, record(j).placed.latest);
        }
        placed.earliest = std::min(placed.earliest, placed.latest);
        return placed;
    }

    size_t nextEchoAfter(size_t f, size_t i) const
    {
        for (size_t j = i + 1; j < _s.records.size(); ++j) {
            if (echoOf(j, frame(f).bytes) && Judge::made(record(j).placed, frame(f).mayArrive) == When::After)
                return j;
        }
        return Judge::Never;
    }

    // An echo of the bytes of a later frame of ours (not f's bytes) between records `i` and `to`, which that
    // frame could have made.
    bool laterFramesBytesBetween(size_t f, size_t i, size_t to) const
    {
        for (size_t j = i + 1; j < to; ++j) {
            for (size_t g = f + 1; g < _s.frames.size() && reportable(g, j); ++g) {
                if (frame(g).bytes != frame(f).bytes && echoOf(j, frame(g).bytes))
                    return true;
            }
        }
        return false;
    }

    bool lossBetween(size_t from, size_t to) const
    {
        for (size_t j = from; j < to && j < _s.records.size(); ++j) {
            if (record(j).kind == Kind::Lost)
                return true;
        }
        return false;
    }

    // The quiet the box keeps before ours after record `j`.
    Judge::Clock::duration quietAfter(size_t f, size_t j) const
    {
        const Judge::Clock::duration settling
            = frame(f).settling > Judge::Clock::duration::zero() ? frame(f).settling : Judge::LongestSettling;
        return settling + (record(j).kind == Kind::Echo ? Judge::AnswerKeepsTheBus : std::chrono::milliseconds(0));
    }
    Judge::Clock::duration ours(size_t f) const
    {
        return Judge::BoxReacts + slow(Judge::onTheWire(frame(f).bytes.size())) * frame(f).copies;
    }

    // The last echo of frame f's bytes from `from` to `to`.
    size_t lastEchoOf(size_t f, size_t from, size_t to) const
    {
        size_t last = from;
        for (size_t j = from + 1; j <= to; ++j) {
            if (echoOf(j, frame(f).bytes))
                last = j;
        }
        return last;
    }

    // The first gap between records `i` and `later` where the bus was free long enough for frame f's own
    // echo after its request came (the quiet before it and its time on the wire, surely after it went out):
    // the record before it, or Never. Ours, had it come, lies before that gap.
    size_t freeGap(size_t f, size_t i, size_t later) const
    {
        for (size_t j = i; j < later; ++j) {
            const Judge::Placed& a = record(j).placed;
            const Judge::Placed& b = record(j + 1).placed;
            if (record(j).kind == Kind::Lost || record(j + 1).kind == Kind::Lost || !a.placed() || !b.placed())
                continue;
            const Judge::Clock::duration wire = Judge::onTheWire(record(j + 1).bytes.size());
            const Judge::Clock::duration room = quietAfter(f, j) + ours(f);
            if (Judge::began(_s.apart(a, b), wire, room) == When::After
                && b.earliest - slow(wire) >= frame(f).wentOut + room)
                return j;
        }
        return Judge::Never;
    }

    // The first record after `i` that is surely the echo of the frame after f (other bytes, made after its
    // moment), or Never.
    size_t laterFramesEcho(size_t f, size_t i) const
    {
        const size_t g = f + 1;
        if (g >= _s.frames.size() || frame(g).bytes == frame(f).bytes)
            return Judge::Never;
        for (size_t j = i + 1; j < _s.records.size(); ++j) {
            if (reportable(g, j) && echoOf(j, frame(g).bytes)
                && Judge::made(record(j).placed, frame(g).mayArrive) == When::After)
                return j;
        }
        return Judge::Never;
    }

    // The box reported a record of another bus after the last of ours, made once the bus was free for frame
    // f's own echo after the last record: ours, had it not come yet, would have been reported before it.
    bool freeBeforeOther(size_t f) const
    {
        const Judge::Placed& other = _s.otherAfter;
        const size_t last = _s.records.size() - 1;
        if (!other.placed() || _s.indicesOpen || record(last).kind == Kind::Lost || !record(last).placed.placed())
            return false;
        const Judge::Clock::time_point from
            = std::max(frame(f).wentOut, record(last).placed.latest + quietAfter(f, last));
        return other.earliest > from + ours(f);
    }

    // A drained pass began once frame f's own echo would have been made, the bus free for it after the last
    // record the pass brought: it would have come.
    bool dueByPass(size_t f, size_t i) const
    {
        if (_s.indicesOpen || _s.recordsByPass < i + 1)
            return false;
        const size_t last = _s.recordsByPass - 1;
        if (!record(last).placed.placed())
            return false;
        const Judge::Clock::time_point from
            = std::max(frame(f).wentOut, record(last).placed.latest + quietAfter(f, last));
        return _s.drainedPassBegan > from + ours(f);
    }

    // Frame e's records were lost: a loss after it went out, before record `i`, no echo of its bytes since
    // that loss up to what the last drained pass brought, and that pass began once its echo was due.
    bool lostShown(size_t e, size_t i) const
    {
        size_t loss = Judge::Never;
        for (size_t j = 0; j < i; ++j) {
            if (record(j).kind == Kind::Lost && reportable(e, j))
                loss = j;
        }
        if (loss == Judge::Never)
            return false;
        for (size_t j = loss + 1; j < _s.records.size(); ++j) {
            if (echoOf(j, frame(e).bytes))
                return false;
        }
        return !_s.indicesOpen && _s.recordsByPass >= _s.records.size()
            && _s.drainedPassBegan > frame(e).wentOut + frame(e).settling + ours(e) + std::chrono::seconds(3);
    }

    // The record after our echo began past the answer window, on the box's clock.
    bool pastWindow(size_t echo, size_t i) const
    {
        if (i == echo + 1 && record(i).fieldRanOver)
            return true;
        const Judge::Placed& e = record(echo).placed;
        const Judge::Placed& r = record(i).placed;
        if (!e.placed() || !r.placed())
            return false;
        return Judge::began(_s.apart(e, r), Judge::onTheWire(1), Judge::AnswerBeginsBy) == When::After;
    }


    // Nothing came after the open exchange's echo, and a drained pass began once its answer would have been
    // made: nobody answered (a box that closes exchanges would have reported that).
    bool windowPassedByPass() const
    {
        const size_t echo = _out[_open].echo;
        if (_s.indicesOpen || _s.recordsByPass < _s.records.size()
            || !record(echo).placed.placed())
            return false;
        return _s.drainedPassBegan
            > record(echo).placed.latest + Judge::AnswerBeginsBy + slow(Judge::onTheWire(1)) + Judge::BoxReacts;
    }

public:
    bool busFree(size_t f) const
    {
        size_t first = 0;
        while (first < _s.records.size() && !reportable(f, first))
            ++first;
        if (first < _s.records.size() && freeGap(f, first, _s.records.size() - 1) != Judge::Never)
            return true;
        if (_s.indicesOpen || _s.recordsByPass < _s.records.size())
            return false;
        // Quiet from the last record (or from its request) up to a drained pass.
        Judge::Clock::time_point from = frame(f).wentOut + (frame(f).settling > Judge::Clock::duration::zero()
                ? frame(f).settling : Judge::LongestSettling);
        if (first < _s.records.size()) {
            const size_t last = _s.records.size() - 1;
            if (!record(last).placed.placed())
                return true; // no clock shows the bus kept busy
            from = std::max(from, record(last).placed.latest + quietAfter(f, last));
        }
        return _s.drainedPassBegan > from + ours(f);
    }

private:
    const Judge::Scene& _s;
    std::vector<Judge::Judged> _out;
    std::vector<int> _taken;
    static constexpr size_t Unknown = Judge::Never - 1;
    mutable std::vector<size_t> _lossAfter; // per frame, found once
    std::vector<bool> _lostBefore; // per frame: records lost while it owed its first echo, perhaps after its moment
    std::vector<bool> _held; // per frame: its echo passed a frame of ours the box may not have taken
    size_t _cursor = 0;
    // The bytes of the frames the cursor passed that took no echo (given up, their records perhaps lost):
    // till an awaited frame has taken one, the order of echoes is not sure.
    std::vector<QByteArray> _passedForLost;
    bool _selectionInDoubt = false; // the cursor passed such a frame in this scene
    bool _lostBehind = false; // passing a frame that may have gone out after this echo, into a loss
    bool _foreignSince = _s.foreignBefore; // another master's frame (or a loss) since our last echo
    std::vector<size_t> _owners;
    std::vector<bool> _uncertain; // taken in doubt: ours or a copy
    std::vector<bool> _answers;   // see Judgement::answers
    size_t _open = Judge::Never;      // our frame whose echo came last, its answer still to come
    size_t _lastTaken = Judge::Never; // the record taken last as an echo of ours
    bool _stopped = false;
};

} // namespace

Judge::Judgement Judge::judge(const Scene& scene)
{
    return Walk(scene).run();
}

bool Judge::busWasFree(const Scene& scene, size_t f)
{
    return Walk(scene).busFree(f);
}

} // namespace tarvesk::itf
