#include "search/binary_search.h"

#include "search/binary_search_node.h"

#include <iostream>

namespace tarvesk::search {

BinarySearch::BinarySearch(unsigned long long min, unsigned long long max)
    : _min(min)
    , _max(max)
{ }

BinarySearch::~BinarySearch() = default;

void BinarySearch::newTree()
{
    _previousRoot = std::move(_root);
    _root = std::make_unique<BinarySearchNode>(nullptr, _min, _max, BinarySearchNode::ROOT);
    _current = _root.get();
    _passStopped = false;
    _treesRanOut = false;
}

int BinarySearch::startSearch(SearchType type)
{
    newTree();
    _treesThisPass = 1;
    return unmuteAll(type);
}

void BinarySearch::endSearch()
{
    _current = nullptr;
    _root.reset();
    _previousRoot.reset();
    finalise();
}

BinarySearchNode* BinarySearch::step()
{
    BinarySearchNode* node = _current;
    if (!node)
        return nullptr;
    BinarySearchCondition condition = NO_REPLY;
    bool inferred = false;
    if (_inferRightHalves && node->getNodeSide() == BinarySearchNode::RIGHT
        && !node->getSibling()->hasAnswered()) {
        condition = MULTIPLE_REPLIES; // one or more: the parent could not tell
        inferred = true;
    } else {
        condition = checkCondition(node);
    }
    // Nothing was learnt about the range: it stays current.
    if (condition == STEP_PAUSED || condition == SEARCH_FAILED)
        return nullptr;
    node->recordCondition(condition, inferred);
    switch (condition) {
    case MULTIPLE_REPLIES:
    case SINGLE_REPLY:
        if (node->isSingleAddress())
            node->setFinished(true);
        else
            _current = node->getLeftChild();
        break;
    case NO_REPLY:
        leave(node);
        break;
    case SEARCH_FAILED:
    case STEP_PAUSED:
        break;
    }
    return _current;
}

void BinarySearch::leave(BinarySearchNode* node)
{
    if (!node)
        return;
    switch (node->getNodeSide()) {
    case BinarySearchNode::ROOT:
        _current = nullptr;
        return;
    case BinarySearchNode::LEFT:
        _current = node->getSibling();
        return;
    case BinarySearchNode::RIGHT:
        break;
    }
    // Both halves of the parent are done: climb to the first ancestor that is
    // a left half of an unfinished parent and go on at its sibling.
    BinarySearchNode* n = node->getParent();
    n->setFinished(true);
    for (;;) {
        if (n->getNodeSide() == BinarySearchNode::ROOT) {
            _current = nullptr;
            return;
        }
        if (n->getNodeSide() == BinarySearchNode::RIGHT) {
            n = n->getParent();
            n->setFinished(true);
            continue;
        }
        BinarySearchNode* parent = n->getParent();
        if (!parent->getFinished()) {
            _current = parent->getRightChild();
            return;
        }
        n = parent;
    }
}

bool BinarySearch::anotherTree()
{
    // A tree whose whole range answered at its start ran out: had every
    // "no reply" on the way been right, the whole range would say nothing now.
    // A pass's first tree is asked again even when its whole range said
    // nothing: that one "no reply" alone would end the search.
    if (_askAgainUntilSilent && !_passStopped && _root && (_root->hasAnswered() || _treesThisPass == 1)) {
        if (_treesThisPass < MaxTreesPerPass) {
            ++_treesThisPass;
            newTree();
            return true;
        }
        _treesRanOut = true;
    }
    if (!nextPass())
        return false;
    _treesThisPass = 1;
    return true;
}

BinarySearchNode* BinarySearch::searchSingle()
{
    if (!_current)
        return nullptr;
    for (;;) {
        BinarySearchNode* node = step();
        if (!node) {
            if (_current) // paused, or an exchange failed
                return nullptr;
            if (anotherTree())
                continue;
            return nullptr;
        }
        if (!node->getFinished())
            continue;
        if (!finalCheck(node)) {
            if (exchangeFailed())
                return nullptr;
            if (_current == node)
                leave(node);
            continue;
        }
        mute(node);
        finalVerify(node);
        // The device may be half handled: the next step asks its range again
        // and the searcher goes on from what it recorded.
        if (exchangeFailed())
            return nullptr;
        // Nobody at the device's address answered its check: what answered for
        // its range was passed over before, by a "no reply" that was wrong.
        if (checkUnanswered() && _askAgainUntilSilent && _treesThisPass < MaxTreesPerPass) {
            ++_treesThisPass;
            newTree();
            continue;
        }
        if (_current == node)
            leave(node);
        // A pass that ended here goes on at once, so that the next request
        // finds the search either running or over.
        if (!_current && !anotherTree())
            return muteRecorded() ? node : nullptr;
        // A device that gave its address back was not found: this step goes
        // on, so that it answers nothing only when nobody is left to find.
        if (!muteRecorded())
            continue;
        return node;
    }
}

bool BinarySearch::work()
{
    bool ok = startSearch(SEARCH_ALL) == 0;
    int failures = 0;
    while (ok) {
        if (searchSingle()) {
            failures = 0;
            continue;
        }
        if (!_current || !exchangeFailed())
            break; // over, or paused
        if (++failures > MaxRetries) {
            ok = false;
            break;
        }
        clearFailure();
    }
    endSearch();
    return ok;
}

bool BinarySearch::doStep(const QString& stepName)
{
    static const QString queryPrefix = QStringLiteral("query_");
    if (stepName.startsWith(queryPrefix)) {
        bool ok = false;
        const int number = stepName.mid(queryPrefix.size()).toInt(&ok, 10);
        if (!ok)
            return false;
        queryStep(number);
        return true;
    }
    if (stepName == QLatin1String("initialise_all") || stepName == QLatin1String("initialise_new")) {
        startSearch(SEARCH_ALL);
        return true;
    }
    if (stepName == QLatin1String("search_single")) {
        searchSingle();
        return true;
    }
    if (stepName == QLatin1String("end_search")) {
        endSearch();
        return true;
    }
    return false;
}

void BinarySearch::debugPrintMute(const BinarySearchNode* node)
{
    if (node)
        std::cout << "*** Mute " << node->getMinValue() << " - " << node->getMaxValue() << std::endl;
}

} // namespace tarvesk::search
