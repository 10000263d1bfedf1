// Rebuilding a tree control's visible list: 10,000 items, every node expanded (10 top-level items of
// 9 children of 110 leaves each), beside a plain depth-first walk that only collects the items.
#include "ui/UITreeControl.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <vector>

namespace
{

void FillTree(C3DUITreeControl& tree)
{
    std::vector<TreeItem*> inner;
    for (int a = 0; a < 10; ++a)
    {
        TreeItem* top = tree.InsertItem(nullptr, nullptr, nullptr, INT_MAX);
        for (int b = 0; b < 9; ++b)
        {
            TreeItem* middle = tree.InsertItem(top, nullptr, nullptr, INT_MAX);
            for (int c = 0; c < 110; ++c)
                tree.InsertItem(middle, nullptr, nullptr, INT_MAX);
            inner.push_back(middle);
        }
        inner.push_back(top);
    }
    // Deepest first, so that each expansion rebuilds a short list.
    for (TreeItem* item : inner)
        tree.SetExpanded(item, true);
}

void Walk(TreeItem* item, std::vector<TreeItem*>& out)
{
    for (auto& child : item->m_children)
    {
        out.push_back(child.get());
        if (child->m_expanded)
            Walk(child.get(), out);
    }
}

void BM_RebuildVisibleList(benchmark::State& state)
{
    C3DUITreeControl tree;
    FillTree(tree);
    for (auto _ : state)
    {
        tree.RebuildVisibleList();
        benchmark::DoNotOptimize(tree.GetVisibleCount());
    }
    state.SetItemsProcessed(state.iterations() * tree.GetVisibleCount());
}
BENCHMARK(BM_RebuildVisibleList);

void BM_PlainDepthFirstWalk(benchmark::State& state)
{
    C3DUITreeControl tree;
    FillTree(tree);
    std::vector<TreeItem*> items;
    for (auto _ : state)
    {
        items.clear();
        Walk(tree.GetRoot(), items);
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(items.size()));
}
BENCHMARK(BM_PlainDepthFirstWalk);

} // namespace
