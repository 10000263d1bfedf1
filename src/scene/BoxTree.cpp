#include "scene/BoxTree.h"

#include "core/Log.h"
#include "core/Profiler.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <set>

namespace
{

constexpr uint16_t BSP_PROFILE_MASK = 8;

bool IsPowerOfTwo(int n)
{
    return n > 0 && (n & (n - 1)) == 0;
}

CBox JoinBoxes(const CBox& a, const CBox& b)
{
    CBox joined;
    joined.SetUnion(a, b);
    return joined;
}

BSPNode MakeLeaf(const CBox& box, int32_t item)
{
    BSPNode leaf;
    leaf.m_item = item;
    leaf.m_count = 1;
    leaf.m_box = box;
    leaf.m_cost = BoxCost(box);
    return leaf;
}

} // namespace

float CompareBoxCentres::Centre(int32_t index) const
{
    const float centre = (boxes[index].m_min[axis] + boxes[index].m_max[axis]) * 0.5f;
    return std::isnan(centre) ? -INFINITY : centre;
}

bool CompareBoxCentres::operator()(int32_t a, int32_t b) const
{
    const float ca = Centre(a), cb = Centre(b);
    return ca != cb ? ca > cb : a < b;
}

float BoxCost(const CBox& box)
{
    const C3DVector size = box.GetSize();
    return size.x + size.y + size.z;
}

void SortBoxRangeForBSPTree(const CBox* boxes, int32_t* indices, int count)
{
    // An explicit stack of ranges: a range splits into two that sort independently.
    struct Range
    {
        int32_t* first;
        int count;
    };
    std::vector<Range> pending{{indices, count}};
    while (!pending.empty())
    {
        const Range range = pending.back();
        pending.pop_back();
        if (range.count <= 1)
            continue;

        CBox bounds = boxes[range.first[0]];
        for (int i = 1; i < range.count; ++i)
            bounds.AddBox(boxes[range.first[i]]);
        const C3DVector extent = bounds.GetSize();
        const int axis = extent.x >= extent.y && extent.x >= extent.z   ? 0
                         : extent.y >= extent.x && extent.y >= extent.z ? 1
                                                                        : 2;
        int split = range.count / 2;
        if (!IsPowerOfTwo(split))
            split = int(std::bit_floor(unsigned(split))) * 2;
        // The order is total (equal centres by index) and each part is ordered again on its own
        // axis below, so only which boxes fall before the split matters: a partition, not a sort
        // (down to ranges of two, which the partition leaves in order).
        std::nth_element(range.first, range.first + split, range.first + range.count,
                         CompareBoxCentres{boxes, axis});
        pending.push_back({range.first + split, range.count - split});
        pending.push_back({range.first, split});
    }
}

void SortBoxesForBSPTree(const CBox* boxes, int count, std::vector<int32_t>& order)
{
    order.resize(std::max(count, 0));
    for (int i = 0; i < count; ++i)
        order[i] = i;
    SortBoxRangeForBSPTree(boxes, order.data(), count);
}

void RefitBSPNode(int32_t node, std::vector<BSPNode>& nodes)
{
    while (node >= 0)
    {
        BSPNode& refit = nodes[node];
        refit.m_count = 0;
        refit.m_box = CBox();
        if (refit.m_left >= 0)
        {
            const BSPNode& left = nodes[refit.m_left];
            refit.m_count = left.m_count;
            if (left.m_count != 0)
                refit.m_box = left.m_box;
        }
        if (refit.m_right >= 0)
        {
            const BSPNode& right = nodes[refit.m_right];
            if (refit.m_count == 0)
                refit.m_box = right.m_box;
            else
                refit.m_box = JoinBoxes(refit.m_box, right.m_box);
            refit.m_count += right.m_count;
        }
        refit.m_cost = refit.m_count != 0 ? BoxCost(refit.m_box) : 0.0f;
        node = refit.m_parent;
    }
}

void BuildBSPTreeFromOrder(const CBox* boxes, int count, const int32_t* order, std::vector<BSPNode>& nodes)
{
    nodes.clear();
    if (count <= 0)
        return;
    nodes.reserve(size_t(count) * 2);
    for (int k = 0; k < count; ++k)
        nodes.push_back(MakeLeaf(boxes[order[k]], order[k]));

    int32_t levelBegin = 0;
    int32_t levelEnd = int32_t(nodes.size());
    while (levelEnd - levelBegin > 1)
    {
        for (int32_t i = levelBegin; i < levelEnd; i += 2)
        {
            const int32_t parent = int32_t(nodes.size());
            BSPNode inner;
            inner.m_left = i;
            inner.m_right = i + 1 < levelEnd ? i + 1 : -1;
            nodes.push_back(inner);
            nodes[i].m_parent = parent;
            if (inner.m_right >= 0)
                nodes[inner.m_right].m_parent = parent;
            RefitBSPNode(parent, nodes);
        }
        levelBegin = levelEnd;
        levelEnd = int32_t(nodes.size());
    }
}

void CalculateBSPTree(const CBox* boxes, int count, std::vector<BSPNode>& nodes)
{
    CProfiler& profiler = GetProfiler();
    profiler.BeginSection("CalculateBSPTree", BSP_PROFILE_MASK);
    std::vector<int32_t> order;
    SortBoxesForBSPTree(boxes, count, order);
    BuildBSPTreeFromOrder(boxes, count, order.data(), nodes);
    profiler.EndSection("CalculateBSPTree", BSP_PROFILE_MASK);
}

void GetIntersectingObjects(int32_t startNode, const std::vector<BSPNode>& nodes, const CBox& query,
                            std::vector<int32_t>& items)
{
    if (startNode < 0 || size_t(startNode) >= nodes.size())
        return;
    // An explicit stack: a bottom-up tree can be as deep as its item count.
    std::vector<int32_t> stack{startNode};
    while (!stack.empty())
    {
        const BSPNode& node = nodes[stack.back()];
        stack.pop_back();
        if (!query.Overlaps(node.m_box))
            continue;
        if (node.IsLeaf())
        {
            items.push_back(node.m_item);
            continue;
        }
        if (node.m_right >= 0)
            stack.push_back(node.m_right);
        stack.push_back(node.m_left);
    }
}

namespace
{

// A heap of node numbers, four children a node, that knows where each node sits, so that a node
// whose key changed moves in place. The owner orders the nodes (HeadBefore).
// The top of a node through forwarding links, halving the path on the way.
int32_t FindTopHalving(std::vector<int32_t>& top, int32_t node)
{
    while (top[node] != node)
    {
        top[node] = top[top[node]];
        node = top[node];
    }
    return node;
}

template <typename Owner>
class CNodeHeap
{
public:
    explicit CNodeHeap(const Owner& owner) : m_owner(owner) {}

    void Reset(size_t capacity)
    {
        m_heap.clear();
        m_at.assign(capacity, -1);
    }
    bool empty() const { return m_heap.empty(); }
    int32_t front() const { return m_heap.front(); }
    // Puts the node in, or moves it after its key changed.
    void Place(int32_t node)
    {
        if (m_at[node] < 0)
        {
            m_heap.push_back(node);
            m_at[node] = int32_t(m_heap.size() - 1);
            SiftUp(m_heap.size() - 1);
            return;
        }
        SiftUp(size_t(m_at[node]));
        SiftDown(size_t(m_at[node]));
    }
    void Remove(int32_t node)
    {
        const int32_t at = m_at[node];
        if (at < 0)
            return;
        m_at[node] = -1;
        const int32_t last = m_heap.back();
        m_heap.pop_back();
        if (last == node)
            return;
        Put(size_t(at), last);
        SiftUp(size_t(at));
        SiftDown(size_t(m_at[last]));
    }

private:
    void Put(size_t at, int32_t node)
    {
        m_heap[at] = node;
        m_at[node] = int32_t(at);
    }
    void SiftUp(size_t at)
    {
        const int32_t node = m_heap[at];
        while (at > 0)
        {
            const size_t parent = (at - 1) / 4;
            if (!m_owner.HeadBefore(node, m_heap[parent]))
                break;
            Put(at, m_heap[parent]);
            at = parent;
        }
        Put(at, node);
    }
    void SiftDown(size_t at)
    {
        const int32_t node = m_heap[at];
        const size_t count = m_heap.size();
        for (;;)
        {
            const size_t firstChild = at * 4 + 1;
            if (firstChild >= count)
                break;
            size_t smallest = firstChild;
            const size_t end = std::min(firstChild + 4, count);
            for (size_t child = firstChild + 1; child < end; ++child)
                if (m_owner.HeadBefore(m_heap[child], m_heap[smallest]))
                    smallest = child;
            if (!m_owner.HeadBefore(m_heap[smallest], node))
                break;
            Put(at, m_heap[smallest]);
            at = smallest;
        }
        Put(at, node);
    }

    const Owner& m_owner;
    std::vector<int32_t> m_heap;
    // Each node's place in m_heap, -1 when it is not there.
    std::vector<int32_t> m_at;
};

// The state of one bottom-up build.
class CBottomUpBuilder
{
public:
    CBottomUpBuilder(const CBox* boxes, int count, std::vector<BSPNode>& nodes) : m_nodes(nodes)
    {
        m_nodes.clear();
        m_nodes.reserve(size_t(std::max(count, 0)) * 2);
        for (int i = 0; i < count; ++i)
        {
            m_nodes.push_back(MakeLeaf(boxes[i], i));
            m_open.insert(i);
        }
    }

    void Build();

private:
    struct Candidate
    {
        int32_t first;
        int32_t second;
        float cost;
        // Smallest cost first; equal costs by node indices, so that trees are reproducible.
        bool operator<(const Candidate& other) const
        {
            if (cost != other.cost)
                return cost < other.cost;
            return first != other.first ? first < other.first : second < other.second;
        }
    };

    // The set of pair keys in the heap: open addressing in a power-of-two table, since millions of
    // keys come and go and a node-based set spends its time allocating and dividing.
    class CPairKeySet
    {
    public:
        // False when the key was present already.
        bool insert(uint32_t key)
        {
            if ((m_used + 1) * 2 > m_slots.size())
                Grow();
            size_t at = Slot(key);
            size_t reuse = SIZE_MAX;
            for (; m_slots[at] != EMPTY; at = (at + 1) & m_mask)
            {
                if (m_slots[at] == key)
                    return false;
                if (m_slots[at] == TOMBSTONE && reuse == SIZE_MAX)
                    reuse = at;
            }
            if (reuse != SIZE_MAX)
                at = reuse;
            else
                ++m_used;
            m_slots[at] = key;
            ++m_live;
            return true;
        }
        void erase(uint32_t key)
        {
            if (m_slots.empty())
                return;
            for (size_t at = Slot(key); m_slots[at] != EMPTY; at = (at + 1) & m_mask)
                if (m_slots[at] == key)
                {
                    m_slots[at] = TOMBSTONE;
                    --m_live;
                    return;
                }
        }

    private:
        static constexpr uint64_t EMPTY = UINT64_MAX;
        static constexpr uint64_t TOMBSTONE = UINT64_MAX - 1;

        size_t Slot(uint32_t key) const
        {
            return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 32) & m_mask;
        }
        void Grow()
        {
            std::vector<uint64_t> old = std::move(m_slots);
            // Sized by the live keys: tombstones are dropped here, not carried over.
            m_slots.assign(std::max<size_t>(64, std::bit_ceil((m_live + 1) * 4)), EMPTY);
            m_mask = m_slots.size() - 1;
            m_used = 0;
            for (uint64_t key : old)
                if (key != EMPTY && key != TOMBSTONE)
                {
                    size_t at = Slot(uint32_t(key));
                    while (m_slots[at] != EMPTY)
                        at = (at + 1) & m_mask;
                    m_slots[at] = key;
                    ++m_used;
                }
        }

        std::vector<uint64_t> m_slots;
        size_t m_mask = 0;
        // Slots holding a key or a tombstone, and those holding a key.
        size_t m_used = 0;
        size_t m_live = 0;
    };

    // A min-heap with four children a node: the heap grows to millions of candidates, and four
    // siblings share a cache line, so sifting touches half the lines a binary heap would.
    class CCandidateHeap
    {
    public:
        bool empty() const { return m_items.empty(); }
        const Candidate& top() const { return m_items.front(); }
        void push(const Candidate& candidate)
        {
            size_t at = m_items.size();
            m_items.push_back(candidate);
            while (at > 0)
            {
                const size_t parent = (at - 1) / 4;
                if (!(candidate < m_items[parent]))
                    break;
                m_items[at] = m_items[parent];
                at = parent;
            }
            m_items[at] = candidate;
        }
        void pop()
        {
            const Candidate last = m_items.back();
            m_items.pop_back();
            const size_t count = m_items.size();
            if (count == 0)
                return;
            size_t at = 0;
            for (;;)
            {
                const size_t firstChild = at * 4 + 1;
                if (firstChild >= count)
                    break;
                size_t smallest = firstChild;
                const size_t end = std::min(firstChild + 4, count);
                for (size_t child = firstChild + 1; child < end; ++child)
                    if (m_items[child] < m_items[smallest])
                        smallest = child;
                if (!(m_items[smallest] < last))
                    break;
                m_items[at] = m_items[smallest];
                at = smallest;
            }
            m_items[at] = last;
        }

    private:
        std::vector<Candidate> m_items;
    };

    void BuildSearchTreeForOpenNodes();
    void AddCandidates(int32_t node);
    // The top of the merged tree that holds the node.
    int32_t FindTop(int32_t node) const;

    std::vector<BSPNode>& m_nodes;
    std::set<int32_t> m_open;
    std::vector<BSPNode> m_searchTree;
    // The open node that each box of the search tree stood for.
    std::vector<int32_t> m_searchNodes;
    size_t m_openCountAtBuild = 0;
    CCandidateHeap m_heap;
    CPairKeySet m_keys;
    float m_radius = 0.0f;
    std::vector<int32_t> m_found;
};

void CBottomUpBuilder::BuildSearchTreeForOpenNodes()
{
    CProfiler& profiler = GetProfiler();
    profiler.BeginSection("BuildSearchTreeForOpenNodes", BSP_PROFILE_MASK);
    std::vector<CBox> boxes;
    boxes.reserve(m_open.size());
    m_searchNodes.assign(m_open.begin(), m_open.end());
    for (int32_t node : m_searchNodes)
        boxes.push_back(m_nodes[node].m_box);
    CalculateBSPTree(boxes.data(), int(boxes.size()), m_searchTree);
    m_openCountAtBuild = m_open.size();
    profiler.EndSection("BuildSearchTreeForOpenNodes", BSP_PROFILE_MASK);
}

int32_t CBottomUpBuilder::FindTop(int32_t node) const
{
    while (m_nodes[node].m_parent >= 0)
        node = m_nodes[node].m_parent;
    return node;
}

void CBottomUpBuilder::AddCandidates(int32_t node)
{
    CProfiler& profiler = GetProfiler();
    profiler.BeginSection("AddCandidates", BSP_PROFILE_MASK);
    const BSPNode& b = m_nodes[node];
    if (b.m_cost <= m_radius)
    {
        CBox query = b.m_box;
        const float grow = m_radius - b.m_cost;
        query.Expand(C3DVector(grow, grow, grow));
        m_found.clear();
        profiler.BeginSection("GetIntersectingObjects", BSP_PROFILE_MASK);
        GetIntersectingObjects(int32_t(m_searchTree.size()) - 1, m_searchTree, query, m_found);
        profiler.EndSection("GetIntersectingObjects", BSP_PROFILE_MASK);

        for (int32_t item : m_found)
        {
            const int32_t top = FindTop(m_searchNodes[item]);
            if (top == node)
                continue;
            const float merged = BoxCost(JoinBoxes(m_nodes[node].m_box, m_nodes[top].m_box));
            if (!(merged <= m_radius))
                continue;
            const uint32_t low = uint32_t(std::min(node, top));
            const uint32_t high = uint32_t(std::max(node, top));
            if (high > 65535)
                DebugPrintf("BSP - AddCandidates: Too Many Nodes for Word Indices!\n");
            const uint32_t key = low << 16 | high;
            if (m_keys.insert(key))
                m_heap.push({node, top, merged});
        }
    }
    profiler.EndSection("AddCandidates", BSP_PROFILE_MASK);
}

void CBottomUpBuilder::Build()
{
    if (m_nodes.empty())
        return;
    float smallestCost = FLT_MAX;
    for (const BSPNode& leaf : m_nodes)
        if (leaf.m_cost > 0.0f && leaf.m_cost < smallestCost)
            smallestCost = leaf.m_cost;

    BuildSearchTreeForOpenNodes();
    const float rootShare = 0.05f * m_searchTree.back().m_cost;
    m_radius = 2.0f * smallestCost > rootShare ? 2.0f * smallestCost : rootShare;
    if (m_radius == 0.0f)
        m_radius = 0.5f;

    while (m_open.size() >= 2)
    {
        if (m_open.size() > 8 && m_open.size() < size_t(float(m_openCountAtBuild) * 0.9f))
            BuildSearchTreeForOpenNodes();
        while (m_heap.empty())
        {
            for (int32_t node : std::vector<int32_t>(m_open.begin(), m_open.end()))
                AddCandidates(node);
            if (!m_heap.empty())
                break;
            if (!std::isfinite(m_radius))
            {
                // Only boxes no radius can reach (NaN coordinates) get here: join two open nodes
                // as they come rather than search forever.
                const int32_t first = *m_open.begin();
                const int32_t second = *std::next(m_open.begin());
                m_heap.push({first, second, BoxCost(JoinBoxes(m_nodes[first].m_box, m_nodes[second].m_box))});
                break;
            }
            m_radius *= 2.0f;
        }

        const Candidate best = m_heap.top();
        m_heap.pop();
        const uint32_t low = uint32_t(std::min(best.first, best.second));
        const uint32_t high = uint32_t(std::max(best.first, best.second));
        m_keys.erase(low << 16 | high);
        if (m_nodes[best.first].m_parent >= 0 || m_nodes[best.second].m_parent >= 0)
            continue;

        const int32_t parent = int32_t(m_nodes.size());
        BSPNode inner;
        inner.m_left = best.first;
        inner.m_right = best.second;
        m_nodes.push_back(inner);
        m_nodes[best.first].m_parent = parent;
        m_nodes[best.second].m_parent = parent;
        RefitBSPNode(parent, m_nodes);
        m_open.erase(best.first);
        m_open.erase(best.second);
        m_open.insert(parent);
        AddCandidates(parent);
    }
}

// The same greedy merge as CBottomUpBuilder, merge for merge, organised for speed: each open node
// keeps its own candidates (those it found) sorted, and a small heap holds each open node's cheapest
// one, so that the candidates of a merged node leave all at once instead of one stale pop each; tops
// are found through forwarding links with path halving; a pair is looked up among those already held
// only where it can be held already (when every open node searches again). It takes the pair keys' 16-bit node numbers for granted: larger builds go to
// CBottomUpBuilder.
class CListedBottomUpBuilder
{
public:
    static constexpr int MAX_COUNT = 32768;

    CListedBottomUpBuilder(const CBox* boxes, int count, std::vector<BSPNode>& nodes) : m_nodes(nodes)
    {
        m_nodes.clear();
        const size_t capacity = size_t(std::max(count, 0)) * 2;
        m_nodes.reserve(capacity);
        m_top.reserve(capacity);
        for (int i = 0; i < count; ++i)
        {
            m_nodes.push_back(MakeLeaf(boxes[i], i));
            m_open.insert(i);
            m_top.push_back(i);
        }
        m_lists.resize(capacity);
        m_holders.resize(capacity);
        m_held.assign(capacity, 0);
        m_heap.Reset(capacity);
        m_stamps.assign(capacity, 0);
        // Searches may skip what is too far to join within the radius only when every box is a
        // finite box with its corners in order: then a box holds the boxes inside it.
        m_skipFar = true;
        for (int i = 0; i < count && m_skipFar; ++i)
            for (int axis = 0; axis < 3; ++axis)
                if (!(std::isfinite(boxes[i].m_min[axis]) && std::isfinite(boxes[i].m_max[axis]) &&
                      boxes[i].m_min[axis] <= boxes[i].m_max[axis]))
                    m_skipFar = false;
    }

    void Build();

private:
    // A candidate of the list's owner: the other node and the cost of their joined box.
    struct Entry
    {
        int32_t second;
        float cost;
    };
    // The lists are heaps in this order, the cheapest at the front: cost, then the other node's
    // number. Most entries are never taken (a node merges after a few), so none is sorted.
    static bool Later(const Entry& a, const Entry& b)
    {
        if (a.cost != b.cost)
            return a.cost > b.cost;
        return a.second > b.second;
    }
    friend class CNodeHeap<CListedBottomUpBuilder>;
    // The whole candidate order of CBottomUpBuilder, between the cheapest entries of two lists.
    bool HeadBefore(int32_t a, int32_t b) const
    {
        const Entry& ea = m_lists[a].front();
        const Entry& eb = m_lists[b].front();
        if (ea.cost != eb.cost)
            return ea.cost < eb.cost;
        return a != b ? a < b : ea.second < eb.second;
    }

    void BuildSearchTreeForOpenNodes();
    void AddCandidates(int32_t node);
    // GetIntersectingObjects over the search tree into m_found, with its own stack; with m_skipFar,
    // without the boxes too far from the node's box for any box inside them to join it within the
    // radius (their tops could not either, holding them).
    void FindOverlapping(const CBox& query, const CBox& own);
    int32_t FindTop(int32_t node);
    // The heap of list owners, by their cheapest entries (four children a node).
    void HeapPlace(int32_t node);

    std::vector<BSPNode>& m_nodes;
    std::set<int32_t> m_open;
    std::vector<BSPNode> m_searchTree;
    std::vector<int32_t> m_searchNodes;
    // The search tree packed for its walk: the box, then the left child or, for a leaf, -1 minus
    // the open node it stood for, and the right child.
    struct SearchNode
    {
        float m_min[3];
        float m_max[3];
        int32_t m_first;
        int32_t m_second;
    };
    std::vector<SearchNode> m_searchBoxes;
    // One axis of JoinedCost for finite boxes.
    static float JoinedExtent(const CBox& own, const SearchNode& box, int axis);
    size_t m_openCountAtBuild = 0;
    float m_radius = 0.0f;
    // The open nodes (when the search tree was built) of the boxes a search met.
    std::vector<int32_t> m_found;
    std::vector<int32_t> m_walk;
    // Forwarding links towards each node's top.
    std::vector<int32_t> m_top;
    std::vector<std::vector<Entry>> m_lists;
    // Emptied lists of merged nodes, their storage kept for new nodes.
    std::vector<std::vector<Entry>> m_spareLists;
    CNodeHeap<CListedBottomUpBuilder> m_heap{*this};
    // The search that last met each top, so that it is weighed once per search.
    std::vector<uint32_t> m_stamps;
    uint32_t m_search = 0;
    std::vector<Entry> m_batch;
    // While every open node searches again, the owners of lists holding each open node: with the
    // node's own list, the nodes it is paired with already (a pair of open nodes stays listed).
    std::vector<std::vector<int32_t>> m_holders;
    // Set while every open node searches again: a pair found then may be held already, by either
    // of its nodes; m_held marks the searching node's partners with m_heldMark.
    bool m_checkHeld = false;
    std::vector<uint32_t> m_held;
    uint32_t m_heldMark = 0;
    bool m_skipFar = false;
};

void CListedBottomUpBuilder::BuildSearchTreeForOpenNodes()
{
    CProfiler& profiler = GetProfiler();
    profiler.BeginSection("BuildSearchTreeForOpenNodes", BSP_PROFILE_MASK);
    std::vector<CBox> boxes;
    boxes.reserve(m_open.size());
    m_searchNodes.assign(m_open.begin(), m_open.end());
    for (int32_t node : m_searchNodes)
        boxes.push_back(m_nodes[node].m_box);
    CalculateBSPTree(boxes.data(), int(boxes.size()), m_searchTree);
    m_searchBoxes.resize(m_searchTree.size());
    for (size_t i = 0; i < m_searchTree.size(); ++i)
    {
        const BSPNode& from = m_searchTree[i];
        SearchNode& to = m_searchBoxes[i];
        for (int axis = 0; axis < 3; ++axis)
        {
            to.m_min[axis] = from.m_box.m_min[axis];
            to.m_max[axis] = from.m_box.m_max[axis];
        }
        to.m_first = from.IsLeaf() ? -1 - m_searchNodes[size_t(from.m_item)] : from.m_left;
        to.m_second = from.IsLeaf() ? -1 : from.m_right;
    }
    m_openCountAtBuild = m_open.size();
    profiler.EndSection("BuildSearchTreeForOpenNodes", BSP_PROFILE_MASK);
}

int32_t CListedBottomUpBuilder::FindTop(int32_t node)
{
    return FindTopHalving(m_top, node);
}

void CListedBottomUpBuilder::HeapPlace(int32_t node)
{
    if (m_lists[node].empty())
    {
        m_heap.Remove(node);
        return;
    }
    m_heap.Place(node);
}

namespace
{
// CBox::Overlaps, inline for the search's inner loop.
inline bool BoxesOverlap(const CBox& a, const CBox& b)
{
    return a.m_min.x <= b.m_max.x && a.m_max.x >= b.m_min.x && a.m_min.y <= b.m_max.y &&
           a.m_max.y >= b.m_min.y && a.m_min.z <= b.m_max.z && a.m_max.z >= b.m_min.z;
}
// Equal in value to std::fmin and std::fmax, a NaN giving way to the other operand.
inline float MinOf(float a, float b)
{
    return (a < b || b != b) ? a : b;
}
inline float MaxOf(float a, float b)
{
    return (a > b || b != b) ? a : b;
}
// BoxCost(JoinBoxes(a, b)) in value, inline.
inline float JoinedCost(const CBox& a, const CBox& b)
{
    const float x = MaxOf(a.m_max.x, b.m_max.x) - MinOf(a.m_min.x, b.m_min.x);
    const float y = MaxOf(a.m_max.y, b.m_max.y) - MinOf(a.m_min.y, b.m_min.y);
    const float z = MaxOf(a.m_max.z, b.m_max.z) - MinOf(a.m_min.z, b.m_min.z);
    return x + y + z;
}
} // namespace

float CListedBottomUpBuilder::JoinedExtent(const CBox& own, const SearchNode& box, int axis)
{
    return std::max(own.m_max[axis], box.m_max[axis]) - std::min(own.m_min[axis], box.m_min[axis]);
}

void CListedBottomUpBuilder::FindOverlapping(const CBox& query, const CBox& own)
{
    m_found.clear();
    if (m_searchBoxes.empty())
        return;
    // The joined cost with a box is at least the own box's extents plus the gaps between the two
    // on each axis, and a box inside another is no nearer. Worked in double and kept a millionth
    // short, the bound stays below the float cost the merge test computes.
    const double ownCost = (double(own.m_max.x) - own.m_min.x) + (double(own.m_max.y) - own.m_min.y) +
                           (double(own.m_max.z) - own.m_min.z);
    const double limit = double(m_radius);
    const float ownCostF = (own.m_max.x - own.m_min.x) + (own.m_max.y - own.m_min.y) + (own.m_max.z - own.m_min.z);
    // Float bounds this far from the radius decide alone; an infinite radius is always worked in double.
    const bool bFiniteRadius = m_radius <= FLT_MAX;
    const float nearBelow = bFiniteRadius ? m_radius * (1.0f - 1e-5f) : -FLT_MAX;
    const float farAbove = bFiniteRadius ? m_radius * (1.0f + 1e-5f) : FLT_MAX;
    // A box is walked into when it overlaps the query and, with m_skipFar, is not too far.
    auto near = [&](const SearchNode& box)
    {
        if (!(query.m_min.x <= box.m_max[0] && query.m_max.x >= box.m_min[0] && query.m_min.y <= box.m_max[1] &&
              query.m_max.y >= box.m_min[1] && query.m_min.z <= box.m_max[2] && query.m_max.z >= box.m_min[2]))
            return false;
        if (!m_skipFar)
            return true;
        // Worked first in float: every term is at least zero, so the float sum is within a few
        // ten-millionths of the double one, and only a bound that near the radius is worked again.
        float boundF = ownCostF;
        for (int axis = 0; axis < 3; ++axis)
            boundF += std::max(0.0f, std::max(box.m_min[axis] - own.m_max[axis], own.m_min[axis] - box.m_max[axis]));
        if (boundF < nearBelow)
            return true;
        if (boundF > farAbove && boundF <= FLT_MAX)
            return false;
        double bound = ownCost;
        for (int axis = 0; axis < 3; ++axis)
        {
            const double below = double(box.m_min[axis]) - own.m_max[axis];
            const double above = double(own.m_min[axis]) - box.m_max[axis];
            bound += std::max(0.0, std::max(below, above));
        }
        return !(bound * (1.0 - 1e-6) > limit);
    };
    // Children are weighed before they are stacked; the leaves come in the same order as a walk
    // that weighs each node as it is taken.
    const SearchNode* nodes = m_searchBoxes.data();
    m_walk.clear();
    if (near(m_searchBoxes.back()))
        m_walk.push_back(int32_t(m_searchBoxes.size()) - 1);
    while (!m_walk.empty())
    {
        const SearchNode& node = nodes[m_walk.back()];
        m_walk.pop_back();
        if (node.m_first < 0)
        {
            // The node's top holds this box, so its joined cost is no smaller (rounding keeps the
            // order): a box joined past the radius leaves its top out as well.
            if (!m_skipFar || !(JoinedExtent(own, node, 0) + JoinedExtent(own, node, 1) + JoinedExtent(own, node, 2) > m_radius))
                m_found.push_back(-1 - node.m_first);
            continue;
        }
        if (node.m_second >= 0 && near(nodes[node.m_second]))
            m_walk.push_back(node.m_second);
        if (near(nodes[node.m_first]))
            m_walk.push_back(node.m_first);
    }
}

void CListedBottomUpBuilder::AddCandidates(int32_t node)
{
    CProfiler& profiler = GetProfiler();
    profiler.BeginSection("AddCandidates", BSP_PROFILE_MASK);
    const BSPNode& b = m_nodes[node];
    if (b.m_cost <= m_radius)
    {
        CBox query = b.m_box;
        const float grow = m_radius - b.m_cost;
        query.Expand(C3DVector(grow, grow, grow));
        profiler.BeginSection("GetIntersectingObjects", BSP_PROFILE_MASK);
        FindOverlapping(query, b.m_box);
        profiler.EndSection("GetIntersectingObjects", BSP_PROFILE_MASK);

        if (++m_search == 0)
        {
            std::fill(m_stamps.begin(), m_stamps.end(), 0u);
            m_search = 1;
        }
        m_batch.clear();
        if (m_checkHeld)
        {
            if (++m_heldMark == 0)
            {
                std::fill(m_held.begin(), m_held.end(), 0u);
                m_heldMark = 1;
            }
            for (int32_t holder : m_holders[node])
                m_held[holder] = m_heldMark;
            for (const Entry& entry : m_lists[node])
                m_held[entry.second] = m_heldMark;
        }
        for (int32_t item : m_found)
        {
            const int32_t top = FindTop(item);
            if (top == node || m_stamps[top] == m_search)
                continue;
            m_stamps[top] = m_search;
            const float merged = JoinedCost(m_nodes[node].m_box, m_nodes[top].m_box);
            if (!(merged <= m_radius))
                continue;
            if (m_checkHeld && m_held[top] == m_heldMark)
                continue;
            m_batch.push_back({top, merged});
            if (m_checkHeld)
                m_holders[top].push_back(node);
        }
        if (!m_batch.empty())
        {
            std::vector<Entry>& list = m_lists[node];
            if (list.empty())
            {
                // A list of a merged node is taken again rather than allocated anew.
                if (list.capacity() == 0 && !m_spareLists.empty())
                {
                    list.swap(m_spareLists.back());
                    m_spareLists.pop_back();
                }
                list.assign(m_batch.begin(), m_batch.end());
                std::make_heap(list.begin(), list.end(), Later);
            }
            else
            {
                for (const Entry& entry : m_batch)
                {
                    list.push_back(entry);
                    std::push_heap(list.begin(), list.end(), Later);
                }
            }
            HeapPlace(node);
        }
    }
    profiler.EndSection("AddCandidates", BSP_PROFILE_MASK);
}

void CListedBottomUpBuilder::Build()
{
    if (m_nodes.empty())
        return;
    float smallestCost = FLT_MAX;
    for (const BSPNode& leaf : m_nodes)
        if (leaf.m_cost > 0.0f && leaf.m_cost < smallestCost)
            smallestCost = leaf.m_cost;

    BuildSearchTreeForOpenNodes();
    const float rootShare = 0.05f * m_searchTree.back().m_cost;
    m_radius = 2.0f * smallestCost > rootShare ? 2.0f * smallestCost : rootShare;
    if (m_radius == 0.0f)
        m_radius = 0.5f;

    while (m_open.size() >= 2)
    {
        if (m_open.size() > 8 && m_open.size() < size_t(float(m_openCountAtBuild) * 0.9f))
            BuildSearchTreeForOpenNodes();
        if (m_heap.empty())
        {
            // Every open node searches again: pairs may now be found a second time.
            m_checkHeld = true;
            for (int32_t node : m_open)
                for (const Entry& entry : m_lists[node])
                    if (m_nodes[entry.second].m_parent < 0)
                        m_holders[entry.second].push_back(node);
            while (m_heap.empty())
            {
                for (int32_t node : std::vector<int32_t>(m_open.begin(), m_open.end()))
                    AddCandidates(node);
                if (!m_heap.empty())
                    break;
                if (!std::isfinite(m_radius))
                {
                    // Only boxes no radius can reach (NaN coordinates) get here: join two open
                    // nodes as they come rather than search forever.
                    const int32_t first = *m_open.begin();
                    const int32_t second = *std::next(m_open.begin());
                    m_lists[first].push_back(
                        {second, BoxCost(JoinBoxes(m_nodes[first].m_box, m_nodes[second].m_box))});
                    HeapPlace(first);
                    break;
                }
                m_radius *= 2.0f;
            }
            m_checkHeld = false;
            // Cleared, not freed: the same open nodes are listed again in the next search.
            for (int32_t node : m_open)
                m_holders[node].clear();
        }

        const int32_t first = m_heap.front();
        const Entry best = m_lists[first].front();
        std::pop_heap(m_lists[first].begin(), m_lists[first].end(), Later);
        m_lists[first].pop_back();
        HeapPlace(first);
        if (m_nodes[best.second].m_parent >= 0)
            continue;

        const int32_t parent = int32_t(m_nodes.size());
        BSPNode inner;
        inner.m_left = first;
        inner.m_right = best.second;
        m_nodes.push_back(inner);
        m_nodes[first].m_parent = parent;
        m_nodes[best.second].m_parent = parent;
        RefitBSPNode(parent, m_nodes);
        m_open.erase(first);
        m_open.erase(best.second);
        m_open.insert(parent);
        m_top.push_back(parent);
        m_top[first] = parent;
        m_top[best.second] = parent;
        for (int32_t merged : {first, best.second})
        {
            m_heap.Remove(merged);
            std::vector<Entry>& list = m_lists[merged];
            list.clear();
            if (list.capacity() != 0)
            {
                m_spareLists.emplace_back();
                m_spareLists.back().swap(list);
            }
        }
        AddCandidates(parent);
    }
}

// The same greedy merge again, merge for merge, for finite boxes with their corners in order: each
// open node keeps only its cheapest partner within the radius, found by a walk that leaves out what
// cannot beat the best partner met so far, and a heap orders the nodes by those partners.
//
// Why that is the same merge: the list builders hold every pair of open nodes that joins within
// the radius, the node found first, then the other. A pair is found first by its newer node when
// that node was made after the last search of every open node, and by its smaller number otherwise
// (each open node searches in turn then, and a pair held already is not taken twice), so a pair's
// place in the order is a function of the pair. A merged box holds both of its children, so its
// joined cost with any box is at least theirs: a node whose cheapest partner was neither child
// keeps it (on equal cost the new node, numbered last and found first, comes after it), and only
// the nodes paired with a child and the new node itself search again.
class CNearestBottomUpBuilder
{
public:
    // Whether the boxes suit this builder: finite, corners in order, joined costs far from overflow.
    static bool Suits(const CBox* boxes, int count)
    {
        if (count <= 0 || count > CListedBottomUpBuilder::MAX_COUNT)
            return false;
        CBox all = boxes[0];
        for (int i = 0; i < count; ++i)
        {
            for (int axis = 0; axis < 3; ++axis)
                if (!(std::isfinite(boxes[i].m_min[axis]) && std::isfinite(boxes[i].m_max[axis]) &&
                      boxes[i].m_min[axis] <= boxes[i].m_max[axis]))
                    return false;
            all.AddBox(boxes[i]);
        }
        // Radii double from the first one until a pair joins; they must stay finite on the way.
        const double span = (double(all.m_max.x) - all.m_min.x) + (double(all.m_max.y) - all.m_min.y) +
                            (double(all.m_max.z) - all.m_min.z);
        return span < double(FLT_MAX) / 16.0;
    }

    CNearestBottomUpBuilder(const CBox* boxes, int count, std::vector<BSPNode>& nodes) : m_nodes(nodes)
    {
        m_nodes.clear();
        const size_t capacity = size_t(count) * 2;
        m_nodes.reserve(capacity);
        m_top.reserve(capacity);
        for (int i = 0; i < count; ++i)
        {
            m_nodes.push_back(MakeLeaf(boxes[i], i));
            m_boxes.push_back(boxes[i]);
            m_top.push_back(i);
            m_openAt.push_back(i);
            m_open.push_back(i);
        }
        m_openAt.resize(capacity, -1);
        m_partner.assign(capacity, -1);
        m_partnerCost.assign(capacity, 0.0f);
        m_pairedWith.resize(capacity);
        m_heap.Reset(capacity);
        m_stamps.assign(capacity, 0);
    }

    void Build();

private:
    // The search tree over the open nodes, laid out depth first (a node's first child follows it),
    // with up to LEAF_ITEMS open nodes a leaf.
    static constexpr int LEAF_ITEMS = 16;
    struct SearchBox
    {
        float m_min[3];
        float m_max[3];
        // An inner node: its second child. A leaf: -1 minus its first item.
        int32_t m_next;
        // A leaf's item count; 0 for an inner node.
        int32_t m_count;
    };
    struct SearchItem
    {
        float m_min[3];
        float m_max[3];
        float m_centre;
        // The open node the box stood for when the tree was built.
        int32_t m_node;
    };
    // Lays out the items of the range below a new node; returns that node.
    int32_t BuildSearchRange(int32_t begin, int32_t end);
    // The order of the pair a-b among all pairs of equal cost: the node that found it, then the other.
    void PairOrder(int32_t a, int32_t b, int32_t& first, int32_t& second) const
    {
        const int32_t high = std::max(a, b), low = std::min(a, b);
        const bool bNewer = high >= m_madeSinceSearchAll;
        first = bNewer ? high : low;
        second = bNewer ? low : high;
    }
    // True when the pair a-b comes before the pair c-d; both costs given.
    bool PairBefore(float costAB, int32_t a, int32_t b, float costCD, int32_t c, int32_t d) const
    {
        if (costAB != costCD)
            return costAB < costCD;
        int32_t firstAB, secondAB, firstCD, secondCD;
        PairOrder(a, b, firstAB, secondAB);
        PairOrder(c, d, firstCD, secondCD);
        return firstAB != firstCD ? firstAB < firstCD : secondAB < secondCD;
    }
    friend class CNodeHeap<CNearestBottomUpBuilder>;
    bool HeadBefore(int32_t a, int32_t b) const
    {
        return PairBefore(m_partnerCost[a], a, m_partner[a], m_partnerCost[b], b, m_partner[b]);
    }

    void BuildSearchTree();
    // Sets the node's cheapest partner within the radius (-1 for none) and its place in the heap.
    void FindPartner(int32_t node);
    int32_t FindTop(int32_t node);
    void OpenRemove(int32_t node);
    void HeapPlace(int32_t node);

    std::vector<BSPNode>& m_nodes;
    // The open nodes in no order, and each node's place there (-1 once merged).
    std::vector<int32_t> m_open;
    std::vector<int32_t> m_openAt;
    std::vector<SearchBox> m_searchBoxes;
    std::vector<SearchItem> m_searchItems;
    // The box of every node, packed for the searches.
    std::vector<CBox> m_boxes;
    size_t m_openCountAtBuild = 0;
    float m_radius = 0.0f;
    // Nodes numbered from here on were made after every open node last searched.
    int32_t m_madeSinceSearchAll = 0;
    std::vector<int32_t> m_top;
    std::vector<int32_t> m_partner;
    std::vector<float> m_partnerCost;
    // The nodes that took each node as their partner (some may have moved on since).
    std::vector<std::vector<int32_t>> m_pairedWith;
    CNodeHeap<CNearestBottomUpBuilder> m_heap{*this};
    std::vector<uint32_t> m_stamps;
    uint32_t m_search = 0;
    struct Pending
    {
        int32_t node;
        float bound;
    };
    std::vector<Pending> m_walk;
    std::vector<int32_t> m_again;
};

void CNearestBottomUpBuilder::BuildSearchTree()
{
    CProfiler& profiler = GetProfiler();
    profiler.BeginSection("BuildSearchTreeForOpenNodes", BSP_PROFILE_MASK);
    m_searchItems.resize(m_open.size());
    for (size_t i = 0; i < m_open.size(); ++i)
    {
        const CBox& box = m_boxes[size_t(m_open[i])];
        SearchItem& item = m_searchItems[i];
        for (int axis = 0; axis < 3; ++axis)
        {
            item.m_min[axis] = box.m_min[axis];
            item.m_max[axis] = box.m_max[axis];
        }
        item.m_node = m_open[i];
    }
    m_searchBoxes.clear();
    m_searchBoxes.reserve(m_searchItems.size() / 2 + 1);
    if (!m_searchItems.empty())
        BuildSearchRange(0, int32_t(m_searchItems.size()));
    m_openCountAtBuild = m_open.size();
    profiler.EndSection("BuildSearchTreeForOpenNodes", BSP_PROFILE_MASK);
}

int32_t CNearestBottomUpBuilder::BuildSearchRange(int32_t begin, int32_t end)
{
    // Only how fast the searches run depends on this tree: a median split on the longest axis.
    const int32_t at = int32_t(m_searchBoxes.size());
    m_searchBoxes.emplace_back();
    SearchBox box;
    for (int axis = 0; axis < 3; ++axis)
    {
        box.m_min[axis] = m_searchItems[size_t(begin)].m_min[axis];
        box.m_max[axis] = m_searchItems[size_t(begin)].m_max[axis];
    }
    for (int32_t i = begin + 1; i < end; ++i)
        for (int axis = 0; axis < 3; ++axis)
        {
            box.m_min[axis] = std::min(box.m_min[axis], m_searchItems[size_t(i)].m_min[axis]);
            box.m_max[axis] = std::max(box.m_max[axis], m_searchItems[size_t(i)].m_max[axis]);
        }
    if (end - begin <= LEAF_ITEMS)
    {
        box.m_next = -1 - begin;
        box.m_count = end - begin;
        m_searchBoxes[size_t(at)] = box;
        return at;
    }
    int axis = 0;
    for (int other = 1; other < 3; ++other)
        if (box.m_max[other] - box.m_min[other] > box.m_max[axis] - box.m_min[axis])
            axis = other;
    for (int32_t i = begin; i < end; ++i)
        m_searchItems[size_t(i)].m_centre =
            m_searchItems[size_t(i)].m_min[axis] + m_searchItems[size_t(i)].m_max[axis];
    const int32_t middle = begin + (end - begin) / 2;
    std::nth_element(m_searchItems.begin() + begin, m_searchItems.begin() + middle,
                     m_searchItems.begin() + end,
                     [](const SearchItem& a, const SearchItem& b) { return a.m_centre < b.m_centre; });
    BuildSearchRange(begin, middle);
    box.m_next = BuildSearchRange(middle, end);
    box.m_count = 0;
    m_searchBoxes[size_t(at)] = box;
    return at;
}

int32_t CNearestBottomUpBuilder::FindTop(int32_t node)
{
    return FindTopHalving(m_top, node);
}

void CNearestBottomUpBuilder::OpenRemove(int32_t node)
{
    const int32_t at = m_openAt[node];
    m_openAt[node] = -1;
    const int32_t last = m_open.back();
    m_open.pop_back();
    if (last != node)
    {
        m_open[size_t(at)] = last;
        m_openAt[last] = at;
    }
}

void CNearestBottomUpBuilder::FindPartner(int32_t node)
{
    m_partner[node] = -1;
    const CBox own = m_boxes[size_t(node)];
    const float ownCost = m_nodes[node].m_cost;
    int32_t best = -1;
    float bestCost = 0.0f;
    if (ownCost <= m_radius && !m_searchBoxes.empty())
    {
        if (++m_search == 0)
        {
            std::fill(m_stamps.begin(), m_stamps.end(), 0u);
            m_search = 1;
        }
        // The joined cost with any box inside a search box is at least the own cost plus the gaps
        // between the two boxes. Worked in float the bound may come out a few ten-millionths above
        // the cost the merge computes, so a box is left out only when its bound is a hundred-
        // thousandth past the limit.
        auto bound = [&](const float* min, const float* max)
        {
            float sum = ownCost;
            for (int axis = 0; axis < 3; ++axis)
                sum += std::max(0.0f, std::max(min[axis] - own.m_max[axis], own.m_min[axis] - max[axis]));
            return sum;
        };
        auto beyond = [&](float value) { return value > (best < 0 ? m_radius : bestCost) * (1.0f + 1e-5f); };
        const SearchBox* boxes = m_searchBoxes.data();
        const SearchItem* items = m_searchItems.data();
        m_walk.clear();
        m_walk.push_back({0, bound(boxes[0].m_min, boxes[0].m_max)});
        while (!m_walk.empty())
        {
            const Pending pending = m_walk.back();
            m_walk.pop_back();
            if (beyond(pending.bound))
                continue;
            const SearchBox& box = boxes[pending.node];
            if (box.m_count != 0)
            {
                const SearchItem* item = items + (-1 - box.m_next);
                for (const SearchItem* last = item + box.m_count; item != last; ++item)
                {
                    // The item's box lies inside its top's, so its joined cost is no larger.
                    const float itemCost =
                        (std::max(own.m_max.x, item->m_max[0]) - std::min(own.m_min.x, item->m_min[0])) +
                        (std::max(own.m_max.y, item->m_max[1]) - std::min(own.m_min.y, item->m_min[1])) +
                        (std::max(own.m_max.z, item->m_max[2]) - std::min(own.m_min.z, item->m_min[2]));
                    if (itemCost > (best < 0 ? m_radius : bestCost))
                        continue;
                    const int32_t top = FindTop(item->m_node);
                    if (top == node || m_stamps[top] == m_search)
                        continue;
                    m_stamps[top] = m_search;
                    const float cost = JoinedCost(own, m_boxes[size_t(top)]);
                    if (!(cost <= m_radius))
                        continue;
                    if (best < 0 || PairBefore(cost, node, top, bestCost, node, best))
                    {
                        best = top;
                        bestCost = cost;
                    }
                }
                continue;
            }
            // The nearer child is walked first, so that the best partner is met early.
            const int32_t first = pending.node + 1;
            const float firstBound = bound(boxes[first].m_min, boxes[first].m_max);
            const float secondBound = bound(boxes[box.m_next].m_min, boxes[box.m_next].m_max);
            if (firstBound <= secondBound)
            {
                m_walk.push_back({box.m_next, secondBound});
                m_walk.push_back({first, firstBound});
            }
            else
            {
                m_walk.push_back({first, firstBound});
                m_walk.push_back({box.m_next, secondBound});
            }
        }
    }
    if (best >= 0)
    {
        m_partner[node] = best;
        m_partnerCost[node] = bestCost;
        m_pairedWith[best].push_back(node);
    }
    HeapPlace(node);
}

void CNearestBottomUpBuilder::HeapPlace(int32_t node)
{
    if (m_partner[node] < 0)
    {
        m_heap.Remove(node);
        return;
    }
    m_heap.Place(node);
}

void CNearestBottomUpBuilder::Build()
{
    if (m_nodes.empty())
        return;
    float smallestCost = FLT_MAX;
    for (const BSPNode& leaf : m_nodes)
        if (leaf.m_cost > 0.0f && leaf.m_cost < smallestCost)
            smallestCost = leaf.m_cost;

    // The first radius from the cost of all boxes together, as the list builders take it.
    CBox all = m_nodes[0].m_box;
    for (const BSPNode& leaf : m_nodes)
        all = JoinBoxes(all, leaf.m_box);
    BuildSearchTree();
    const float rootShare = 0.05f * BoxCost(all);
    m_radius = 2.0f * smallestCost > rootShare ? 2.0f * smallestCost : rootShare;
    if (m_radius == 0.0f)
        m_radius = 0.5f;

    while (m_open.size() >= 2)
    {
        if (m_open.size() > 8 && m_open.size() < size_t(float(m_openCountAtBuild) * 0.8f))
            BuildSearchTree();
        if (m_heap.empty())
        {
            // Every open node searches again, the radius doubling until some pair joins within it.
            m_madeSinceSearchAll = int32_t(m_nodes.size());
            for (;;)
            {
                for (int32_t node : m_open)
                    FindPartner(node);
                if (!m_heap.empty())
                    break;
                m_radius *= 2.0f;
            }
        }

        const int32_t head = m_heap.front();
        int32_t first, second;
        PairOrder(head, m_partner[head], first, second);

        const int32_t parent = int32_t(m_nodes.size());
        BSPNode inner;
        inner.m_left = first;
        inner.m_right = second;
        m_nodes.push_back(inner);
        m_nodes[first].m_parent = parent;
        m_nodes[second].m_parent = parent;
        RefitBSPNode(parent, m_nodes);
        m_boxes.push_back(m_nodes[size_t(parent)].m_box);
        m_top.push_back(parent);
        m_top[first] = parent;
        m_top[second] = parent;
        OpenRemove(first);
        OpenRemove(second);
        m_openAt[parent] = int32_t(m_open.size());
        m_open.push_back(parent);

        // The nodes paired with either child search again, after the new node is open.
        m_again.clear();
        for (int32_t merged : {first, second})
        {
            m_heap.Remove(merged);
            m_partner[merged] = -1;
            for (int32_t other : m_pairedWith[merged])
                if (m_openAt[other] >= 0 && (m_partner[other] == first || m_partner[other] == second))
                    m_again.push_back(other);
            std::vector<int32_t>().swap(m_pairedWith[merged]);
        }
        FindPartner(parent);
        for (int32_t other : m_again)
            if (m_partner[other] == first || m_partner[other] == second)
                FindPartner(other);
    }
}

} // namespace

void CalculateBSPTreeBottomUp(const CBox* boxes, int count, std::vector<BSPNode>& nodes)
{
    CProfiler& profiler = GetProfiler();
    profiler.BeginSection("CalculateBSPTreeBottomUp", BSP_PROFILE_MASK);
    // Three builders of one tree: the fastest takes what it can, the listed builder the sets it
    // refuses (NaN, infinite or reversed corners, spans near overflow) up to its 16-bit
    // node numbers, and the first builder the largest sets.
    if (CNearestBottomUpBuilder::Suits(boxes, count))
    {
        CNearestBottomUpBuilder builder(boxes, count, nodes);
        builder.Build();
    }
    else if (count <= CListedBottomUpBuilder::MAX_COUNT)
    {
        CListedBottomUpBuilder builder(boxes, count, nodes);
        builder.Build();
    }
    else
    {
        CBottomUpBuilder builder(boxes, count, nodes);
        builder.Build();
    }
    profiler.EndSection("CalculateBSPTreeBottomUp", BSP_PROFILE_MASK);
}
