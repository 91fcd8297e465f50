/*
 * Implements a dense matrix of doubles sized at run time, with threaded products, element-wise
 * arithmetic, inverses, factorisations, comparisons, reductions and text output. Slot 0 of a
 * matrix's heap block counts the extra holders of that block, and the elements follow row by row
 * from slot 1, so (r, c) sits at r * numCols + c + 1. The static operations build a new result,
 * and many mark it temporary, which makes the copy constructor share the block where assignment
 * copies the elements. Mismatched sizes in the arithmetic are logged, and the work goes on with
 * the elements that exist.
 */
#include "kvMatrixArb.h"
#include "kvLog.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <utility>

namespace {

// The text travels as an argument of "%s", so a percent sign in it is printed and not read as a
// format.
void message(const char* text) {
    Halden::Log::notice("%s", text);
}

const char* const kOutOfRange = "Out of range KvMatrixArb indices used\n";
const char* const kNotSquareInvert = "Matrix to invert isn't square\n";

// Added to each diagonal element before inverse() factorises, so its results are slightly off the
// exact inverse: the 1x1 matrix [2] gives 1 / 2.01, about 0.4975.
const double kDamping = 0.01;

}  // namespace

// Returns uninitialised memory for count doubles, or null after logging the failure. A count of
// zero or less is refused too, which is how allocate() has negative dimensions rejected.
double* allocateElements(int64_t count) {
    // Refuse what cannot be a valid request before asking the allocator, so
    // an absurd size never reaches malloc.
    const int64_t limit = std::numeric_limits<int64_t>::max() / int64_t(sizeof(double));
    void* block = nullptr;
    if (count > 0 && count <= limit) block = std::malloc(std::size_t(count) * sizeof(double));
    if (!block) {
        // The range is tested again because the product would overflow for a refused count; the
        // log shows -1 bytes for such a request and the real size when malloc itself failed.
        const long long bytes =
            (count > 0 && count <= limit) ? (long long)(count * int64_t(sizeof(double))) : -1;
        Halden::Log::print("Failure to allocate matrix memory of size [%lld] bytes\n", bytes);
    }
    return static_cast<double*>(block);
}

void freeElements(double* block) {
    if (block) std::free(block);
}

// ------------------------------------------------------------ lifetime

KvMatrixArb::KvMatrixArb() : temporary(0), numRows(0), numCols(0), storage(nullptr) {
    // Each constructor points target at its own object, the copy constructor included, so a copy
    // does not keep the source's target.
    target = this;
}

// The elements are left unset; the caller has to fill them before reading. If the block is
// refused, the matrix ends up 0 x 0 without storage.
KvMatrixArb::KvMatrixArb(int rows, int cols)
    : temporary(0), numRows(0), numCols(0), storage(nullptr) {
    target = this;
    allocate(rows, cols);
}

// Copying a temporary takes over its block and raises the count in slot 0, which saves copying the
// elements of a returned result. The mark is copied as well, so a copy of the copy shares too.
// Other sources get a block of their own.
KvMatrixArb::KvMatrixArb(const KvMatrixArb& other)
    : Forker<KvMatrixArb>(other), temporary(0), numRows(0), numCols(0), storage(nullptr) {
    target = this;
    if (other.temporary && other.storage) {
        temporary = other.temporary;
        numRows = other.numRows;
        numCols = other.numCols;
        storage = other.storage;
        storage[0] += 1.0;
        return;
    }
    allocate(other.numRows, other.numCols);
    copyElementsFrom(other);
}

KvMatrixArb::~KvMatrixArb() {
    release();
}

// Slot 0 holds the number of holders besides this one, so a non-zero count is only lowered and the
// block is freed by the holder that finds 0. With two holders the count is 1: the first release
// makes it 0, the second frees. The dimensions stay as they were, so callers other than the
// destructor must set them.
void KvMatrixArb::release() {
    if (storage) {
        if (storage[0] != 0.0)
            storage[0] -= 1.0;
        else
            freeElements(storage);
    }
    storage = nullptr;
}

// Takes a fresh block; a refused one leaves the matrix empty.
void KvMatrixArb::allocate(int rows, int cols) {
    release();
    numRows = 0;
    numCols = 0;
    int64_t slots = -1;
    if (rows >= 0 && cols >= 0) {
        // One row more than needed is requested, which leaves room for the count slot whenever
        // cols is at least 1: 3 x 3 asks for 12 slots and uses 10. The 64-bit product cannot
        // overflow for int dimensions.
        slots = (int64_t(rows) + 1) * int64_t(cols);
        // A matrix with no columns still needs slot 0 for its count.
        if (slots < 1) slots = 1;
    }
    double* block = allocateElements(slots);
    if (!block) return;
    block[0] = 0.0;
    storage = block;
    numRows = rows;
    numCols = cols;
}

// Copies from slot 1 on, so each block keeps its own share count. It does nothing when either
// block is absent or the counts differ, as after a refused allocation.
void KvMatrixArb::copyElementsFrom(const KvMatrixArb& other) {
    if (storage && other.storage && count() == other.count() && count() > 0)
        std::memcpy(storage + 1, other.storage + 1, std::size_t(count()) * sizeof(double));
}

// Reuses the block only when nobody else holds it and the shape matches; otherwise allocate()
// swaps it for a fresh one. The temporary mark of the source is not taken over, so the target
// keeps its own.
KvMatrixArb& KvMatrixArb::operator=(const KvMatrixArb& other) {
    if (&other == this) return *this;
    // A shared block is never written: giving it up only drops its count, so
    // a source that shares it stays readable.
    const bool reuse =
        storage && storage[0] == 0.0 && numRows == other.numRows && numCols == other.numCols;
    if (!reuse) allocate(other.numRows, other.numCols);
    copyElementsFrom(other);
    if (storage) storage[0] = 0.0;
    return *this;
}

// Old elements are dropped, even when the shape stays the same, and the new ones are unset.
void KvMatrixArb::resize(int rows, int cols) {
    allocate(rows, cols);
}

// Adds a holder without creating a matrix, so the block survives one more release() than there are
// matrices holding it.
void KvMatrixArb::addShare() {
    if (storage) storage[0] += 1.0;
}

// ------------------------------------------------------------ access

bool KvMatrixArb::inBlock(int64_t slot) const {
    return storage && slot >= 1 && slot <= count();
}

// The + 1 steps over the count slot. r is not checked; the result is null only when there is no
// storage.
double* KvMatrixArb::row(int r) const {
    return storage ? storage + int64_t(r) * numCols + 1 : nullptr;
}

// An index outside the block is logged, yet its slot is still returned, so the caller must not use
// the value blindly.
int KvMatrixArb::index(int r, int c) const {
    const int64_t slot = int64_t(r) * numCols + c + 1;
    if (!inBlock(slot)) message(kOutOfRange);
    return int(slot);
}

// The test is made on the computed slot: in a 3 x 3 matrix (2, 2) is slot 9, the last one
// accepted, while (3, 0) is slot 10, which is logged and read as 0.0.
double KvMatrixArb::element(int r, int c) const {
    const int64_t slot = int64_t(r) * numCols + c + 1;
    if (!inBlock(slot)) {
        message(kOutOfRange);
        return 0.0;
    }
    return storage[slot];
}

void KvMatrixArb::setElement(int r, int c, double value) {
    const int64_t slot = int64_t(r) * numCols + c + 1;
    if (!inBlock(slot)) {
        message(kOutOfRange);
        return;
    }
    storage[slot] = value;
}

// ------------------------------------------------------------ products

void KvMatrixArb::multiplyRows(const KvMatrixArb& a, const KvMatrixArb& b, KvMatrixArb& result) {
    const int t = threadIndex(), n = threadCount();
    // With unequal inner sizes only the common part is summed: a 2 x 3 matrix times a 2 x 4 one
    // uses k = 0 and 1 and still gives a 2 x 4 result.
    const int inner = a.numCols < b.numRows ? a.numCols : b.numRows;
    // Rows are dealt out in turn: with 4 threads, thread 1 takes rows 1, 5, 9 and so on. Each
    // result row has one writer, so no locking is needed.
    for (int r = t; r < result.numRows; r += n)
        for (int c = 0; c < result.numCols; ++c) {
            double s = 0.0;
            for (int k = 0; k < inner; ++k) s += a.at(r, k) * b.at(k, c);
            result.at(r, c) = s;
        }
}

// The product of a's transpose with a is symmetric, so only c >= r is computed and then mirrored.
// The pair (r, c) and (c, r) belongs to the thread that owns the smaller index, so two threads
// never write the same element. Dealing rows in turn also evens out the load, since early rows
// have more columns to do.
void KvMatrixArb::transposeTimesSelfRows(const KvMatrixArb& a, KvMatrixArb& result) {
    const int t = threadIndex(), n = threadCount();
    for (int r = t; r < result.numRows; r += n)
        for (int c = r; c < result.numCols; ++c) {
            double s = 0.0;
            for (int k = 0; k < a.numRows; ++k) s += a.at(k, r) * a.at(k, c);
            result.at(r, c) = s;
            result.at(c, r) = s;
        }
}

// Walks down column r of a and column c of b, which gives the product of a's transpose with b
// without building the transpose.
void KvMatrixArb::transposeTimesRows(const KvMatrixArb& a, const KvMatrixArb& b,
                                     KvMatrixArb& result) {
    const int t = threadIndex(), n = threadCount();
    const int inner = a.numRows < b.numRows ? a.numRows : b.numRows;
    for (int r = t; r < result.numRows; r += n)
        for (int c = 0; c < result.numCols; ++c) {
            double s = 0.0;
            for (int k = 0; k < inner; ++k) s += a.at(k, r) * b.at(k, c);
            result.at(r, c) = s;
        }
}

// The rows are computed by multiplyRows() on the threads that run() starts; a and b are only read
// there.
KvMatrixArb KvMatrixArb::multiplyConstruct(const KvMatrixArb& a, const KvMatrixArb& b) {
    if (a.numCols != b.numRows) message("Dimensions of matrix multiply don't match\n");
    KvMatrixArb result(a.numRows, b.numCols);
    if (result.storage && a.storage && b.storage)
        result.run(&KvMatrixArb::multiplyRows, a, b, result);
    else
        result.fill(0.0);
    // Marked once the result is filled. If the return makes a copy, that copy shares the block and
    // raises the count from 0 to 1, and destroying this local brings it back to 0.
    result.temporary = 1;
    return result;
}

KvMatrixArb KvMatrixArb::transposeTimesSelfConstruct(const KvMatrixArb& a) {
    KvMatrixArb result(a.numCols, a.numCols);
    if (result.storage && a.storage)
        result.run(&KvMatrixArb::transposeTimesSelfRows, a, result);
    else
        result.fill(0.0);
    result.temporary = 1;
    return result;
}

KvMatrixArb KvMatrixArb::transposeTimesConstruct(const KvMatrixArb& a, const KvMatrixArb& b) {
    KvMatrixArb result(a.numCols, b.numCols);
    if (result.storage && a.storage && b.storage)
        result.run(&KvMatrixArb::transposeTimesRows, a, b, result);
    else
        result.fill(0.0);
    result.temporary = 1;
    return result;
}

// ------------------------------------------------------------ element-wise

namespace {

// Element (r, c) of m, or 0.0 where m has no such element.
inline double elementOrZero(const KvMatrixArb& m, int r, int c) {
    return (m.storage && r < m.numRows && c < m.numCols) ? m.storage[int64_t(r) * m.numCols + c + 1]
                                                         : 0.0;
}

}  // namespace

// The result has a's shape. Where b is smaller, its absent elements count as 0.0, so a's values
// pass through; elements of b outside a's shape are ignored.
KvMatrixArb KvMatrixArb::subtractConstruct(const KvMatrixArb& a, const KvMatrixArb& b) {
    if (a.numRows != b.numRows || a.numCols != b.numCols)
        message("Dimensions of matrix subtract don't match\n");
    KvMatrixArb result(a.numRows, a.numCols);
    if (result.storage && a.storage)
        for (int r = 0; r < a.numRows; ++r)
            for (int c = 0; c < a.numCols; ++c)
                result.at(r, c) = a.at(r, c) - elementOrZero(b, r, c);
    result.temporary = 1;
    return result;
}

KvMatrixArb KvMatrixArb::addConstruct(const KvMatrixArb& a, const KvMatrixArb& b) {
    if (a.numRows != b.numRows || a.numCols != b.numCols)
        message("Dimensions of matrix add don't match\n");
    KvMatrixArb result(a.numRows, a.numCols);
    if (result.storage && a.storage)
        for (int r = 0; r < a.numRows; ++r)
            for (int c = 0; c < a.numCols; ++c)
                result.at(r, c) = a.at(r, c) + elementOrZero(b, r, c);
    result.temporary = 1;
    return result;
}

namespace {

// Applies op to each element in storage order. The result is not marked temporary; callers that
// want its block shared on copying set the mark themselves.
template <class Op>
KvMatrixArb mapped(const KvMatrixArb& a, Op op) {
    KvMatrixArb result(a.numRows, a.numCols);
    if (result.storage && a.storage) {
        const int64_t n = int64_t(a.numRows) * a.numCols;
        for (int64_t i = 1; i <= n; ++i) result.storage[i] = op(a.storage[i]);
    }
    return result;
}

}  // namespace

KvMatrixArb KvMatrixArb::scaleConstruct(const KvMatrixArb& a, const double& s) {
    KvMatrixArb result = mapped(a, [s](double v) { return s * v; });
    result.temporary = 1;
    return result;
}

// Divides each element directly instead of multiplying by 1 / s, which would round twice.
KvMatrixArb KvMatrixArb::divideConstruct(const KvMatrixArb& a, const double& s) {
    KvMatrixArb result = mapped(a, [s](double v) { return v / s; });
    result.temporary = 1;
    return result;
}

KvMatrixArb KvMatrixArb::subtractScalarConstruct(const KvMatrixArb& a, const double& s) {
    KvMatrixArb result = mapped(a, [s](double v) { return v - s; });
    result.temporary = 1;
    return result;
}

KvMatrixArb KvMatrixArb::applyConstruct(const KvMatrixArb& a, Function f) {
    if (!f) return KvMatrixArb(a.numRows, a.numCols);
    return mapped(a, f);
}

KvMatrixArb KvMatrixArb::transposeConstruct(const KvMatrixArb& a) {
    KvMatrixArb result(a.numCols, a.numRows);
    if (result.storage && a.storage)
        for (int r = 0; r < a.numRows; ++r)
            for (int c = 0; c < a.numCols; ++c) result.at(c, r) = a.at(r, c);
    result.temporary = 1;
    return result;
}

// ------------------------------------------------------------ factorisations

namespace {

// Crout's LU decomposition with partial pivoting and implicit row scaling of
// the n x n row-major array w, in place. False, with w untouched, when a row
// is singular.
bool croutDecompose(double* w, int n, std::vector<int>& perm) {
    auto W = [w, n](int i, int j) -> double& { return w[int64_t(i) * n + j]; };
    std::vector<double> scale(std::size_t(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) {
        double big = 0.0;
        for (int j = 0; j < n; ++j) {
            const double v = std::fabs(W(i, j));
            if (v > big) big = v;
        }
        // The second test catches an infinite row maximum, whose reciprocal is 0. Both run before
        // w is changed.
        if (big == 0.0 || 1.0 / big == 0.0) return false;
        scale[i] = 1.0 / big;
    }
    perm.assign(std::size_t(n > 0 ? n : 0), 0);
    // Goes column by column: first the upper elements, then the lower ones along with the pivot
    // search. Both factors end up in w, the lower one with an implied diagonal of 1. For rows (0,
    // 2) and (4, 1), row 1 wins column 0, the rows become (4, 1) and (0, 2), and perm is {1, 1}.
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i) {
            double s = W(i, j);
            for (int k = 0; k < i; ++k) s -= W(i, k) * W(k, j);
            W(i, j) = s;
        }
        double best = 0.0;
        int p = j;
        for (int i = j; i < n; ++i) {
            double s = W(i, j);
            for (int k = 0; k < j; ++k) s -= W(i, k) * W(k, j);
            W(i, j) = s;
            // Weighing by the row's largest original element stops a row from winning just because
            // its numbers are big: in (1, 1000) the leading 1 weighs 0.001, in (0.5, 0.5) the
            // leading 0.5 weighs 1.
            const double candidate = scale[i] * std::fabs(s);
            if (candidate >= best) {
                best = candidate;
                p = i;
            }
        }
        if (p != j) {
            for (int k = 0; k < n; ++k) std::swap(W(p, k), W(j, k));
            // Row j is finished as a pivot candidate, so only the scale of the row moved down to p
            // has to be kept.
            scale[p] = scale[j];
        }
        // This records the swap made at step j, not a final row order, so croutSolve() has to
        // replay the swaps in the same sequence.
        perm[j] = p;
        // A zero pivot is replaced by a tiny number so the divisions can go on. A singular matrix
        // can therefore still return true and later give huge solutions.
        if (W(j, j) == 0.0) W(j, j) = 1e-20;
        if (j != n - 1) {
            const double d = 1.0 / W(j, j);
            for (int i = j + 1; i < n; ++i) W(i, j) *= d;
        }
    }
    return true;
}

// Solves in place, b going in as the right side and coming out as the solution. With the rows (0,
// 2), (4, 1) and b = (2, 5), the swap gives (5, 2), and back substitution gives y = 2 / 2 = 1 and
// x = (5 - 1) / 4 = 1.
void croutSolve(const double* w, int n, const std::vector<int>& perm, double* b) {
    auto W = [w, n](int i, int j) { return w[int64_t(i) * n + j]; };
    int first = -1;
    for (int i = 0; i < n; ++i) {
        const int p = perm[i];
        double s = b[p];
        b[p] = b[i];
        // first is the index of the first non-zero value; the terms before it are zero and are
        // skipped, which helps with the identity columns passed by dampedInverse().
        if (first >= 0) {
            for (int k = first; k < i; ++k) s -= W(i, k) * b[k];
        } else if (s != 0.0) {
            first = i;
        }
        b[i] = s;
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int k = i + 1; k < n; ++k) s -= W(i, k) * b[k];
        b[i] = s / W(i, i);
    }
}

// (A + 0.01 I)^-1 of a square matrix into result (already the identity).
void dampedInverse(const KvMatrixArb& a, KvMatrixArb& result) {
    const int n = a.numRows;
    if (!a.storage || !result.storage || n == 0) return;
    std::vector<double> w(std::size_t(int64_t(n) * n));
    std::memcpy(w.data(), a.storage + 1, w.size() * sizeof(double));
    // Even an all-zero matrix can be factorised after this, and its inverse comes out as 100 on
    // the diagonal.
    for (int i = 0; i < n; ++i) w[std::size_t(int64_t(i) * n + i)] += kDamping;
    std::vector<int> perm;
    // On failure result is still the identity, and that is what inverse() returns.
    if (!croutDecompose(w.data(), n, perm)) return;
    std::vector<double> column(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
        // Each identity column is the right side for the matching column of the inverse, so result
        // is replaced column by column.
        for (int r = 0; r < n; ++r) column[r] = result.storage[int64_t(r) * n + c + 1];
        croutSolve(w.data(), n, perm, column.data());
        for (int r = 0; r < n; ++r) result.storage[int64_t(r) * n + c + 1] = column[r];
    }
}

}  // namespace

KvMatrixArb KvMatrixArb::inverse(const KvMatrixArb& a) {
    const bool square = a.numRows == a.numCols;
    if (!square) message(kNotSquareInvert);
    KvMatrixArb result(a.numRows, a.numCols);
    result.fill(0.0);
    for (int i = 0; i < result.numRows && i < result.numCols; ++i) result.at(i, i) = 1.0;
    // A matrix that is not square has no inverse: the identity of its shape.
    if (square) dampedInverse(a, result);
    result.temporary = 1;
    return result;
}

// Computes inverse(AᵀA) times Aᵀ, with the damping of inverse() applied to AᵀA: the 1x1 matrix [2]
// gives 2 / 4.01, about 0.4988. The result has a's dimensions swapped.
KvMatrixArb KvMatrixArb::pseudoInverse(const KvMatrixArb& a) {
    KvMatrixArb t = transposeConstruct(a);
    KvMatrixArb normal(a.numCols, a.numCols);
    normal = multiplyConstruct(t, a);
    KvMatrixArb normalInverse = inverse(normal);
    KvMatrixArb result(a.numCols, a.numRows);
    result = multiplyConstruct(normalInverse, t);
    return result;
}

// Returns the lower triangular L whose product with its transpose is a. Only a's diagonal and
// upper triangle are used as input; L grows below the diagonal, with its own diagonal kept in d
// until the end. For (4, 2), (2, 5): d[0] = 2, l(1, 0) = 2 / 2 = 1 and d[1] = sqrt(5 - 1) = 2.
KvMatrixArb KvMatrixArb::cholesky(const KvMatrixArb& a) {
    if (a.numRows != a.numCols) message("Cholesky matrix isn't square\n");
    KvMatrixArb l(a.numRows, a.numCols);
    l = a;  // a private copy, also when a shares its block
    const int n = l.numRows < l.numCols ? l.numRows : l.numCols;
    if (l.storage && n > 0) {
        std::vector<double> d(static_cast<std::size_t>(n), 0.0);
        for (int i = 0; i < n; ++i) {
            for (int j = i; j < n; ++j) {
                double s = l.at(i, j);
                for (int k = 0; k < i; ++k) s -= l.at(i, k) * l.at(j, k);
                if (j == i) {
                    if (s <= 0.0) {
                        message("Cholesky matrix definitely not positive definite\n");
                        break;
                    }
                    d[i] = std::sqrt(s);
                } else {
                    l.at(j, i) = s / d[i];
                }
            }
        }
        // The upper triangle still holds a's values, which the loop above needed, so it can be
        // cleared only now.
        for (int i = 0; i < n; ++i) {
            for (int j = i + 1; j < l.numCols; ++j) l.at(i, j) = 0.0;
            l.at(i, i) = d[i];
        }
    }
    l.temporary = 1;
    return l;
}

// Replaces the elements with the packed factors, without the damping that inverse() adds.
// permutation is filled for luBackSubstitute() and stays unchanged when the result is false.
bool KvMatrixArb::luDecompose(std::vector<int>& permutation) {
    if (numRows != numCols) {
        message(kNotSquareInvert);
        return false;
    }
    if (!storage) return numRows == 0;
    return croutDecompose(storage + 1, numRows, permutation);
}

// Expects the matrix as luDecompose() left it, with the same permutation. Unsuitable sizes or a
// permutation entry outside 0 to n - 1 make it return with b unchanged, since the entries are used
// as indices into b.
void KvMatrixArb::luBackSubstitute(const std::vector<int>& permutation,
                                   std::vector<double>& b) const {
    const int n = numRows;
    if (!storage || numRows != numCols || permutation.size() < std::size_t(n) ||
        b.size() < std::size_t(n))
        return;
    for (int i = 0; i < n; ++i)
        if (permutation[i] < 0 || permutation[i] >= n) return;
    croutSolve(storage + 1, n, permutation, b.data());
}

// ------------------------------------------------------------ in place

void KvMatrixArb::fill(double value) {
    if (!storage) return;
    const int64_t n = count();
    for (int64_t i = 1; i <= n; ++i) storage[i] = value;
}

void KvMatrixArb::setZero() {
    fill(0.0);
}

// A matrix that is not square is logged but still gets ones on its main diagonal and zeros
// elsewhere.
void KvMatrixArb::setIdentity() {
    if (numRows != numCols) message(kNotSquareInvert);
    if (!storage) return;
    for (int r = 0; r < numRows; ++r)
        for (int c = 0; c < numCols; ++c) at(r, c) = (r == c) ? 1.0 : 0.0;
}

void KvMatrixArb::applyInPlace(Function f) {
    if (!f || !storage) return;
    const int64_t n = count();
    for (int64_t i = 1; i <= n; ++i) storage[i] = f(storage[i]);
}

void KvMatrixArb::transposeInPlace() {
    if (!storage) return;
    // The transposed copy is complete before the assignment gives up the old block, and the
    // differing shape means a new block is taken.
    if (numRows != numCols) {
        *this = transposeConstruct(*this);
        return;
    }
    // Visiting only c > r swaps each pair once; going over the full square would swap everything
    // back.
    for (int r = 0; r < numRows; ++r)
        for (int c = r + 1; c < numCols; ++c) {
            const double a = at(r, c), b = at(c, r);
            std::swap(at(r, c), at(c, r));
            Halden::Log::print("Swapping %f, and %f to %f, and %f\n", a, b, at(r, c), at(c, r));
        }
}

// A request beyond the matrix is logged but still carried out, with element() giving 0.0 for slots
// outside the block. Whatever into held is discarded.
void KvMatrixArb::extract(int rows, int cols, KvMatrixArb& into, int firstRow, int firstCol) const {
    if (int64_t(firstRow) + rows > numRows || int64_t(firstCol) + cols > numCols)
        message("Can't extract from matrix, as it's not big enough.\n");
    // Built apart first, so that into may be this matrix.
    KvMatrixArb block(rows, cols);
    if (block.storage)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                block.at(r, c) = element(int(int64_t(firstRow) + r), int(int64_t(firstCol) + c));
    into.resize(block.numRows, block.numCols);
    into.copyElementsFrom(block);
}

// ------------------------------------------------------------ tests

bool KvMatrixArb::equals(const KvMatrixArb& b) const {
    if (numRows != b.numRows || numCols != b.numCols) return false;
    if (!storage || !b.storage) return count() == 0 || storage == b.storage;
    const int64_t n = count();
    for (int64_t i = 1; i <= n; ++i)
        if (storage[i] > b.storage[i] || b.storage[i] > storage[i]) return false;
    return true;
}

// The limits are inclusive: with x = 1 and a tolerance of 0.5, y = 1.5 still matches.
bool KvMatrixArb::equalsWithin(const KvMatrixArb& b, double tolerance) const {
    if (numRows != b.numRows || numCols != b.numCols) return false;
    if (!storage || !b.storage) return count() == 0 || storage == b.storage;
    const int64_t n = count();
    for (int64_t i = 1; i <= n; ++i) {
        const double x = storage[i], y = b.storage[i];
        if (y > x + tolerance || x - tolerance > y) return false;
    }
    return true;
}

bool KvMatrixArb::isZero(double tolerance) const {
    if (!storage) return true;
    const int64_t n = count();
    for (int64_t i = 1; i <= n; ++i)
        if (std::fabs(storage[i]) > tolerance) return false;
    return true;
}

// The comparison is exact, so a product that is only close to the identity fails. A matrix without
// storage passes.
bool KvMatrixArb::isIdentity() const {
    if (numRows != numCols) message(kNotSquareInvert);
    if (!storage) return true;
    for (int r = 0; r < numRows; ++r)
        for (int c = 0; c < numCols; ++c)
            if (!(at(r, c) == (r == c ? 1.0 : 0.0))) return false;
    return true;
}

// ------------------------------------------------------------ reductions

double KvMatrixArb::sum() const {
    double s = 0.0;
    if (storage)
        for (int64_t i = 1, n = count(); i <= n; ++i) s += storage[i];
    return s;
}

double KvMatrixArb::sumAbs() const {
    double s = 0.0;
    if (storage)
        for (int64_t i = 1, n = count(); i <= n; ++i) s += std::fabs(storage[i]);
    return s;
}

// With no elements this is 0.0 / 0.0, which gives NaN.
double KvMatrixArb::mean() const {
    return sum() / double(count());
}

// The search starts from a fixed value, so a matrix without elements returns that value, as does
// one whose elements all lie below it.
double KvMatrixArb::maxValue() const {
    double best = -3.4028234663852886e38;
    if (storage)
        for (int64_t i = 1, n = count(); i <= n; ++i)
            if (storage[i] > best) best = storage[i];
    return best;
}

double KvMatrixArb::minValue() const {
    double best = 3.4028234663852886e38;
    if (storage)
        for (int64_t i = 1, n = count(); i <= n; ++i)
            if (storage[i] < best) best = storage[i];
    return best;
}

// The square root of the sum of squares over all elements: 3 and 4 give 5.
double KvMatrixArb::norm() const {
    double s = 0.0;
    if (storage)
        for (int64_t i = 1, n = count(); i <= n; ++i) s += storage[i] * storage[i];
    return std::sqrt(s);
}

// For a matrix that is not square the diagonal is summed as far as it goes, after the log line.
double KvMatrixArb::trace() const {
    if (numRows != numCols) message("Matrix is not square, can't calculate trace\n");
    double s = 0.0;
    if (storage)
        for (int i = 0; i < numRows && i < numCols; ++i) s += at(i, i);
    return s;
}

namespace {

// Expansion along the first column; m is row-major n x n.
double det3(double a00, double a01, double a02, double a10, double a11, double a12, double a20,
            double a21, double a22) {
    return a00 * (a11 * a22 - a12 * a21) - a10 * (a01 * a22 - a02 * a21) +
           a20 * (a01 * a12 - a02 * a11);
}

}  // namespace

// Handles sizes 1 to 4 and returns 0.0 for others, so a 0.0 does not by itself mean the matrix is
// singular. Rows (1, 2) and (3, 4) give 1 * 4 - 3 * 2 = -2.
double KvMatrixArb::determinant() const {
    if (!storage || numRows != numCols || numRows < 1 || numRows > 4) return 0.0;
    const KvMatrixArb& m = *this;
    switch (numRows) {
        case 1:
            return m.at(0, 0);
        case 2:
            return m.at(0, 0) * m.at(1, 1) - m.at(1, 0) * m.at(0, 1);
        case 3:
            return det3(m.at(0, 0), m.at(0, 1), m.at(0, 2), m.at(1, 0), m.at(1, 1), m.at(1, 2),
                        m.at(2, 0), m.at(2, 1), m.at(2, 2));
        // Only size 4 gets here. It expands along column 0: each minor leaves out row r and that
        // column, and the sign alternates, starting with plus.
        default: {
            double d = 0.0;
            for (int r = 0; r < 4; ++r) {
                double minor[9];
                int n = 0;
                for (int rr = 0; rr < 4; ++rr) {
                    if (rr == r) continue;
                    for (int c = 1; c < 4; ++c) minor[n++] = m.at(rr, c);
                }
                const double cof = det3(minor[0], minor[1], minor[2], minor[3], minor[4], minor[5],
                                        minor[6], minor[7], minor[8]);
                d += ((r & 1) ? -1.0 : 1.0) * m.at(r, 0) * cof;
            }
            return d;
        }
    }
}

// Reports the position through r and c, or -1 for both without storage. The strict comparison
// keeps the first of equal minima in row order: (3, 1), (1, 2) gives 1 at (0, 1).
double KvMatrixArb::minElement(int& r, int& c) const {
    if (!storage) {
        r = c = -1;
        return 0.0;
    }
    r = c = 0;
    if (count() == 0) return element(0, 0);  // writes the out-of-range line
    double best = at(0, 0);
    for (int i = 0; i < numRows; ++i)
        for (int j = 0; j < numCols; ++j)
            if (at(i, j) < best) {
                best = at(i, j);
                r = i;
                c = j;
            }
    return best;
}

// Works like minElement(), with the first of equal maxima kept.
double KvMatrixArb::maxElement(int& r, int& c) const {
    if (!storage) {
        r = c = -1;
        return 0.0;
    }
    r = c = 0;
    if (count() == 0) return element(0, 0);
    double best = at(0, 0);
    for (int i = 0; i < numRows; ++i)
        for (int j = 0; j < numCols; ++j)
            if (at(i, j) > best) {
                best = at(i, j);
                r = i;
                c = j;
            }
    return best;
}

// ------------------------------------------------------------ text

std::ostream& operator<<(std::ostream& os, const KvMatrixArb& m) {
    os << "There are " << m.numRows << " rows.\n";
    os << "There are " << m.numCols << " columns.\n";
    os << "[\n";
    if (m.storage)
        for (int r = 0; r < m.numRows; ++r) {
            for (int c = 0; c < m.numCols; ++c) {
                // Elements are formatted here with three significant digits, so the stream's
                // precision does not affect them: 1234.5 appears as 1.23e+03. The sum in the last
                // line does follow the stream's settings.
                char text[64];
                std::snprintf(text, sizeof(text), "%10.3g ",
                              m.storage[int64_t(r) * m.numCols + c + 1]);
                os << text;
            }
            os << ";" << std::endl;
        }
    os << "]\n";
    os << "The sum of the elements of the above matrix is " << m.sum() << std::endl;
    return os;
}
