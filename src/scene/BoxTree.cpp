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
        std::sort(range.first, range.first + range.count, CompareBoxCentres{boxes, axis});

        int split = range.count / 2;
        if (!IsPowerOfTwo(split))
            split = int(std::bit_floor(unsigned(split))) * 2;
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

} // namespace

void CalculateBSPTreeBottomUp(const CBox* boxes, int count, std::vector<BSPNode>& nodes)
{
    CProfiler& profiler = GetProfiler();
    profiler.BeginSection("CalculateBSPTreeBottomUp", BSP_PROFILE_MASK);
    CBottomUpBuilder builder(boxes, count, nodes);
    builder.Build();
    profiler.EndSection("CalculateBSPTreeBottomUp", BSP_PROFILE_MASK);
}
