// Trees of axis-aligned boxes over an array of item boxes, stored flat: leaves first, the root
// last. Two builders: a fast top-down sort-and-split and a slower greedy bottom-up merge of the
// cheapest pairs. The node array belongs to the caller; the builders resize it.
#pragma once

#include "core/Box.h"

#include <cstdint>
#include <vector>

struct BSPNode
{
    // -1 for the root and for nodes not yet merged.
    int32_t m_parent = -1;
    // -1 for a leaf.
    int32_t m_left = -1;
    // -1 for a leaf or an inner node with one child.
    int32_t m_right = -1;
    // The item box of a leaf; -1 for inner nodes.
    int32_t m_item = -1;
    // Leaves below the node (1 for a leaf).
    int32_t m_count = 0;
    CBox m_box;
    // Sum of the box's three extents; 0 when the count is 0.
    float m_cost = 0.0f;
    // Free for callers; the builders zero it.
    uint32_t m_spare = 0;

    bool IsLeaf() const { return m_left < 0; }
};

// The sort's order: decreasing box centre along the axis (0 x, 1 y, 2 z); equal centres by index,
// so that trees are reproducible; NaN centres last.
struct CompareBoxCentres
{
    const CBox* boxes;
    int axis;

    float Centre(int32_t index) const;
    bool operator()(int32_t a, int32_t b) const;
};

// Sum of the box's three extents.
float BoxCost(const CBox& box);

// Top-down build: sort the boxes, then pair them level by level in that order.
void CalculateBSPTree(const CBox* boxes, int count, std::vector<BSPNode>& nodes);
// Fills order with 0..count-1 and sorts it for a top-down tree.
void SortBoxesForBSPTree(const CBox* boxes, int count, std::vector<int32_t>& order);
// Sorts the range by decreasing box centre along its longest axis, then each half, split at a
// power of two, the same way.
void SortBoxRangeForBSPTree(const CBox* boxes, int32_t* indices, int count);
void BuildBSPTreeFromOrder(const CBox* boxes, int count, const int32_t* order, std::vector<BSPNode>& nodes);
// Recomputes the node's count, box and cost, then its ancestors'.
void RefitBSPNode(int32_t node, std::vector<BSPNode>& nodes);
// Appends the items of the leaves below the start node whose boxes overlap the query box,
// touching included, left subtree before right.
void GetIntersectingObjects(int32_t startNode, const std::vector<BSPNode>& nodes, const CBox& query,
                            std::vector<int32_t>& items);

// Greedy bottom-up build: repeatedly merges the open pair whose joined box costs least.
void CalculateBSPTreeBottomUp(const CBox* boxes, int count, std::vector<BSPNode>& nodes);
