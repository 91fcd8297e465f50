/*
 * Builds a k-d tree over a point set and answers k-nearest queries with squared float distances.
 * KDTree::build passes a list of point indices to the root, which splits it recursively at a
 * median until the ranges fit in leaves. KDTree::nearest computes the query's distance to the
 * root's box, and prioritySearch then descends towards the query, queueing the far side of each
 * split with a lower bound. Leaves offer their points to one result list, whose worst distance,
 * held in KDSearchState, decides which queued subtrees are still opened. Nodes refer to points by
 * index only, so a query needs the set the tree was built from.
 */
#include "kvKdTree.h"

#include <algorithm>
#include <numeric>

namespace Halden {

namespace {

template <class T>
float squaredDistance(const vnl_vector<T>& a, const vnl_vector<T>& b) {
    float d = 0.0f;
    for (unsigned i = unsigned(a.size()); i-- > 0;) {
        const float c = float(a[i]) - float(b[i]);
        d += c * c;
    }
    return d;
}

// Offers point i to the results: appended while they are short of k,
// otherwise it replaces the farthest when strictly nearer.
template <class T>
void offerPoint(KDSearchState& state, std::vector<KDResult>& results, const vnl_vector<T>& query,
                const KDPointSet<T>& set, unsigned k, uint32_t i) {
    // Needs k of at least 1: worstDistance and worstPosition are read only once results holds k
    // entries, and are refreshed after each change.
    const float d = squaredDistance(query, set.point(i));
    if (results.size() < k) {
        results.push_back(KDResult{i, d});
    } else if (d < state.worstDistance) {
        results[state.worstPosition] = KDResult{i, d};
    } else {
        return;
    }
    // The list is not kept sorted, so the farthest is found again by a full scan. With k = 2 and
    // distances 4 and 9, a point at 1 overwrites the 9 and the worst becomes 4 at position 0.
    state.worstPosition = 0;
    state.worstDistance = results[0].distance;
    for (unsigned j = 1; j < results.size(); ++j) {
        if (results[j].distance > state.worstDistance) {
            state.worstDistance = results[j].distance;
            state.worstPosition = j;
        }
    }
}

}  // namespace

// ---- Leaves ------------------------------------------------------------------

template <class T>
void KDLeafNode<T>::search(KDSearchState& state, std::vector<KDResult>& results,
                           const vnl_vector<T>& query, const KDPointSet<T>& set, unsigned k, double,
                           double) const {
    if (k == 0) return;
    for (uint32_t i : indices) offerPoint(state, results, query, set, k, i);
}

template <class T>
void KDLeafNode<T>::prioritySearch(KDSearchState& state, std::vector<KDResult>& results,
                                   KDQueue<T>&, const vnl_vector<T>& query,
                                   const KDPointSet<T>& set, unsigned k, unsigned,
                                   double lowerBound, double epsFactor) const {
    search(state, results, query, set, k, lowerBound, epsFactor);
    // Leaves only count the visit; the limit is tested in the branches.
    ++state.visits;
}

// ---- Branches ----------------------------------------------------------------

template <class T>
void KDBranchNode<T>::deleteChildren() {
    delete left;
    delete right;
    left = nullptr;
    right = nullptr;
}

template <class T>
double KDBranchNode<T>::farBound(double diff, double q, double lowerBound) const {
    // The query's distance to this node's box along dim is replaced by its
    // distance to the split plane.
    const double gap = diff < 0.0 ? double(lo) - q : q - double(hi);
    // split lies between lo and hi, so diff is at least as large as a positive gap and the bound
    // does not fall. With lo 2, split 6, q 0 and lowerBound 4, the far side gets 4 - 4 + 36 = 36.
    double bound = lowerBound;
    if (gap > 0.0) bound -= gap * gap;
    return bound + diff * diff;
}

template <class T>
void KDBranchNode<T>::build(const KDPointSet<T>& set, std::vector<uint32_t>& list, int begin,
                            int end, int leafSize) {
    deleteChildren();
    if (end <= begin) return;
    // With a leaf size of 0 a single point would be split into an empty range and itself, and the
    // recursion would not end.
    if (leafSize < 1) leafSize = 1;

    const unsigned n = set.dimension();
    std::vector<T> mins(n), maxs(n);
    {
        const vnl_vector<T>& first = set.point(list[std::size_t(begin)]);
        for (unsigned c = 0; c < n; ++c) mins[c] = maxs[c] = first[c];
    }
    for (int i = begin + 1; i < end; ++i) {
        const vnl_vector<T>& p = set.point(list[std::size_t(i)]);
        for (unsigned c = 0; c < n; ++c) {
            mins[c] = std::min(mins[c], p[c]);
            maxs[c] = std::max(maxs[c], p[c]);
        }
    }
    extentFound(mins, maxs);

    // Split along the widest extent; on a tie the lowest dimension stays.
    dim = 0;
    for (unsigned c = 1; c < n; ++c)
        if (maxs[c] - mins[c] > maxs[unsigned(dim)] - mins[unsigned(dim)]) dim = int32_t(c);
    const unsigned d = unsigned(dim);
    lo = float(n ? mins[d] : T(0));
    hi = float(n ? maxs[d] : T(0));

    // The right half takes the odd point: 5 points split into 2 and 3, and a single point leaves
    // the left child null.
    const int mid = (begin + end) / 2;
    auto first = list.begin() + begin;
    auto last = list.begin() + end;
    if (n) {
        // Only a partition is needed, not a sort: nothing before mid is greater than the element
        // at mid, and nothing after it is smaller. Points equal to it may land on either side.
        std::nth_element(first, list.begin() + mid, last,
                         [&](uint32_t a, uint32_t b) { return set.point(a)[d] < set.point(b)[d]; });
    }
    const auto coordinate = [&](int i) -> float {
        return n ? float(set.point(list[std::size_t(i)])[d]) : 0.0f;
    };
    float lowerMax = coordinate(begin);
    for (int i = begin + 1; i < mid; ++i) lowerMax = std::max(lowerMax, coordinate(i));
    // Halfway between the two halves: a lower maximum of 3 and a coordinate of 5 at mid give 4.
    // With an empty lower half both terms are the same point.
    split = (lowerMax + coordinate(mid)) * 0.5f;

    const auto makeChild = [&](int b, int e) -> KDTreeNode<T>* {
        if (e == b) return nullptr;
        if (e - b > leafSize) {
            KDBranchNode<T>* branch = new KDBranchNode<T>();
            try {
                branch->build(set, list, b, e, leafSize);
            } catch (...) {
                // The branch has no owner until it is returned, so a failed build must free it
                // here.
                delete branch;
                throw;
            }
            return branch;
        }
        return new KDLeafNode<T>(list.data() + b, list.data() + e);
    };
    // Each child reorders only its own range of list, so building the left one does not disturb
    // the partition the right one relies on.
    left = makeChild(begin, mid);
    right = makeChild(mid, end);
}

template <class T>
void KDBranchNode<T>::search(KDSearchState& state, std::vector<KDResult>& results,
                             const vnl_vector<T>& query, const KDPointSet<T>& set, unsigned k,
                             double lowerBound, double epsFactor) const {
    const double q = double(query[unsigned(dim)]);
    const double diff = q - double(split);
    const KDTreeNode<T>* nearChild = diff > 0.0 ? right : left;
    const KDTreeNode<T>* farChild = diff > 0.0 ? left : right;
    // The near side goes first because it tends to lower worstDistance, which lets the test below
    // skip more far sides.
    if (nearChild) nearChild->search(state, results, query, set, k, lowerBound, epsFactor);
    if (!farChild) return;
    const double bound = farBound(diff, q, lowerBound);
    // Until k results exist no subtree may be skipped. An epsFactor below 1 prunes earlier: with
    // worst 4 and factor 0.25, a far side at bound 1 or more is left out.
    if (results.size() < k || double(state.worstDistance) * epsFactor > bound)
        farChild->search(state, results, query, set, k, bound, epsFactor);
}

template <class T>
void KDBranchNode<T>::prioritySearch(KDSearchState& state, std::vector<KDResult>& results,
                                     KDQueue<T>& queue, const vnl_vector<T>& query,
                                     const KDPointSet<T>& set, unsigned k, unsigned maxLeafVisits,
                                     double lowerBound, double epsFactor) const {
    const double q = double(query[unsigned(dim)]);
    const double diff = q - double(split);
    const KDTreeNode<T>* nearChild = diff > 0.0 ? right : left;
    const KDTreeNode<T>* farChild = diff > 0.0 ? left : right;
    // Queued before the descent, so calls further down can already take it up. Each call adds at
    // most one entry and, unless the visit limit stops it, removes at least one if any remain.
    if (farChild) queue.push(KDQueueEntry<T>{farChild, farBound(diff, q, lowerBound)});
    if (nearChild)
        nearChild->prioritySearch(state, results, queue, query, set, k, maxLeafVisits, lowerBound,
                                  epsFactor);
    if (queue.empty()) return;

    // Short of k results, the next entry is opened whatever its bound or the visit count, so
    // maxLeafVisits can be exceeded.
    if (results.size() < k) {
        const KDQueueEntry<T> next = queue.top();
        queue.pop();
        next.node->prioritySearch(state, results, queue, query, set, k, maxLeafVisits, next.bound,
                                  epsFactor);
        return;
    }
    // A limit of 0 means no limit.
    if (maxLeafVisits > 0 && state.visits >= maxLeafVisits) return;
    while (!queue.empty()) {
        const KDQueueEntry<T> next = queue.top();
        queue.pop();
        // The bound is tested again here because worstDistance may have shrunk since the entry was
        // queued. A rejected entry is dropped and the loop goes on to the next.
        if (next.bound < double(state.worstDistance) * epsFactor) {
            next.node->prioritySearch(state, results, queue, query, set, k, maxLeafVisits,
                                      next.bound, epsFactor);
            return;
        }
    }
}

// ---- Root --------------------------------------------------------------------

template <class T>
void KDRootNode<T>::build(const KDPointSet<T>& set, std::vector<uint32_t>& list, int begin, int end,
                          int leafSize) {
    KDBranchNode<T>::build(set, list, begin, end, leafSize);
}

// Not reached for an empty range, as build returns before it.
template <class T>
void KDRootNode<T>::extentFound(const std::vector<T>& mins, const std::vector<T>& maxs) {
    // Only the root's own extent is the box: children are separate nodes.
    boxMin = vnl_vector<T>(mins.data(), unsigned(mins.size()));
    boxMax = vnl_vector<T>(maxs.data(), unsigned(maxs.size()));
}

// The member templates are defined in this source file, so other sources can link only against the
// instantiations listed here.
template class KDLeafNode<float>;
template class KDBranchNode<float>;
template class KDRootNode<float>;

// ---- Handle ------------------------------------------------------------------

void KDTree::build(const KDPointSet<float>& set, int leafSize) {
    const unsigned n = set.size();
    if (n == 0) {
        // A root left over from another set would answer with its indices.
        root.reset();
        count = 0;
        dimension = 0;
        return;
    }
    // Built aside and assigned last: if an allocation throws, the previous root, count and
    // dimension stay in place.
    auto_ref<KDRootNode<float>> built(new KDRootNode<float>());
    std::vector<uint32_t> list(n);
    std::iota(list.begin(), list.end(), 0u);
    built->build(set, list, 0, int(n), leafSize);
    count = int32_t(n);
    dimension = int32_t(set.dimension());
    root = built;
}

void KDTree::nearest(std::vector<KDResult>& results, const vnl_vector<float>& query,
                     const KDPointSet<float>& set, unsigned k, unsigned maxLeafVisits,
                     double eps) const {
    results.clear();
    if (!root || k == 0) return;

    // Squared distance from the query to the root's box, 0 inside it. Being 3 beyond one side and
    // 2 beyond another gives 9 + 4 = 13.
    float lowerBound = 0.0f;
    for (unsigned c = 0; c < root->boxMin.size() && c < query.size(); ++c) {
        const float v = query[c];
        if (v < root->boxMin[c]) {
            const float g = v - root->boxMin[c];
            lowerBound += g * g;
        } else if (v > root->boxMax[c]) {
            const float g = v - root->boxMax[c];
            lowerBound += g * g;
        }
    }
    const double f = 1.0 / (1.0 + eps);
    // Squared because it scales squared distances: eps = 1 gives f = 0.5 and a factor of 0.25,
    // while eps = 0 prunes nothing extra.
    const double epsFactor = f * f;
    KDSearchState state;
    KDQueue<float> queue;
    results.reserve(k);
    // The results come back in no particular order, and fewer than k of them when the set is
    // smaller than k.
    root->prioritySearch(state, results, queue, query, set, k, maxLeafVisits, double(lowerBound),
                         epsFactor);
}

}  // namespace Halden
