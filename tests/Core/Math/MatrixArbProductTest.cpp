#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kvMatrixArb.h"

namespace {

KvMatrixArb filled(int rows, int cols, double seed) {
    KvMatrixArb m(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            m.setElement(r, c, std::sin(seed + 0.37 * r + 1.91 * c) * 10);
    return m;
}

// Every element summed in the order of its inner index, like the row workers.
KvMatrixArb naiveProduct(const KvMatrixArb& a, const KvMatrixArb& b, bool transposeA) {
    const int rows = transposeA ? a.cols() : a.rows();
    const int inner = transposeA ? a.rows() : a.cols();
    KvMatrixArb r(rows, b.cols());
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < b.cols(); ++j) {
            double s = 0.0;
            for (int k = 0; k < inner; ++k)
                s += (transposeA ? a.element(k, i) : a.element(i, k)) * b.element(k, j);
            r.setElement(i, j, s);
        }
    return r;
}

struct Products {
    KvMatrixArb a = filled(37, 23, 0.5);
    KvMatrixArb b = filled(23, 19, 1.5);
    KvMatrixArb c = filled(37, 11, 2.5);
    KvMatrixArb ab = naiveProduct(a, b, false);
    KvMatrixArb ata = naiveProduct(a, a, true);
    KvMatrixArb atc = naiveProduct(a, c, true);

    bool allEqual() const {
        return KvMatrixArb::multiplyConstruct(a, b).equals(ab) &&
               KvMatrixArb::transposeTimesSelfConstruct(a).equals(ata) &&
               KvMatrixArb::transposeTimesConstruct(a, c).equals(atc);
    }
};

// Runs the products from inside the threads of another run.
class Outer : public Halden::Thread::Forker<Outer> {
public:
    Outer() { target = this; }
    void work(const Products& p, std::vector<int>& ok) {
        const KvMatrixArb product = KvMatrixArb::multiplyConstruct(p.a, p.b);
        const bool nestedSerially = product.threadCount() == 1;
        ok[threadIndex()] = (p.allEqual() && nestedSerially) ? 1 : 2;
    }
};

}  // namespace

TEST(KvMatrixArbProducts, SameElementsAsOneThread) {
    const Products p;
    EXPECT_TRUE(KvMatrixArb::multiplyConstruct(p.a, p.b).temporary);
    EXPECT_TRUE(p.allEqual());
    const KvMatrixArb ata = KvMatrixArb::transposeTimesSelfConstruct(p.a);
    EXPECT_EQ(ata.rows(), 23);
    EXPECT_EQ(ata.cols(), 23);
    EXPECT_EQ(ata.element(3, 17), ata.element(17, 3));
}

TEST(KvMatrixArbProducts, InsideAnotherRun) {
    const Products p;
    Outer outer;
    std::vector<int> ok(1024, 0);
    outer.run(&Outer::work, p, ok);
    const int n = outer.threadCount();
    for (int t = 0; t < n; ++t) EXPECT_EQ(ok[t], 1) << "thread " << t;
}

TEST(KvMatrixArbProducts, EmptyInnerLengthGivesZeros) {
    KvMatrixArb a(3, 0), b(0, 2);
    KvMatrixArb r = KvMatrixArb::multiplyConstruct(a, b);
    EXPECT_EQ(r.rows(), 3);
    EXPECT_EQ(r.cols(), 2);
    EXPECT_TRUE(r.isZero(0.0));
}
