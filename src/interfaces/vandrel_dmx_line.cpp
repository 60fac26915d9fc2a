/*
 * Keeps a timeline of upper bounds for the DMX frames given to the box. give() stacks each frame
 * behind the time the line is free, wholeAt() moves a frame later when its data arrived late, and
 * recorded() pulls bounds earlier once a record shows progress. Frames stay in the order given,
 * which recorded() relies on to tell earlier from later, until the bound or passCompleted()
 * removes them.
 */
#include "interfaces/vandrel_dmx_line.h"

#include <algorithm>

namespace tarvesk::itf {

VandrelDmxLine::Due VandrelDmxLine::give(Count own, const Timing& timing, Clock::time_point now, Unfollowed* unfollowed)
{
    Frame frame;
    frame.own = own;
    frame.timing = timing;
    frame.held = now;
    // With the line free, a 20 ms frame given at 0 is over at 20 and recorded by 45. One given at
    // 5 with a 3 ms answer window starts at 20, is over at 40 and recorded by 68.
    frame.due.onLine = std::max(now, _lineFreeAt);
    frame.due.lineOver = frame.due.onLine + timing.line;
    frame.due.recorded = frame.due.lineOver + timing.answer + RecordMargin;
    // The controller's own frames leave the line to the others.
    if (!timing.ownPort)
        _lineFreeAt = frame.due.lineOver + timing.answer;
    _frames.push_back(frame);
    if (int(_frames.size()) > MaxFrames) {
        if (unfollowed)
            *unfollowed = {_frames.front().own, _frames.front().due};
        _frames.pop_front();
    }
    return frame.due;
}

void VandrelDmxLine::wholeAt(Count own, Clock::time_point now)
{
    const auto frame = std::find_if(
        _frames.begin(), _frames.end(), [own](const Frame& f) { return own >= 0 && f.own == own; });
    // Once a record came, the line has carried the frame, so a late report must not move it.
    if (frame == _frames.end() || frame->recordCame)
        return;
    // Raised even if the frame is due later anyway, because recorded() may pull it forward, but
    // not to before this time.
    frame->held = std::max(frame->held, now);
    if (frame->due.onLine >= now)
        return;
    frame->due.onLine = now;
    frame->due.lineOver = std::max(frame->due.lineOver, now + frame->timing.line);
    frame->due.recorded
        = std::max(frame->due.recorded, frame->due.lineOver + frame->timing.answer + RecordMargin);
    if (!frame->timing.ownPort)
        _lineFreeAt = std::max(_lineFreeAt, frame->due.lineOver + frame->timing.answer);
}

std::optional<VandrelDmxLine::Due> VandrelDmxLine::dueOf(Count own) const
{
    const auto frame = std::find_if(
        _frames.begin(), _frames.end(), [own](const Frame& f) { return own >= 0 && f.own == own; });
    if (frame == _frames.end())
        return std::nullopt;
    return frame->due;
}

void VandrelDmxLine::recorded(Count own, bool answer, Clock::time_point now)
{
    const auto frame = std::find_if(
        _frames.begin(), _frames.end(), [own](const Frame& f) { return own >= 0 && f.own == own; });
    if (frame == _frames.end())
        return;
    frame->recordCame = true;
    frame->answerCame = frame->answerCame || answer;
    if (frame->timing.ownPort)
        return; // the line goes its own way
    // The box had carried it by now; an awaited answer may still keep the
    // line for the answer window after its own record.
    const bool answerToCome = !frame->answerCame && frame->timing.answer.count() > 0;
    // For a 5 ms window, the frame's own record at 100 frees the line at 105; its answer at 103
    // frees it at 103.
    Clock::time_point free = now + (answerToCome ? frame->timing.answer : std::chrono::microseconds(0));
    frame->due.onLine = std::min(frame->due.onLine, now);
    frame->due.lineOver = std::min(frame->due.lineOver, now);
    frame->due.recorded = std::min(frame->due.recorded, free + RecordMargin);
    for (auto later = frame + 1; later != _frames.end(); ++later) {
        if (later->timing.ownPort)
            continue;
        if (later->recordCame) {
            // Already carried: it kept the line until then, and its answer window after.
            free = std::max(free, later->due.lineOver + (later->answerCame ? std::chrono::microseconds(0)
                                                                             : later->timing.answer));
            continue;
        }
        // Bounds only tighten here. With the line free at 100, a 20 ms frame due at 120 but held
        // since 110 moves to 110 and is over at 130.
        later->due.onLine = std::min(later->due.onLine, std::max(free, later->held));
        later->due.lineOver = std::min(later->due.lineOver, later->due.onLine + later->timing.line);
        later->due.recorded
            = std::min(later->due.recorded, later->due.lineOver + later->timing.answer + RecordMargin);
        free = later->due.lineOver + later->timing.answer;
    }
    // A later frame already carried may leave `free` in the past, hence the floor at `now`.
    _lineFreeAt = std::min(_lineFreeAt, std::max(free, now));
    // Frames given before it on the line were carried before it.
    for (auto earlier = _frames.begin(); earlier != frame; ++earlier) {
        // Their `recorded` bound and flags stay, since their own records may still be on the way;
        // queuedAt() goes on counting them.
        if (!earlier->timing.ownPort) {
            earlier->due.onLine = std::min(earlier->due.onLine, now);
            earlier->due.lineOver = std::min(earlier->due.lineOver, now);
        }
    }
}

int VandrelDmxLine::queuedAt(Clock::time_point now, Clock::time_point& firstOff) const
{
    int queued = 0;
    // Stays at the maximum when nothing is queued, so it means something only with a count above
    // 0.
    firstOff = Clock::time_point::max();
    for (const Frame& frame : _frames) {
        if (frame.timing.ownPort || frame.recordCame || frame.due.recorded <= now)
            continue;
        ++queued;
        firstOff = std::min(firstOff, frame.due.recorded);
    }
    return queued;
}

void VandrelDmxLine::passCompleted(Clock::time_point began)
{
    // Measured from the start of the pass: for one begun at 100, a frame due by 101 stays, however
    // late the pass ended.
    _frames.erase(std::remove_if(_frames.begin(), _frames.end(),
                      [began](const Frame& f) { return f.due.recorded <= began; }),
        _frames.end());
}

} // namespace tarvesk::itf
