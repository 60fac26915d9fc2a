#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvesk::test::busorder {

// A small model of a Vandrel box, its DALI bus and its record stream, driving
// the real VandrelDaliLedger and VandrelRecordIndex as the data monitor and
// the DALI and DMX senders do, in any bus order the input bytes describe:
//
// - our frames, each with its USB transfer number (sending, goesOut, refused,
//   release on the ledger; floor, given, beginAwait, awaitAnswer on the index),
//   from up to three request threads and one DMX sender; requests the box
//   refuses, requests whose write fails before the going-out hook ran, and
//   requests whose transfer fails after it (the box took them or not; unsure
//   on the ledger); a client that asks the same query again and again;
// - the box puts our frames on the bus in the order they went out, each as
//   soon as the bus is free and has been quiet for the settling time since
//   another master's last frame or answer, and records each copy's echo, then
//   the gear's backward frame, a frame error or (on a box with time-out
//   events, for an awaited frame) a time-out event; every record takes the
//   next index of the box's one-byte counter, shared with DMX;
// - every record the box makes is stamped as a box stamps it: made when what
//   it records ended (an echo at the end of its forward frame, an answer at
//   the end of the backward frame), on the model's clock, and the model's time
//   has come to it before anyone reads it; made in the order the box reports
//   them, and after the start of every drained pass that did not bring it;
//   its time field counts the box's 0.104 ms ticks since the record before
//   (lost ones too: their time goes into the next record's field), saturated
//   at 0xFFFF. Another master's frames take the bus as our frames do (at the
//   same instant as ours would, another master wins it); DMX records are made
//   once the line carried the frame, or when the model makes them, if sooner;
// - another master's frames anywhere between ours: frames of its own, memory
//   traffic (DTR0, DTR1, READ and WRITE MEMORY LOCATION, STORE ACTUAL LEVEL IN
//   DTR0), and identical copies of our frames (of the next one, of one still
//   queued, of the one just on the bus, of one a thread is about to send);
// - lost single records and lost runs of any length, and losses aimed at one
//   frame (our echo, answer or both; a DMX frame's own record or answer);
//   DMX frames recorded only once the line carried them (break time and
//   slots), queued behind the line time and answer windows of the frames
//   ahead, after DALI records numbered later; the box's own (Dorvane) port's
//   frames, recorded at once, ahead of the DMX line; DMX output beside an
//   awaited DMX exchange, and bursts of more than 64 DMX frames while the
//   monitor stalls; runs of DMX output told the longest break but carried
//   sooner, then an awaited frame nobody answers (its own record or time-out
//   event now and then lost); a gear that misses a frame of ours; monitor passes that drain the
//   box (soon after the latest frames, or well after), are cut short, fail,
//   come late (a pass that began before the latest frames went out) or after
//   a stall of seconds; bursts of another master past the ledger's hold cap;
//   a box opened anew with old records still in it, primed by the real data
//   monitor (more records than one pass takes, polls that fail meanwhile);
//   one-byte frames; boxes with and without time-out events;
// - two DALI gear with memory banks and a memory pointer (DTR0, DTR1; READ
//   MEMORY LOCATION moves the pointer on), so that every byte a memory read
//   accepts can be checked against the location our own selection pointed to.
//
// Every record carries, out of band, which frame made it (its creation time
// field, which the classes under test copy but never read), so the oracle
// judges each exchange against the truth:
//   (a) a DALI exchange's verdict (a value, a frame error, "no answer") is
//       the gear's answer to an echo of exactly its bytes (ours or another
//       master's: either is right) that (1) ended after the moment its
//       request could reach the box (its going-out hook; the gear reads a
//       frame as it ends), and (2) ended no sooner than every earlier frame
//       of ours on that bus had gone out: the echo of its last copy, or an
//       identical echo ended after that frame's own moment (the one the
//       service may take for it), lost by the box or not. Two calls of ours
//       of the same query may so share one echo made after both moments.
//       The service may pass over echoes it cannot place, so a later echo
//       than the first after the moment is allowed, never one that ended
//       before it. The answer counts only if it is the first backward frame
//       after that echo and ended inside the answer window (22 ms) after it,
//       on the box's clock (the model's; its record's time); "no answer"
//       only where such an echo, reported, had its window pass with no
//       backward frame the box kept (one it lost is (c)'s to judge). Doubt
//       or a clear error is always allowed here ((e) and (f) judge
//       liveness). Judged in Model::judgeReply on the bus log the box made;
//       where it fails:
//         (i) an echo ended before the moment taken: "took the answer of an
//             echo that ended ... before its request could reach the box"
//             (or "no answer" after such an echo);
//        (ii) clause (2) forgotten: "... of an echo that ended before our
//             earlier frame went out";
//       (iii) an answer outside the window: "took a backward frame that
//             ended ... ms after the echo, outside the answer window".
//       Each has rows in the property test's regression seeds (i: 4132485,
//       1290; ii: 402, 12241; iii: 4018, 600), and the seeded run makes all
//       three.
//   (b) an accepted memory byte is the byte at the location our own selection
//       pointed to;
//   (c) a verdict of "no answer" never stands where the box reported an answer
//       (or frame error) of our frame, unless the echo it stood on was an
//       earlier copy after our moment that nobody answered (see (a));
//   (d) where ownership cannot be proven from what the box reported, the
//       result is in doubt or a clear error, never a value (here: a device
//       type's query whose ENABLE DEVICE TYPE another master's frame used up;
//       under (a), a copy of our frame that the times the box stamped cannot
//       place after our moment);
//   (e) liveness: once a disturbance has ended (a record lost, another
//       master's frame, a failed poll or transfer, a refused request, a box
//       opened anew) and a round of drained passes followed, an exchange begun
//       after it, with no disturbance until it ends, ends on a result (a value,
//       "no answer", a frame error) by its second asking (or attempt), never
//       on a clear error nor a wait the backstop ends;
//   (f) in a scenario where nothing disturbed the bus so far, no exchange is
//       in doubt or disturbed;
//   (g) an awaited DMX exchange's verdict comes within a second (model time)
//       of the drained pass that brought the records settling it: its answer
//       or time-out event; where nobody answered on a box without time-out
//       events, its own record (and, as the sender counts them, a window's
//       worth of drained passes after its answer window); where the box lost
//       its own record and nothing else shows the verdict, the line account
//       its senders told (each line frame's longest time on the line and
//       answer window, the box's own port apart, pulled back by the own
//       records reported), with the bounded wait beyond it on a box that
//       reports time-out events or where the answer was lost. "Settled" is
//       read from what the model's box did, never from the service's
//       estimates. Not judged where the records do not settle it: frames the
//       index cannot place (a long lost run, a wrap of indices before the
//       pass that hands the answer on) and, but for its answer or time-out
//       event, other records lost, polls failed, a box opened anew or an
//       untold frame (its index not known) while it was awaited. A DALI
//       exchange's likewise, where nothing disturbed the bus so far in the
//       scenario: within a second of its own answer, frame error or time-out
//       event, or of its echo where nobody answered on a box without
//       time-out events (with a window's worth of drained passes after it
//       while no DMX frame's records are still to come), once the DMX frames
//       numbered below that record were recorded; not for two identical
//       frames of ours next to each other (the second echo may be another
//       master's copy until what follows shows otherwise).
//   (t) the box's account places every record it is handed where the box
//       made it (from the time fields and the passes the model feeds it).
// What may be missed (a DMX answer not received although the box reported
// it) is allowed only where the README says so, and is counted; a missed
// answer taken by another exchange is a violation of (a) all the same.
//
// The service's own waits run as the senders run them, on the model's clock
// (it stands in for proto::BusClock while a scenario runs): the DALI sender's
// wait for room and for an identical frame still owed (with the service's
// guard and backstop; while it waits, only the box and the monitor move on,
// as the sender holds the interface lock), and the DALI and DMX answer waits
// (VandrelAnswerWait). Time moves on only as the model says: drained passes
// begin at the times it stamps them (soon after the latest frames, well
// after, after a stall of seconds, also one that began during a burst of DMX
// output with an exchange queued behind it), DMX output at 40 frames a second
// (and Dorvane frames right before an awaited DMX frame), and a
// wait that would block lets the bus order go on. (e) judges -9 as any other
// clear error, and a monitor stall is no disturbance (a late monitor delays
// a verdict, it makes none); (c) also judges a DMX "no answer" and a -6
// against what the box recorded.

// Which bus orders the generator makes and which clauses the oracle judges.
// Each switch that is off by default names bus orders that what the box
// reports cannot settle (README says which): the generator keeps away from
// them; the fuzz target can make them all the same (QM_BUS_ORDER=all).
struct Features
{
    // Another master's frame between our ENABLE DEVICE TYPE and the device
    // type's own query: the gear applies the enable to that frame and ignores
    // our query, which must then be in doubt, not "no answer".
    bool foreignBetweenEnableAndQuery = true;
    // Another master starts a frame only once the bus was quiet for 22 Te
    // after our traffic (DALI's settling time between senders), as the
    // ledger counts on. Off, it may start right after: the bus orders the
    // regression seeds were found in.
    bool otherMastersKeepQuiet = true;
    // Judges a verdict of "no answer" where our echo came, the box lost our
    // answer record and a record it made after it was reported before the
    // verdict (its index shows the loss; a box without time-out events has
    // nothing else to report) as a violation of (c). Needs daliRecordsLost.
    bool lostAnswerIsNoAnswer = true;
    // Another master's frame that the gear answers, identical to one of ours
    // that went out (or is about to) and is not yet on the bus: its echo and
    // answer come first. Begun at or after our moment it is as right as ours
    // (a); begun before it, never.
    bool answeredCopyAhead = true;
    // Such a copy of our level query: another master asks it right after a
    // frame of its own, while ours waits in the box for the settling time
    // after that frame, and a pass reports its records before ours is on the
    // bus; the client asks again at once. The copy began after our moment:
    // the first asking may take it; the next asking's moment comes after the
    // first asking's frame went out, so never the copy's.
    bool copyOfAskedQueryAhead = true;
    // On a box that follows each of our echoes with a record: another master's
    // identical copy of a queued frame of ours, then another frame of its own,
    // then ours. Decidable: on such a box our echo is followed by its record,
    // so the copy's echo is not taken for ours (nor, with two identical
    // one-byte frames of ours, the first one's time-out event for the second's).
    bool frameAfterCopyOnClosingBox = true;
    // Another master's one-byte frame right after one of ours (or a copy of
    // one) that nothing followed yet: on the bus it is a backward frame, as
    // the gear's answer is. Inside the answer window after an echo the
    // exchange may take, it is that echo's answer; after our awaited frame
    // nobody answered it comes only once that window is over (the box keeps
    // the bus for it), and is never our answer.
    bool foreignOneByteAfterOurFrame = true;
    // Lost DALI records while our DALI frames are about, which the ledger
    // sees as skipped indices: our lost echo with its answer kept, or the
    // whole of our frame lost and the next identical frame's records,
    // another master's lost echo with its answer kept, another master's
    // lost memory frame. Not made:
    // what the index cannot show (the box's own loss before the first record
    // it kept since it was opened; a run a whole number of wraps long). Off,
    // DALI records are lost only in scenarios without DALI frames of ours
    // (where they still move the index the DMX sender counts on).
    bool daliRecordsLost = true;
    // A box opened anew while the ledger still owes frames whose records the
    // first pass drains into the packet log: the ledger must forget them (else
    // the next identical frame's records are taken for them), and count what
    // was drained as memory traffic it did not see.
    bool owedAcrossReopen = true;
    // Lost records (single and runs up to 32) at all; longer runs (33 to 332
    // indices): those shorter than 224 are to be counted past, right after
    // the feed's first DMX frame too; a longer one may
    // make the exchange under way miss its answer, which the oracle allows.
    // (A failed poll takes none: the box keeps its records.)
    bool lostRecords = true;
    bool longLostRuns = true;
    // Losses aimed at one frame: our echo, our answer or both (on the bus
    // next to DMX frames, whose records then show the gap), a DMX frame's own
    // record or its answer.
    bool aimedLosses = true;
    // The DMX sender beside the DALI traffic.
    bool dmx = true;
    // A second DMX sender (DMX output) beside an awaited DMX exchange, bursts
    // of more DMX frames than the index follows while the monitor is stalled,
    // and frames of the box's own (Dorvane) port, which it records at once,
    // ahead of the DMX frames still on the line.
    bool dmxOutput = true;
    bool dmxBursts = true;
    bool ownPortFrames = true;
    // DMX frames queued behind the line time and answer windows of the
    // frames ahead of them, and a gear that misses a frame of ours (another
    // master's copy right after it is answered).
    bool lineQueueing = true;
    bool missedFrames = true;
    // How long a DMX frame may take on the line before the box records it
    // (break time, mark after break, slots), in ms: DALI records numbered
    // after it come first (a DALI frame takes some 25 ms), and drained passes
    // begun sooner do not bring it. A break time alone reaches about 173 ms;
    // the DMX sender tells the ledger this longest time on the line.
    int dmxLineMs = 205;
    // Drained passes begun soon after the latest frames (5 to 60 ms), before
    // a DMX frame still on the line was recorded.
    bool quickPasses = true;
    // Runs of them, one every 5 ms (as the monitor polls), the later ones
    // past an answer window: a DMX record that shows our answer lost, and
    // nothing else since, must hold the verdict until the loss is settled.
    bool quickPassRuns = true;
    // A box opened anew (old records drained, its counter maybe restarted).
    bool reopen = true;
    // The box opened anew holds more records than one monitor pass takes (an
    // earlier run's traffic, copies of our frames among them), and polls fail
    // while it is primed: the real data monitor primes the new feed, and
    // whatever it leaves in the box reaches the ledger and the index.
    bool primeThroughMonitor = true;
    // Bursts of another master past the ledger's hold cap while records are
    // held behind a lost echo (needs daliRecordsLost): of 1100 frames.
    bool pastHoldCap = true;
    // Bursts at and around the cap (1018 to 1030 frames, and 2100): a later
    // identical query must not be refused for as long as it is asked.
    bool holdCapSizes = true;
    // A client asks the same query again and again (every few monitor
    // passes), after the box lost its first asking's echo, answer or both,
    // or a burst, or nothing.
    bool pollingClient = true;
    // A command of ours (never awaited) whose write fails, then a client's
    // query and a burst past the hold cap: the command never reaches the bus,
    // and the ledger is told what the transport knows (requestNotWritten in
    // the model), so nothing is held behind it. Off, or half the time, the
    // command's echo is lost instead.
    bool unwrittenCommandBeforeBurst = true;
    // Any request's write fails so: a later identical frame's echo must not
    // be taken for the unwritten one's.
    bool failedTransfers = true;
    // A run of our commands and a query behind them, which the box holds and
    // puts on the bus one frame's time after the other: the query is on the
    // bus seconds after it went out (within the owed bound's worth of frames),
    // and its records, reported then, are still its own.
    bool queuedFrames = true;
    // A request whose transfer fails after its going-out hook ran: the box
    // took it (and puts it on the bus as any other) or never took it. A later
    // frame's records must not be settled as another master's because a copy
    // of the failed one's bytes came after them.
    bool writesFailingAfterHook = true;
    // Another master's copy of such a request's bytes: not the unwritten
    // request's echo, and the records after it are not settled as its.
    bool foreignCopyOfUnwrittenRequest = true;
    // Monitor stalls of one to ten seconds (a drained pass begun that long
    // after the latest frames).
    bool stalls = true;
    // DMX frames whose first report failed though the box took them (the
    // sender tells the index and the ledger dmxFrameUntold): the box records
    // them, with an answer when it was told to wait for one, under indices
    // nobody was told of (now and then the first frame after the box was
    // opened anew, ahead of the first one given). The next exchanges must
    // still take their answers.
    bool untoldDmxFrames = true;
    // (f): where nothing was lost, nothing failed and no other master spoke,
    // nothing is in doubt.
    bool nothingInDoubtUndisturbed = true;
    // (e): once a disturbance has ended (records lost, a burst, another
    // master's traffic, failed polls or transfers, a box opened anew) and a
    // round of drained passes followed, every exchange begun after it ends
    // right, from its second asking on at the latest (never a clear error).
    bool liveness = true;
    // Another master asks our level query (the gear answers it or misses
    // it), then sends a few frames of its own (a level change among them);
    // our identical query goes out 100 ms to 3 s after the last drained pass
    // (a monitor that runs late), and is answered; a pass after it, or after
    // a stall, brings every record at once. The copy's records were made
    // before our request went out: never our verdict (a). Copies of our
    // frames made before a request sent so late are reported after it
    // wherever they come.
    bool copyBeforeStall = true;
    // Copies of our level query that only the times the box stamped place
    // against our moment, each now and then under a monitor stall (one pass
    // long after them brings every record at once):
    // - another master's copy made after our echo, right after our answer or
    //   up to a few hundred ms later, answered by the gear or missed, our
    //   request sent while the monitor ran late or not: ours is the first
    //   echo of its bytes after our moment;
    bool copyAfterOurEcho = true;
    // - a copy made during our settling wait: another master's query that the
    //   gear answers, our request within the settling time after that answer,
    //   and that master's copy (answered or missed) before ours is on the bus:
    //   the first echo of its bytes after our moment, as right as ours;
    bool copyDuringSettling = true;
    // - a copy the gear misses, ending at most 10 ms before our request goes
    //   out, then frames of that master's own (each within the settling time
    //   of the one before) while passes drain the box, then ours, answered:
    //   the copy's quiet answer window is not ours.
    bool unansweredCopyJustAhead = true;
    // - our commands, then our query, held in the box for the settling time
    //   after another master's frame, and that master's copy of the query
    //   ahead of our last command (right away or once some of ours went out;
    //   now and then after a copy of our first command): after our request,
    //   but before our earlier frame went out, so the level it reads is one
    //   before ours; the box now and then loses our last command's echo, our
    //   query's records or all of them;
    bool copyBeforeOurEarlierFrame = true;
    // - a copy (answered or missed) that began 0.5 to 4 ms before our request
    //   could reach the box, its echo ending after that;
    bool copyJustBeforeRequest = true;
    // - copies right before a box opened anew (among the old records the new
    //   feed drains), right after it, and after a stall at the start of the
    //   new feed, our query right behind them.
    bool copiesAroundReopen = true;
    // Another master's one-byte frame 35 ms to 8.8 s after the echo of our
    // query nobody answered, nothing between, reported with it: outside our
    // answer window, never our answer.
    bool oneByteOutsideWindow = true;
    // A line frame with a long break queued behind three others, the box's
    // reports of the frame's chain preceded by a failed poll, DMX output
    // beside it: an answer the box reports is handed on, never "no answer".
    bool longBreakQueued = true;
    // Several of our awaited frames owed at once (request threads beside each other).
    int threads = 3;
    // How long every DALI frame keeps the wire (ours, another master's, the
    // gear's backward frames), in percent of its nominal time: DALI's bit
    // timing may run 10 % fast (90) or slow (110). The oracle judges by the
    // times the frames really took.
    int wirePercent = 100;
};

struct Violation
{
    char clause; // 'a' .. 'g', 't'
    std::string what;
};

struct Stats
{
    int exchanges = 0;   // DALI and DMX exchanges that ended
    int values = 0;      // ended with an answer byte
    int noAnswers = 0;   // ended with "no answer"
    int errors = 0;      // ended with a clear error (doubt, disturbance, time-out, failed poll, busy)
    int missed = 0;      // an answer the box reported was not received, where README allows it
    int memoryBytes = 0; // memory bytes accepted and checked
    int judged = 0;      // exchanges judged by (e): begun once a disturbance had ended
    int undisturbed = 0; // verdicts judged by (f): nothing disturbed the scenario so far
    int timed = 0;       // DMX verdicts judged by (g)
};

struct Outcome
{
    std::vector<Violation> violations;
    Stats stats;
    std::string trace; // the bus order, one line per event (when asked for)
};

// Runs the scenario the bytes describe. Deterministic for the same bytes.
Outcome runScenario(const uint8_t* data, size_t size, const Features& features, bool trace = false);

} // namespace tarvesk::test::busorder
