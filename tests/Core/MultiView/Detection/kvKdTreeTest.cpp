#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kvKdTree.h"

using Halden::KDBranchNode;
using Halden::KDLeafNode;
using Halden::KDResult;
using Halden::KDTree;
using Halden::KDVectorPointSet;

namespace {

vnl_vector<float> point2(float x, float y) {
    vnl_vector<float> p(2);
    p[0] = x;
    p[1] = y;
    return p;
}

float uniform(uint32_t& state, float range) {
    state = state * 1103515245u + 12345u;
    return float((state >> 8) & 0xffff) / 65535.0f * range;
}

// The k smallest squared distances, as the tree computes them.
std::vector<float> bruteForce(const KDVectorPointSet<float>& set, const vnl_vector<float>& q,
                              unsigned k) {
    std::vector<float> d;
    for (const vnl_vector<float>& p : set.points) {
        const float dy = q[1] - p[1];
        const float dx = q[0] - p[0];
        d.push_back(dy * dy + dx * dx);
    }
    std::sort(d.begin(), d.end());
    d.resize(std::min<std::size_t>(k, d.size()));
    return d;
}

std::vector<float> sortedDistances(const std::vector<KDResult>& results) {
    std::vector<float> d;
    for (const KDResult& r : results) d.push_back(r.distance);
    std::sort(d.begin(), d.end());
    return d;
}

}  // namespace

// The k nearest of the best-first search equal a brute-force search (as a
// multiset of distances), for small and large sets, k above and below the
// set size, clustered and duplicated points, queries inside and outside.
TEST(KDTree, NearestEqualBruteForce) {
    struct Case {
        unsigned n;
        unsigned k;
        int leafSize;
        float spread;  // 0: every point on a 4 x 4 lattice (many ties)
    };
    const Case cases[] = {{300, 11, 10, 720.0f}, {1, 11, 10, 100.0f},   {7, 11, 10, 100.0f},
                          {11, 11, 10, 100.0f},  {500, 1, 3, 50.0f},    {200, 30, 1, 300.0f},
                          {256, 11, 10, 0.0f},   {1000, 11, 10, 576.0f}};
    uint32_t state = 99;
    for (const Case& c : cases) {
        KDVectorPointSet<float> set;
        for (unsigned i = 0; i < c.n; ++i) {
            if (c.spread > 0.0f) {
                set.points.push_back(point2(uniform(state, c.spread), uniform(state, c.spread)));
            } else {
                set.points.push_back(point2(float(i % 4), float((i / 4) % 4)));
            }
        }
        KDTree tree;
        tree.build(set, c.leafSize);
        EXPECT_EQ(tree.count, int32_t(c.n));
        EXPECT_EQ(tree.dimension, 2);
        std::vector<KDResult> results;
        for (int q = 0; q < 40; ++q) {
            const float range = (c.spread > 0.0f ? c.spread : 4.0f) * 1.4f;
            const vnl_vector<float> query = q < 5 ? set.points[unsigned(q) % c.n]
                                                  : point2(uniform(state, range) - 0.2f * range,
                                                           uniform(state, range) - 0.2f * range);
            tree.nearest(results, query, set, c.k, 0, 0.0);
            EXPECT_EQ(sortedDistances(results), bruteForce(set, query, c.k))
                << "n " << c.n << " k " << c.k << " query " << q;
            for (const KDResult& r : results) {
                ASSERT_LT(r.index, c.n);
                const float dx = query[0] - set.points[r.index][0];
                const float dy = query[1] - set.points[r.index][1];
                EXPECT_EQ(r.distance, dy * dy + dx * dx);
            }
            if (q < 5) {
                EXPECT_EQ(sortedDistances(results)[0], 0.0f);
            }
        }
    }
}

// The limit used by the consistency test (200 leaves) still gives the exact
// answer on frame-sized sets; an empty set has no root and answers nothing.
TEST(KDTree, LeafLimitAndEmptySet) {
    uint32_t state = 5;
    KDVectorPointSet<float> set;
    for (int i = 0; i < 2000; ++i)
        set.points.push_back(point2(uniform(state, 720.0f), uniform(state, 576.0f)));
    KDTree tree;
    tree.build(set, 10);
    std::vector<KDResult> results;
    for (int q = 0; q < 50; ++q) {
        const vnl_vector<float> query = set.points[unsigned(q * 37)];
        tree.nearest(results, query, set, 11, 200, 0.0);
        EXPECT_EQ(sortedDistances(results), bruteForce(set, query, 11));
    }

    KDVectorPointSet<float> empty;
    KDTree none;
    none.build(empty, 10);
    EXPECT_FALSE(none.root);
    none.nearest(results, point2(1.0f, 2.0f), empty, 11, 200, 0.0);
    EXPECT_TRUE(results.empty());

    // Rebuilding replaces the tree; over an empty set it leaves none, so no
    // index of the old set can come back.
    tree.build(empty, 10);
    EXPECT_FALSE(tree.root);
    tree.nearest(results, point2(1.0f, 2.0f), empty, 11, 200, 0.0);
    EXPECT_TRUE(results.empty());
    KDVectorPointSet<float> three({point2(0, 0), point2(5, 5), point2(9, 1)});
    tree.build(three, 10);
    EXPECT_EQ(tree.count, 3);
    tree.nearest(results, point2(8, 1), three, 11, 200, 0.0);
    EXPECT_EQ(results.size(), 3u);
}

// The split coordinate has the largest extent (x on a tie); one point makes
// a branch with a right leaf only.
TEST(KDTree, SplitCoordinateAndShape) {
    {
        KDVectorPointSet<float> one({point2(3, 4)});
        KDTree tree;
        tree.build(one, 10);
        ASSERT_TRUE(tree.root);
        EXPECT_EQ(tree.root->left, nullptr);
        auto* leaf = dynamic_cast<KDLeafNode<float>*>(tree.root->right);
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->count, 1);
    }
    struct Case {
        std::vector<vnl_vector<float>> points;
        int32_t dim;
        float split;
    };
    const Case cases[] = {
        {{point2(2, 0), point2(2, 9), point2(2, 3), point2(2, 5)}, 1, 4.0f},  // vertical line
        {{point2(0, 0), point2(4, 4), point2(1, 3), point2(3, 1)}, 0, 2.0f},  // equal extents
        {{point2(0, 0), point2(10, 1), point2(6, 2)}, 0, 3.0f},
    };
    for (const Case& c : cases) {
        KDVectorPointSet<float> set(c.points);
        KDTree tree;
        tree.build(set, 1);
        ASSERT_TRUE(tree.root);
        EXPECT_EQ(tree.root->dim, c.dim);
        EXPECT_EQ(tree.root->split, c.split);
        // Every point is in exactly one leaf.
        std::vector<int> seen(c.points.size(), 0);
        std::vector<const Halden::KDTreeNode<float>*> stack{tree.root.get()};
        while (!stack.empty()) {
            const Halden::KDTreeNode<float>* node = stack.back();
            stack.pop_back();
            if (auto* b = dynamic_cast<const KDBranchNode<float>*>(node)) {
                if (b->left) stack.push_back(b->left);
                if (b->right) stack.push_back(b->right);
            } else if (auto* l = dynamic_cast<const KDLeafNode<float>*>(node)) {
                EXPECT_LE(l->count, 1);
                for (uint32_t i : l->indices) ++seen[i];
            }
        }
        EXPECT_EQ(seen, std::vector<int>(c.points.size(), 1));
    }
}
