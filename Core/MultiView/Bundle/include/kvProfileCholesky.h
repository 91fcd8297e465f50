#ifndef KV_PROFILE_CHOLESKY_H
#define KV_PROFILE_CHOLESKY_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include <vnl/vnl_vector.h>

// The Cholesky factor of a symmetric positive definite matrix held in
// profile form (the lower triangle by rows, row i from column first[i] at
// offset[i]), formed in place, and the solve with it. Entry (i, j) of the
// factor is S(i, j) less the products L(i, k) L(j, k) for k ascending from
// the first column both rows hold, then divided by L(j, j): every entry
// takes that one sequence of operations however the work is blocked,
// vectorised or shared between threads, so the factor is that of the plain
// row-by-row loops to the bit on any processor count.

namespace Halden {
namespace MultiView {

class ProfileCholesky {
public:
    // Columns formed together; the rows below each block are shared between
    // the threads.
    static const std::size_t kColumnBlock = 32;

    // The rows from fullRows on may reach every column (the shared
    // parameters'); the others are short. Zeros at the start of a row are
    // left out of its products.
    ProfileCholesky(std::vector<double>& L, const std::vector<std::size_t>& profileFirst,
                    const std::vector<std::size_t>& offset, std::size_t N, std::size_t fullRows);

    // False when a pivot is not clearly positive; L is then spoilt.
    bool factor(bool parallel);
    // L L^T x = b with the factor.
    void solve(const std::vector<double>& b, vnl_vector<double>& x) const;

private:
    void tile(const std::uint32_t* rows, std::size_t count, std::size_t j0, std::size_t j1,
              bool inBlock);
    void finishRow(std::size_t i, std::size_t j0, std::size_t j1);
    void runTiles(const std::vector<std::uint32_t>& rows, std::size_t j0, std::size_t j1,
                  bool inBlock, bool parallel);

    // Entry (i, k) of the factor, k from first[i] to i.
    double* at(std::size_t i, std::size_t k) const { return start[i] + (k - first[i]); }

    const std::size_t N, fullRows;
    std::vector<std::size_t> first;
    std::vector<double*> start;  // entry (i, first[i])

    // The current block's columns: their first columns, the factor's rows
    // of them left of the block by column (the panel, from panelFirst), and
    // the block's own factor by column.
    std::size_t columnFirst[kColumnBlock];
    std::size_t columnMin = 0, columnMax = 0;
    std::vector<double> panel;
    std::size_t panelFirst = 0;
    double within[kColumnBlock * kColumnBlock];
};

}  // namespace MultiView
}  // namespace Halden

#endif
