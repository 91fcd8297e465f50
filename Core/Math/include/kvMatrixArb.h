#ifndef KV_MATRIX_ARB_H
#define KV_MATRIX_ARB_H

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "kvMultiThreader.h"

// Dense row-major matrix of doubles of any size.
//
// Storage is one block from the C allocator of (rows + 1) * columns doubles
// (at least one): slot 0 holds the share count (0.0 when one matrix holds the
// block, n when n further matrices share it), element (r, c) is slot
// r * columns + c + 1. Results of operations that return a new matrix are
// marked temporary, and a copy of a temporary shares its block instead of
// copying the elements, so results can be returned cheaply. Misuse writes one
// fixed line to the standard error stream and the operation goes on, without
// ever reading or writing outside a block; a refused allocation leaves an
// empty 0 x 0 matrix, which every later operation accepts. The share count is
// neither atomic nor locked: matrices sharing a block belong to one thread.
// The three products run their rows on all processors through the fork-join
// runner.
class KvMatrixArb : public Halden::Thread::Forker<KvMatrixArb> {
public:
    using Function = double (*)(double);

    KvMatrixArb();
    KvMatrixArb(int rows, int cols);
    // Shares the block of a temporary, deep-copies any other matrix.
    KvMatrixArb(const KvMatrixArb& other);
    ~KvMatrixArb();

    // Copies the elements into a block of its own (never into a shared one);
    // the temporary flag of this matrix is unchanged.
    KvMatrixArb& operator=(const KvMatrixArb& other);

    // Gives up the block: drops the share count, or frees the block when no
    // other matrix shares it.
    void release();
    // A fresh block of the new size; elements unset.
    void resize(int rows, int cols);
    void addShare();

    int rows() const { return numRows; }
    int cols() const { return numCols; }
    // Address of element (0, 0) / (r, 0); no check; null without a block.
    double* data() const { return storage ? storage + 1 : nullptr; }
    double* row(int r) const;
    // Range-tested slot of (r, c): the test is on the linear slot only, so a
    // column past the end of a row reaches into the next row.
    int index(int r, int c) const;
    double element(int r, int c) const;
    void setElement(int r, int c, double value);

    // New matrices; all but applyConstruct and pseudoInverse are temporary.
    static KvMatrixArb multiplyConstruct(const KvMatrixArb& a, const KvMatrixArb& b);
    static KvMatrixArb subtractConstruct(const KvMatrixArb& a, const KvMatrixArb& b);
    static KvMatrixArb addConstruct(const KvMatrixArb& a, const KvMatrixArb& b);
    static KvMatrixArb scaleConstruct(const KvMatrixArb& a, const double& s);
    static KvMatrixArb divideConstruct(const KvMatrixArb& a, const double& s);
    static KvMatrixArb subtractScalarConstruct(const KvMatrixArb& a, const double& s);
    static KvMatrixArb transposeConstruct(const KvMatrixArb& a);
    static KvMatrixArb transposeTimesSelfConstruct(const KvMatrixArb& a);
    static KvMatrixArb transposeTimesConstruct(const KvMatrixArb& a, const KvMatrixArb& b);
    // (A + 0.01 I)^-1 by Crout LU with implicit row scaling; the identity when
    // a row is singular after the damping.
    static KvMatrixArb inverse(const KvMatrixArb& a);
    // Lower-triangular L with L * L^T = A.
    static KvMatrixArb cholesky(const KvMatrixArb& a);
    static KvMatrixArb applyConstruct(const KvMatrixArb& a, Function f);
    // (A^T A + 0.01 I)^-1 A^T.
    static KvMatrixArb pseudoInverse(const KvMatrixArb& a);

    // The same operations called on the first operand.
    KvMatrixArb multiplyConstruct(const KvMatrixArb& b) const {
        return multiplyConstruct(*this, b);
    }
    KvMatrixArb subtractConstruct(const KvMatrixArb& b) const {
        return subtractConstruct(*this, b);
    }
    KvMatrixArb addConstruct(const KvMatrixArb& b) const { return addConstruct(*this, b); }
    KvMatrixArb scaleConstruct(const double& s) const { return scaleConstruct(*this, s); }
    KvMatrixArb divideConstruct(const double& s) const { return divideConstruct(*this, s); }
    KvMatrixArb subtractScalarConstruct(const double& s) const {
        return subtractScalarConstruct(*this, s);
    }
    KvMatrixArb transposeConstruct() const { return transposeConstruct(*this); }
    KvMatrixArb transposeTimesSelfConstruct() const { return transposeTimesSelfConstruct(*this); }
    KvMatrixArb transposeTimesConstruct(const KvMatrixArb& b) const {
        return transposeTimesConstruct(*this, b);
    }
    KvMatrixArb inverse() const { return inverse(*this); }
    KvMatrixArb cholesky() const { return cholesky(*this); }
    KvMatrixArb applyConstruct(Function f) const { return applyConstruct(*this, f); }
    KvMatrixArb pseudoInverse() const { return pseudoInverse(*this); }

    // In place.
    void setZero();
    void setIdentity();
    void fill(double value);
    void applyInPlace(Function f);
    // Swaps (r, c) with (c, r) for c > r, reporting each swap on standard
    // output; a matrix that is not square becomes its transpose.
    void transposeInPlace();
    // into becomes the rows x cols block of this matrix starting at
    // (firstRow, firstCol).
    void extract(int rows, int cols, KvMatrixArb& into, int firstRow, int firstCol) const;

    // Elements differ only when one is greater than the other (a NaN never
    // differs).
    bool equals(const KvMatrixArb& b) const;
    bool equalsWithin(const KvMatrixArb& b, double tolerance) const;
    bool isZero(double tolerance) const;
    bool isIdentity() const;

    double sum() const;
    double sumAbs() const;
    double mean() const;
    double maxValue() const;
    double minValue() const;
    double norm() const;
    double trace() const;
    // Cofactor expansion for 1 to 4 rows; 0.0 otherwise.
    double determinant() const;
    // The least / greatest element and its position; the first wins a tie.
    double minElement(int& r, int& c) const;
    double maxElement(int& r, int& c) const;

    // Crout factorisation in place (no damping); false, and the matrix
    // unchanged, when a row is singular.
    bool luDecompose(std::vector<int>& permutation);
    // Solves with the factors of luDecompose; b holds the right-hand side.
    void luBackSubstitute(const std::vector<int>& permutation, std::vector<double>& b) const;

    // Row workers of the parallel products, run on the result.
    void multiplyRows(const KvMatrixArb& a, const KvMatrixArb& b, KvMatrixArb& result);
    void transposeTimesSelfRows(const KvMatrixArb& a, KvMatrixArb& result);
    void transposeTimesRows(const KvMatrixArb& a, const KvMatrixArb& b, KvMatrixArb& result);

    int32_t temporary;
    int32_t numRows;
    int32_t numCols;
    double* storage;

private:
    int64_t count() const { return int64_t(numRows) * numCols; }
    bool inBlock(int64_t slot) const;
    double at(int r, int c) const { return storage[int64_t(r) * numCols + c + 1]; }
    double& at(int r, int c) { return storage[int64_t(r) * numCols + c + 1]; }
    void allocate(int rows, int cols);
    void copyElementsFrom(const KvMatrixArb& other);
};

// A block of count doubles from the C allocator, or null after the
// allocation message.
double* allocateElements(int64_t count);
void freeElements(double* block);

std::ostream& operator<<(std::ostream& os, const KvMatrixArb& m);

#endif
