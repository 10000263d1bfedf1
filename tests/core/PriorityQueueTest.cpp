/*
 * Drives a binary heap of CQueueableObject pointers through push, pop, update and clear, and
 * checks both the order in which elements leave and the index each one stores about itself. Item
 * supplies the ordering, ExpectHeap rebuilds the heap array from the stored indices and tests it,
 * and PopKeys drains a queue into a list of keys. The queue refers to elements by address, so the
 * tests fill their vectors before the first push and don't resize them afterwards.
 */
#include "core/PriorityQueue.h"

#include "platform/crt/Random.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

namespace
{

// The smaller key comes out first. The id stays out of the comparison, so a test can tell which of
// several equal keys it got. The downcast needs every element of a queue to be an Item.
struct Item : CQueueableObject
{
    Item(int k = 0, int n = 0) : key(k), id(n) {}
    bool IsOrderedBefore(const CQueueableObject& other) const override
    {
        return key < static_cast<const Item&>(other).key;
    }
    int key;
    int id;
};

// Every queued item's index is a distinct position 0..size-1 and no child precedes its parent.
void ExpectHeap(const CPriorityQueue& queue, const std::vector<Item>& items)
{
    // The items passed in have to include every queued element: one left out would leave its slot
    // null and be reported as a hole below.
    std::vector<const Item*> slots(size_t(queue.GetSize()), nullptr);
    for (const Item& item : items)
    {
        const int32_t i = item.GetHeapIndex();
        if (i == -1)
            continue;
        ASSERT_GE(i, 0);
        ASSERT_LT(i, queue.GetSize());
        ASSERT_EQ(slots[size_t(i)], nullptr) << "two items at " << i;
        slots[size_t(i)] = &item;
    }
    for (size_t i = 0; i < slots.size(); ++i)
    {
        ASSERT_NE(slots[i], nullptr) << "hole at " << i;
        if (i > 0)
        {
            // The parent of slot i is (i - 1) / 2, so slots 1 and 2 hang under 0 and slot 5 under
            // 2. A tie passes, as neither item is ordered before the other.
            EXPECT_FALSE(slots[i]->IsOrderedBefore(*slots[(i - 1) / 2])) << "at " << i;
        }
    }
    if (!slots.empty())
    {
        EXPECT_EQ(queue.Top(), slots[0]);
    }
}

std::vector<int> PopKeys(CPriorityQueue& queue)
{
    std::vector<int> keys;
    while (CQueueableObject* e = queue.Pop())
    {
        EXPECT_EQ(e->GetHeapIndex(), -1);
        keys.push_back(static_cast<Item*>(e)->key);
    }
    return keys;
}

} // namespace

TEST(PriorityQueue, EmptyQueue)
{
    CPriorityQueue queue;
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(queue.Top(), nullptr);
    EXPECT_EQ(queue.GetSize(), 0);
    queue.Clear();
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(PriorityQueue, PopsInKeyOrder)
{
    const int keys[] = {7, 3, 9, 1, 4, 4, 8, 0, 2, 6, 5, 9, 1};
    std::vector<Item> items;
    for (int k : keys)
        items.emplace_back(k);
    CPriorityQueue queue;
    for (Item& item : items)
    {
        queue.Push(&item);
        ExpectHeap(queue, items);
    }
    EXPECT_EQ(static_cast<Item*>(queue.Top())->key, 0);
    EXPECT_EQ(queue.GetSize(), 13); // Top takes nothing out

    std::vector<int> expected(std::begin(keys), std::end(keys));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(PopKeys(queue), expected);
}

TEST(PriorityQueue, LaterEqualKeyRisesAboveEarlier)
{
    // The third item ties with the second and still passes it on the way up, so the ids leave in
    // the order 2, 1, 0.
    std::vector<Item> items = {{5, 0}, {1, 1}, {1, 2}};
    CPriorityQueue queue;
    for (Item& item : items)
        queue.Push(&item);
    EXPECT_EQ(queue.Top(), &items[2]);
    EXPECT_EQ(queue.Pop(), &items[2]);
    EXPECT_EQ(queue.Pop(), &items[1]);
    EXPECT_EQ(queue.Pop(), &items[0]);

    // Many equal keys: each push takes the top.
    std::vector<Item> same(6, Item(3));
    for (Item& item : same)
    {
        queue.Push(&item);
        EXPECT_EQ(queue.Top(), &item);
    }
}

TEST(PriorityQueue, PoppedAndClearedElementsCanBePushedAgain)
{
    std::vector<Item> items = {{2}, {1}, {3}};
    CPriorityQueue queue;
    for (Item& item : items)
        queue.Push(&item);
    Item* popped = static_cast<Item*>(queue.Pop());
    ASSERT_EQ(popped, &items[1]);
    queue.Push(popped);
    EXPECT_EQ(queue.GetSize(), 3);
    EXPECT_EQ(queue.Top(), popped);

    queue.Clear();
    EXPECT_TRUE(queue.IsEmpty());
    for (const Item& item : items)
        EXPECT_EQ(item.GetHeapIndex(), -1);
    for (Item& item : items)
        queue.Push(&item);
    EXPECT_EQ(PopKeys(queue), (std::vector<int>{1, 2, 3}));
}

TEST(PriorityQueue, ElementsOfAnotherQueueAndNullAreRefused)
{
    Item a(1), b(2), stranger(0);
    CPriorityQueue queue, other;
    queue.Push(&a);
    queue.Push(&b);
    other.Push(&stranger);

    queue.Push(&a);        // already queued here
    queue.Push(&stranger); // queued in the other queue
    queue.Push(nullptr);
    EXPECT_EQ(queue.GetSize(), 2);
    // Index 0 is also where a sits in the first queue, so an index alone can't tell which queue an
    // element belongs to.
    EXPECT_EQ(stranger.GetHeapIndex(), 0);

    stranger.key = -5;
    queue.Update(&stranger); // not ours: nothing moves
    queue.Update(nullptr);
    EXPECT_EQ(queue.Top(), &a);
    EXPECT_EQ(other.Top(), &stranger);
}

TEST(PriorityQueue, UpdateMovesAnElementBothWays)
{
    std::vector<Item> items;
    // Ascending keys never rise, so item k starts at index k and the 15 items fill four levels
    // exactly.
    for (int k = 0; k < 15; ++k)
        items.emplace_back(k * 10, k);
    CPriorityQueue queue;
    for (Item& item : items)
        queue.Push(&item);

    // The cases run in order on one queue, each starting from what the last one left. In the
    // fifth, key 25 sinks below 10 but stays above 30 and 40.
    struct Case
    {
        int id;
        int newKey;
        int expectedTopId;
    } cases[] = {
        {14, -1, 14}, // a leaf becomes the smallest: sifts up to the top
        {14, 200, 0}, // the top becomes the largest: sifts down
        {7, 5, 0},    // a small decrease below the parent's key
        {7, 70, 0},   // back again
        {0, 25, 1},   // the top moves below its children
        {3, 30, 1},   // unchanged key
    };
    for (const Case& c : cases)
    {
        // The key changes first and Update then repairs the order; in between the heap may be out
        // of order.
        items[size_t(c.id)].key = c.newKey;
        queue.Update(&items[size_t(c.id)]);
        ExpectHeap(queue, items);
        EXPECT_EQ(static_cast<Item*>(queue.Top())->id, c.expectedTopId) << c.id << " -> " << c.newKey;
    }
}

TEST(PriorityQueue, RandomPushPopAndUpdateKeepTheHeap)
{
    platform::srand(17);
    std::vector<Item> items(300);
    for (size_t i = 0; i < items.size(); ++i)
        items[i] = Item(platform::rand() % 100, int(i));
    CPriorityQueue queue;
    for (int round = 0; round < 2000; ++round)
    {
        Item& item = items[size_t(platform::rand()) % items.size()];
        switch (platform::rand() % 3)
        {
        case 0:
            queue.Push(&item);
            break;
        case 1:
            if (CQueueableObject* top = queue.Top())
            {
                const int topKey = static_cast<Item*>(top)->key;
                for (const Item& other : items)
                {
                    if (other.GetHeapIndex() != -1)
                    {
                        ASSERT_LE(topKey, other.key);
                    }
                }
                ASSERT_EQ(queue.Pop(), top);
            }
            break;
        default:
            item.key = platform::rand() % 100;
            // The item picked may not be queued. Its key can then change freely, and Update has to
            // leave the queue alone.
            queue.Update(&item);
            break;
        }
        ExpectHeap(queue, items);
    }
    std::vector<int> rest = PopKeys(queue);
    EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end()));
}
