#pragma once

#include "search/binary_search.h"
#include "search/universe_searcher.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QVector>

#include <array>
#include <bitset>

namespace tarvesk::itf {
class DaliInterface;
}

namespace tarvesk::search {

// Finds the control gear of a DALI bus (IEC 62386-102): by asking the whole bus
// ("all"), by asking each short address ("existing", "query_N"), or by the
// random-address binary search, which gives every gear it finds the next free
// short address. The binary search runs one step per request ("step" with
// "initialise_all" or "initialise_new", "search_single", "end_search"); its
// tree lives here between requests.
//
// A gear counts as found only when, after PROGRAM SHORT ADDRESS, QUERY SHORT
// ADDRESS at its search address answers that address without a collision.
// When nobody answers that check, nobody is at that random address: the
// COMPARE that led there was answered by a gear a wrong "no reply" passed
// over. The address is taken back (PROGRAM SHORT ADDRESS 0xFF) and stays
// free, and the search asks the whole range again; a pass ends only when the
// whole range says nothing. When the same random address leads to an
// unanswered check a second time in a pass, that gear is taken back the same
// way and withdrawn, so that it cannot hold up the gear above it, and gets
// another pass. Any other address handed out is never handed out again in one
// search. Gear that share a random address are withdrawn unaddressed and get
// another pass with new random addresses; gear that ignore WITHDRAW end the
// pass (they answer every later COMPARE). What stays unsettled is reported as
// a warning of the results.
//
// A failed exchange (no bus supply, a failed poll, lost records) ends the step
// with its status and leaves the search where it was: the next
// "search_single" sends again what the gear may have missed (the preparation
// of a pass, the search address) and asks the same range again. A gear whose
// short address was in doubt when the exchange failed gets the same address
// again and is confirmed before the search moves on; one confirmed in a step
// that failed is reported by the next step that succeeds. "end_search" settles
// both: the confirmed gear are reported, and the one in doubt is asked at its
// short address, reported when it answers there (with a warning when several
// do) and otherwise left without it: whoever holds that address (an answer may
// have been missed) is told to drop it. An "end_search" whose exchange failed
// keeps them for the next one.
class DaliSearch : public UniverseSearcher, public BinarySearch
{
    Q_OBJECT

public:
    static constexpr int ShortAddressCount = 64;
    static constexpr unsigned long long MaxRandomAddress = 0xFFFFFF;
    // Passes of one binary search (the first and those that follow unsettled gear).
    static constexpr int MaxPasses = 4;
    // What one request may spend; a step that runs out pauses, and the next
    // "search_single" goes on where it stopped.
    static constexpr int MaxFramesPerStep = 4000;
    static constexpr int MaxStepMs = 180000;

    explicit DaliSearch(core::Universe* universe);
    ~DaliSearch() override;

    int search(SearchOptions* options, SearchResults* results) override;
    // QUERY CONTROL GEAR PRESENT to short address a (255: broadcast); appends
    // a result when gear answer. 0, or the status of a failed transfer.
    int searchAddress(int shortAddress, SearchOptions* options, SearchResults* results);

protected:
    int unmuteAll(SearchType type) override;
    void finalise() override;
    void mute(BinarySearchNode* node) override;
    BinarySearchCondition checkCondition(BinarySearchNode* node) override;
    bool finalCheck(BinarySearchNode* node) override;
    bool finalVerify(BinarySearchNode* node) override;
    void queryStep(int number) override;
    bool nextPass() override;
    bool muteRecorded() const override { return _programmed; }
    bool checkUnanswered() const override { return _checkUnanswered; }
    bool exchangeFailed() const override { return _failure != 0; }
    void clearFailure() override { _failure = 0; }

private:
    enum class Reply { None, Answer, Collision, Failed };
    // The frames that make the gear ready for the COMPAREs of a pass.
    enum class Preparation { None, Start, NextPass };

    bool isStepName(const QString& name) const;
    // Each sender counts the frame and keeps the first transport failure.
    bool command(uchar first, uchar second);
    bool commandTwice(uchar first, uchar second);
    Reply query(uchar first, uchar second, uchar* answer = nullptr);
    Reply compare();
    bool fail(int status);
    // Sends the bytes of the address that the gear do not hold yet (all three with force).
    bool setSearchAddress(unsigned long long address, bool force);
    BinarySearchCondition compareAt(unsigned long long address);
    // WITHDRAW and a COMPARE at the same address that nobody may answer.
    bool withdrawAndConfirm(unsigned long long address);
    // Sends the preparation still owed; false when an exchange failed.
    bool prepare();
    int nextFreeShortAddress() const;
    bool hasDeviceAt(int addressByte) const;
    void notePassIssue(const QString& text);
    // A gear given a short address whose check a failed exchange left open:
    // asked at that short address, reported when it answers there, its
    // address taken away when nobody does. False when an exchange failed.
    bool settleDoubtfulGear();
    static QString hex(unsigned long long address);

    itf::DaliInterface* _dali = nullptr; // the universe's
    SearchOptions* _options = nullptr;   // of the request in progress; not owned
    SearchResults* _results = nullptr;   // of the request in progress; not owned

    // What the gear hold as search address; -1 where unknown.
    std::array<int, 3> _searchAddress = {-1, -1, -1};
    int _foundCount = 0;
    std::bitset<ShortAddressCount> _usedShortAddresses;
    int _pass = 0;
    QStringList _passIssues;      // unsettled gear of the current pass
    bool _repeatPass = false;     // a further pass may settle something
    bool _outOfAddresses = false; // a gear beyond 64 answered
    bool _programmed = false;     // the last mute gave a short address
    bool _checkUnanswered = false; // nobody answered the last mute's check
    long long _uncheckedGear = -1; // the random address of the last such check in this pass
    int _lastShortAddress = -1;   // the one it gave
    Preparation _owed = Preparation::None;
    // The gear whose short address a failed exchange left in doubt (or
    // confirmed but not yet withdrawn): its random address, the short address
    // it was given, and whether it answered with that address.
    struct DoubtfulGear
    {
        long long randomAddress = -1; // -1: none
        int shortAddress = -1;
        bool confirmed = false;
    };
    DoubtfulGear _doubtful;
    // Confirmed gear whose step failed before it could report them.
    QVector<uchar> _unreported;

    // Per request.
    int _failure = 0;
    int _frames = 0;
    QDeadlineTimer _stepDeadline;
    bool _budgetNoted = false;
};

} // namespace tarvesk::search
