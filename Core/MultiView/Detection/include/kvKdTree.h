#ifndef KV_KD_TREE_H
#define KV_KD_TREE_H

#include <cstdint>
#include <queue>
#include <vector>

#include <vnl/vnl_vector.h>

#include "kvAutoRef.h"
#include "kvRefCounter.h"

// A k-dimensional tree for nearest-neighbour queries over float points:
// split at the median of the coordinate of largest extent, leaves of a few
// points, and a best-first search over a heap of unexplored subtrees with an
// error bound and a limit on the leaves visited. Distances are squared and
// Euclidean. A tree refers to its points by index and must not outlive them.

namespace Halden {

// The source of the points; all have the same number of coordinates.
template <class T>
class KDPointSet {
public:
    virtual unsigned size() const = 0;
    virtual unsigned dimension() const = 0;
    virtual const vnl_vector<T>& point(unsigned index) const = 0;

protected:
    ~KDPointSet() = default;
};

template <class T>
class KDVectorPointSet : public KDPointSet<T> {
public:
    KDVectorPointSet() = default;
    explicit KDVectorPointSet(std::vector<vnl_vector<T>> p) : points(std::move(p)) {}
    virtual ~KDVectorPointSet() = default;

    unsigned size() const override { return unsigned(points.size()); }
    unsigned dimension() const override {
        return points.empty() ? 0u : unsigned(points.front().size());
    }
    const vnl_vector<T>& point(unsigned index) const override { return points[index]; }

    std::vector<vnl_vector<T>> points;
};

// One nearest point found: its index and squared distance.
struct KDResult {
    uint32_t index;
    float distance;
};

template <class T>
class KDTreeNode;

template <class T>
struct KDQueueEntry {
    const KDTreeNode<T>* node;
    double bound;  // lower bound of the squared distance to the node's points
};

template <class T>
struct KDQueueOrder {
    bool operator()(const KDQueueEntry<T>& a, const KDQueueEntry<T>& b) const {
        return a.bound > b.bound;
    }
};

// Min-heap on the bound.
template <class T>
using KDQueue = std::priority_queue<KDQueueEntry<T>, std::vector<KDQueueEntry<T>>, KDQueueOrder<T>>;

// The state one query shares between its steps: once results hold k
// entries, worstDistance and worstPosition describe the farthest of them.
struct KDSearchState {
    float worstDistance = 0.0f;
    unsigned worstPosition = 0;
    unsigned visits = 0;
};

template <class T>
class KDTreeNode {
public:
    virtual ~KDTreeNode() = default;

    // Depth-first step.
    virtual void search(KDSearchState& state, std::vector<KDResult>& results,
                        const vnl_vector<T>& query, const KDPointSet<T>& set, unsigned k,
                        double lowerBound, double epsFactor) const = 0;
    // Best-first step.
    virtual void prioritySearch(KDSearchState& state, std::vector<KDResult>& results,
                                KDQueue<T>& queue, const vnl_vector<T>& query,
                                const KDPointSet<T>& set, unsigned k, unsigned maxLeafVisits,
                                double lowerBound, double epsFactor) const = 0;
};

template <class T>
class KDLeafNode : public KDTreeNode<T> {
public:
    KDLeafNode(const uint32_t* first, const uint32_t* last)
        : count(int32_t(last - first)), indices(first, last) {}
    ~KDLeafNode() override = default;

    void search(KDSearchState& state, std::vector<KDResult>& results, const vnl_vector<T>& query,
                const KDPointSet<T>& set, unsigned k, double lowerBound,
                double epsFactor) const override;
    void prioritySearch(KDSearchState& state, std::vector<KDResult>& results, KDQueue<T>& queue,
                        const vnl_vector<T>& query, const KDPointSet<T>& set, unsigned k,
                        unsigned maxLeafVisits, double lowerBound, double epsFactor) const override;

    int32_t count;
    std::vector<uint32_t> indices;
};

template <class T>
class KDBranchNode : public KDTreeNode<T> {
public:
    KDBranchNode() = default;
    ~KDBranchNode() override { deleteChildren(); }

    KDBranchNode(const KDBranchNode&) = delete;
    KDBranchNode& operator=(const KDBranchNode&) = delete;

    void search(KDSearchState& state, std::vector<KDResult>& results, const vnl_vector<T>& query,
                const KDPointSet<T>& set, unsigned k, double lowerBound,
                double epsFactor) const override;
    void prioritySearch(KDSearchState& state, std::vector<KDResult>& results, KDQueue<T>& queue,
                        const vnl_vector<T>& query, const KDPointSet<T>& set, unsigned k,
                        unsigned maxLeafVisits, double lowerBound, double epsFactor) const override;

    // The subtree over list[begin .. end - 1], which it reorders.
    virtual void build(const KDPointSet<T>& set, std::vector<uint32_t>& list, int begin, int end,
                       int leafSize);

    int32_t dim = 0;
    float lo = 0.0f;
    float split = 0.0f;
    float hi = 0.0f;
    KDTreeNode<T>* left = nullptr;   // owned; the lower half
    KDTreeNode<T>* right = nullptr;  // owned

protected:
    // The per-coordinate extent of the range, for the root's box.
    virtual void extentFound(const std::vector<T>&, const std::vector<T>&) {}

private:
    void deleteChildren();
    // The far child's bound from the query's offset to the split.
    double farBound(double diff, double query, double lowerBound) const;
};

template <class T>
class KDRootNode : public KDBranchNode<T>, public virtual KvRefCounter {
public:
    KDRootNode() = default;
    ~KDRootNode() override = default;

    void build(const KDPointSet<T>& set, std::vector<uint32_t>& list, int begin, int end,
               int leafSize) override;

    vnl_vector<T> boxMin;
    vnl_vector<T> boxMax;

protected:
    void extentFound(const std::vector<T>& lo, const std::vector<T>& hi) override;
};

// The handle callers hold.
class KDTree {
public:
    // Over every point of the set, replacing the previous tree; an empty set
    // leaves no root.
    void build(const KDPointSet<float>& set, int leafSize);
    // Up to k nearest points, in no particular order. maxLeafVisits 0: no
    // limit; eps > 0 allows answers up to (1 + eps) times too far.
    void nearest(std::vector<KDResult>& results, const vnl_vector<float>& query,
                 const KDPointSet<float>& set, unsigned k, unsigned maxLeafVisits,
                 double eps) const;
    void release() { root.reset(); }

    int32_t dimension = 0;
    int32_t count = 0;
    auto_ref<KDRootNode<float>> root;
};

extern template class KDLeafNode<float>;
extern template class KDBranchNode<float>;
extern template class KDRootNode<float>;

}  // namespace Halden

#endif
