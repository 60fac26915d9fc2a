#pragma once

#include <QString>

#include <memory>

namespace tarvesk::search {

class BinarySearchNode;

// Random-address discovery on a shared bus: asks whether anything answers at
// or below an address and halves the range until one address is left. The
// engine holds the tree of ranges and decides what to ask next; a concrete
// search (DALI, RDM, Dorvane) does the bus work in the virtual operations.
//
// Every step moves on: a one-address range is handled once (checked, muted or
// left) and then left, so a range whose device cannot be muted never holds the
// search in place, and a tree of N levels ends after a bounded number of steps.
//
// An exchange that fails (the box or the cable, not the devices) settles
// nothing about the range it was for: the range stays current and is asked
// again by the next step, so a failure never skips a part of the tree.
//
// A "no reply" may be wrong (an answer the interface missed): with
// setAskAgainUntilSilent on, a pass is over only when its whole range said
// nothing in a tree after its first, and a device whose check went unanswered (nobody at its address:
// what answered for its range was a device passed over before) sends the
// search back to the whole range. Both are bounded by MaxTreesPerPass.
class BinarySearch
{
public:
    // SEARCH_FAILED (an exchange failed) and STEP_PAUSED (the searcher's step
    // budget is spent) leave the range current for a later step.
    enum BinarySearchCondition {
        NO_REPLY = 0,
        MULTIPLE_REPLIES = 1,
        SINGLE_REPLY = 2,
        SEARCH_FAILED = 3,
        STEP_PAUSED = 4
    };
    enum SearchType { SEARCH_ALL = 0 };

    BinarySearch(unsigned long long min, unsigned long long max);
    virtual ~BinarySearch();

    BinarySearch(const BinarySearch&) = delete;
    BinarySearch& operator=(const BinarySearch&) = delete;

    // A new tree over [min, max], then unmuteAll.
    int startSearch(SearchType type);
    // Asks about the current range once and moves on; the new current node, or
    // null when the pass is over or paused.
    BinarySearchNode* step();
    // Steps until one device has been found and handled (its node) or the
    // search is over (null). Nothing happens when no search is running.
    BinarySearchNode* searchSingle();
    // A whole search: start, every device, end. A range whose exchange fails
    // is asked again, up to MaxRetries times in a row; false when the search
    // ended on a failure (what it found stays found).
    bool work();
    static constexpr int MaxRetries = 3;
    // Trees of one pass with setAskAgainUntilSilent (below).
    static constexpr int MaxTreesPerPass = 8;
    // Drops the tree and closes the search on the bus.
    void endSearch();
    BinarySearchNode* getCurrentNode() const { return _current; }
    BinarySearchNode* getRoot() const { return _root.get(); }
    bool isRunning() const { return _current != nullptr; }

    // "initialise_all", "initialise_new", "search_single", "end_search" and
    // "query_" followed by a decimal number; false (and nothing done) for any
    // other name.
    bool doStep(const QString& stepName);

    static void debugPrintMute(const BinarySearchNode* node);

protected:
    virtual BinarySearchNode* createEarlyOutNode() { return nullptr; }
    virtual int unmuteAll(SearchType type) = 0;
    virtual void finalise() = 0;
    virtual void mute(BinarySearchNode* node) = 0;
    virtual BinarySearchCondition checkCondition(BinarySearchNode* node) = 0;
    virtual bool finalCheck(BinarySearchNode* node) = 0;
    virtual bool finalVerify(BinarySearchNode* node) = 0;
    virtual void queryStep(int number) { (void)number; }
    // Called when searchSingle has run out of ranges. A searcher that starts
    // another pass over the devices still unfound (newTree and its bus
    // preparation) returns true.
    virtual bool nextPass() { return false; }
    // Whether the last mute recorded the device found (a confirmation that
    // failed hands the address back); searchSingle goes on when it did not.
    virtual bool muteRecorded() const { return true; }
    // Whether the last device's check after mute went unanswered: it was not
    // counted, and the tree is asked again from the whole range.
    virtual bool checkUnanswered() const { return false; }
    // Whether an exchange of this step failed: searchSingle stops where it is,
    // and the range it was handling is asked again by the next step.
    virtual bool exchangeFailed() const { return false; }
    // Forgets the failure, so that work() can ask again.
    virtual void clearFailure() { }

    // With this on, a right half is not asked when its left half never
    // answered: what made the parent answer can only be in the right half.
    void setInferRightHalves(bool on) { _inferRightHalves = on; }
    // With this on, a tree whose whole range answered at its start (and a
    // pass's first tree) is followed by another over the whole range when it
    // runs out, and a check that went unanswered starts one at once: the pass
    // ends only when the whole range says nothing in a tree after the first
    // (or after MaxTreesPerPass trees).
    void setAskAgainUntilSilent(bool on) { _askAgainUntilSilent = on; }
    // Whether the last tree ran out while its whole range still answered and
    // no further tree was allowed (MaxTreesPerPass).
    bool treesRanOut() const { return _treesRanOut; }
    // Whether the pass was ended by stopPass (not by running out of ranges).
    bool passStopped() const { return _passStopped; }
    // Makes a new root over [min, max] the current node. The tree before stays
    // alive until the next one (a node just returned stays valid).
    void newTree();
    // Ends the pass: no range is current any more.
    void stopPass()
    {
        _current = nullptr;
        _passStopped = true;
    }
    // Moves on from a range as if nothing answered in it.
    void leave(BinarySearchNode* node);

private:
    // When a tree has run out: another tree of the same pass, or the next
    // pass (nextPass); false when the search is over.
    bool anotherTree();

    unsigned long long _min;
    unsigned long long _max;
    std::unique_ptr<BinarySearchNode> _root;
    std::unique_ptr<BinarySearchNode> _previousRoot;
    BinarySearchNode* _current = nullptr; // a node of _root's tree, or null
    bool _inferRightHalves = false;
    bool _askAgainUntilSilent = false;
    int _treesThisPass = 0;
    bool _passStopped = false;
    bool _treesRanOut = false;
};

} // namespace tarvesk::search
