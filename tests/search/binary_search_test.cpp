#include "search/binary_search.h"
#include "search/binary_search_node.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

using namespace tarvesk::search;

namespace {

using Range = std::pair<unsigned long long, unsigned long long>;

// Devices at fixed addresses that answer for every range holding one of them
// (a bus where answers to a range come only from inside it); muting takes a
// device out. Writes down every range asked about and every call.
class ScriptedSearch : public BinarySearch
{
public:
    ScriptedSearch(unsigned long long min, unsigned long long max, std::set<unsigned long long> devices)
        : BinarySearch(min, max)
        , devices(std::move(devices))
    { }

    using BinarySearch::setInferRightHalves;

    std::set<unsigned long long> devices;
    std::vector<Range> asked;
    std::vector<unsigned long long> muted;
    QStringList calls;
    // Questions numbered from `failFrom` (counted from 0) up to `failUntil`
    // fail: the bus could not be asked.
    int failFrom = -1;
    int failUntil = -1;
    bool failed = false;
    // Questions with these numbers read "no reply" whatever the devices said.
    std::set<int> missed;

protected:
    int unmuteAll(SearchType) override
    {
        calls << "unmuteAll";
        return 0;
    }
    void finalise() override { calls << "finalise"; }
    void mute(BinarySearchNode* node) override
    {
        muted.push_back(node->getMinValue());
        devices.erase(node->getMinValue());
    }
    bool exchangeFailed() const override { return failed; }
    void clearFailure() override { failed = false; }
    BinarySearchCondition checkCondition(BinarySearchNode* node) override
    {
        const int number = int(asked.size());
        asked.emplace_back(node->getMinValue(), node->getMaxValue());
        if (number >= failFrom && number <= failUntil) {
            failed = true;
            return SEARCH_FAILED;
        }
        int count = 0;
        for (unsigned long long d : devices)
            count += d >= node->getMinValue() && d <= node->getMaxValue();
        if (missed.count(number))
            return NO_REPLY;
        return count == 0 ? NO_REPLY : count == 1 ? SINGLE_REPLY : MULTIPLE_REPLIES;
    }
    bool finalCheck(BinarySearchNode* node) override { return devices.count(node->getMinValue()) > 0; }
    bool finalVerify(BinarySearchNode*) override { return true; }
};

TEST(BinarySearch, TheRangesAskedOverZeroToSevenWithOneDeviceAtFive)
{
    // Without inference every range is asked, in this order; with it the
    // right halves whose left half stayed silent are not asked.
    const std::vector<Range> full = {{0, 7}, {0, 3}, {4, 7}, {4, 5}, {4, 4}, {5, 5}};
    const std::vector<Range> inferred = {{0, 7}, {0, 3}, {4, 5}, {4, 4}};
    for (bool infer : {false, true}) {
        ScriptedSearch search(0, 7, {5});
        search.setInferRightHalves(infer);
        search.startSearch(BinarySearch::SEARCH_ALL);
        BinarySearchNode* found = search.searchSingle();
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->getMinValue(), 5u);
        EXPECT_EQ(search.asked, infer ? inferred : full) << infer;
        // Then the rest of the tree: [6, 7] is asked once, and the search is over.
        search.asked.clear();
        EXPECT_EQ(search.searchSingle(), nullptr);
        EXPECT_EQ(search.asked, (std::vector<Range> {{6, 7}}));
        EXPECT_FALSE(search.isRunning());
    }
}

TEST(BinarySearch, FindsEveryDeviceOnceInAddressOrderAndEnds)
{
    const std::set<unsigned long long> devices = {0, 1, 2, 7, 8, 100, 254, 255};
    for (bool infer : {false, true}) {
        ScriptedSearch search(0, 255, devices);
        search.setInferRightHalves(infer);
        search.work();
        EXPECT_EQ(search.muted, std::vector<unsigned long long>(devices.begin(), devices.end()));
        EXPECT_EQ(search.calls, QStringList({"unmuteAll", "finalise"}));
        EXPECT_EQ(search.getRoot(), nullptr);
        // Every range is asked at most once.
        EXPECT_EQ(std::set<Range>(search.asked.begin(), search.asked.end()).size(), search.asked.size());
    }
}

// A question that fails settles nothing: the range stays current, the step
// ends, and the next step asks the same range again; work() asks again a
// bounded number of times.
TEST(BinarySearch, AFailedQuestionIsAskedAgainAndSkipsNothing)
{
    const std::set<unsigned long long> devices = {0, 1, 2, 7, 8, 100, 254, 255};
    for (bool infer : {false, true}) {
        ScriptedSearch calm(0, 255, devices);
        calm.setInferRightHalves(infer);
        calm.work();
        for (int at = 0; at < int(calm.asked.size()); ++at) {
            SCOPED_TRACE(testing::Message() << "infer " << infer << ", question " << at);
            ScriptedSearch search(0, 255, devices);
            search.setInferRightHalves(infer);
            search.failFrom = search.failUntil = at;
            search.startSearch(BinarySearch::SEARCH_ALL);
            std::vector<unsigned long long> found;
            int failedSteps = 0;
            for (int i = 0; i < 20; ++i) {
                BinarySearchNode* node = search.searchSingle();
                if (search.failed) {
                    ++failedSteps;
                    EXPECT_EQ(node, nullptr);
                    EXPECT_TRUE(search.isRunning());
                    search.failed = false;
                    continue;
                }
                if (!node)
                    break;
                found.push_back(node->getMinValue());
            }
            EXPECT_EQ(failedSteps, 1);
            EXPECT_EQ(found, std::vector<unsigned long long>(devices.begin(), devices.end()));
            ASSERT_GT(search.asked.size(), size_t(at + 1));
            EXPECT_EQ(search.asked[size_t(at) + 1], search.asked[size_t(at)]);
        }
    }
    // One range failing as often as work() asks it again goes through; once
    // more, and the search ends with false.
    for (int failures : {BinarySearch::MaxRetries, BinarySearch::MaxRetries + 1}) {
        ScriptedSearch search(0, 255, devices);
        search.failFrom = 3;
        search.failUntil = 3 + failures - 1;
        EXPECT_EQ(search.work(), failures <= BinarySearch::MaxRetries) << failures;
        EXPECT_EQ(search.calls, QStringList({"unmuteAll", "finalise"}));
        if (failures <= BinarySearch::MaxRetries) {
            EXPECT_EQ(search.muted, std::vector<unsigned long long>(devices.begin(), devices.end()));
        }
    }
}

TEST(BinarySearch, EmptyBusAndStepsOutsideASearch)
{
    ScriptedSearch search(0, 7, {});
    // Nothing running: searchSingle asks nothing.
    EXPECT_EQ(search.searchSingle(), nullptr);
    EXPECT_TRUE(search.asked.empty());
    EXPECT_TRUE(search.doStep("initialise_all"));
    EXPECT_TRUE(search.doStep("search_single"));
    EXPECT_EQ(search.asked, (std::vector<Range> {{0, 7}})); // a silent root ends it
    EXPECT_TRUE(search.doStep("search_single"));
    EXPECT_EQ(search.asked.size(), 1u);
    EXPECT_TRUE(search.doStep("end_search"));
    EXPECT_EQ(search.calls, QStringList({"unmuteAll", "finalise"}));
    EXPECT_FALSE(search.doStep("search_all"));
    EXPECT_FALSE(search.doStep("query_x"));
}

// A leaf that keeps answering and never passes the final check (two devices
// at one address) is left, not asked again and again.
class ClashingSearch : public ScriptedSearch
{
public:
    using ScriptedSearch::ScriptedSearch;

protected:
    bool finalCheck(BinarySearchNode*) override { return false; }
};

TEST(BinarySearch, ALeafThatFailsItsCheckIsLeft)
{
    ClashingSearch search(0, 0xFFFFFF, {0xFFFFFF});
    search.setInferRightHalves(true);
    search.startSearch(BinarySearch::SEARCH_ALL);
    EXPECT_EQ(search.searchSingle(), nullptr);
    EXPECT_FALSE(search.isRunning());
    EXPECT_LE(search.asked.size(), 2u * 25u);
    EXPECT_TRUE(search.muted.empty());
}

// A bus where every answer counts, as on DALI: a device answers for a range
// when its address is at or below the range's max, so one passed over by a
// wrong "no reply" answers for every range after it. The one-address range
// that answered is taken (finalCheck), and the check after mute tells whether
// a device really is there; devices in `deaf` never answer that check.
class CheckedSearch : public ScriptedSearch
{
public:
    CheckedSearch(unsigned long long max, std::set<unsigned long long> devices, std::set<int> missed,
        std::set<unsigned long long> deaf)
        : ScriptedSearch(0, max, std::move(devices))
        , deaf(std::move(deaf))
    {
        this->missed = std::move(missed);
        setInferRightHalves(true);
        setAskAgainUntilSilent(true);
    }

    std::set<unsigned long long> deaf;
    int unanswered = 0;

protected:
    BinarySearchCondition checkCondition(BinarySearchNode* node) override
    {
        const int number = int(asked.size());
        asked.emplace_back(node->getMinValue(), node->getMaxValue());
        int count = 0;
        for (unsigned long long d : devices)
            count += d <= node->getMaxValue();
        if (missed.count(number) || count == 0)
            return NO_REPLY;
        return count == 1 ? SINGLE_REPLY : MULTIPLE_REPLIES;
    }
    bool finalCheck(BinarySearchNode*) override { return true; }
    void mute(BinarySearchNode* node) override
    {
        _unanswered = !devices.count(node->getMinValue()) || deaf.count(node->getMinValue());
        unanswered += _unanswered;
        if (!_unanswered)
            ScriptedSearch::mute(node);
    }
    bool muteRecorded() const override { return !_unanswered; }
    bool checkUnanswered() const override { return _unanswered; }

private:
    bool _unanswered = false;
};

// A wrong "no reply" anywhere loses no device: the search asks the whole range
// again when a device's check goes unanswered, and a pass ends only when the
// whole range says nothing. A device that never answers its check costs a
// bounded number of trees.
TEST(BinarySearch, WrongNoRepliesAndUnansweredChecks)
{
    const std::set<unsigned long long> devices = {3, 17, 100, 101, 200, 255};
    std::vector<Range> calmAsked;
    {
        CheckedSearch calm(255, devices, {}, {});
        ASSERT_TRUE(calm.work());
        EXPECT_EQ(calm.muted, std::vector<unsigned long long>(devices.begin(), devices.end()));
        EXPECT_EQ(calm.unanswered, 0);
        calmAsked = calm.asked;
        // The pass ends on the whole range asked again, saying nothing.
        EXPECT_EQ(calm.asked.back(), Range(0, 255));
    }
    const struct
    {
        const char* name;
        std::set<int> missed;
        std::set<unsigned long long> deaf;
        std::vector<unsigned long long> found;
    } rows[] = {
        {"the whole range missed at the start", {0}, {}, {3, 17, 100, 101, 200, 255}},
        {"a check that is not answered", {}, {100}, {3, 17, 101, 200, 255}},
        {"every device's check not answered", {}, {3, 17, 100, 101, 200, 255}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CheckedSearch search(255, devices, row.missed, row.deaf);
        search.work();
        EXPECT_EQ(search.muted, row.found);
        EXPECT_LE(search.asked.size(), size_t(2 * BinarySearch::MaxTreesPerPass) * calmAsked.size());
    }
    // One answer missed, at every question of the calm search in turn.
    for (int at = 0; at < int(calmAsked.size()); ++at) {
        SCOPED_TRACE(testing::Message() << "question " << at << " missed");
        CheckedSearch search(255, devices, {at}, {});
        search.work();
        EXPECT_EQ(std::multiset<unsigned long long>(search.muted.begin(), search.muted.end()),
            std::multiset<unsigned long long>(devices.begin(), devices.end()));
        EXPECT_LE(search.unanswered, 1);
    }
}

} // namespace
