#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "kvJobScope.h"
#include "kvLog.h"
#include "kvMatrixArb.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

KvMatrixArb make(int rows, int cols, std::initializer_list<double> values) {
    KvMatrixArb m(rows, cols);
    int i = 0;
    for (double v : values) m.setElement(i / cols, i % cols, v), ++i;
    return m;
}

std::string text(const KvMatrixArb& m) {
    std::ostringstream os;
    os << m;
    return os.str();
}

}  // namespace

TEST(KvMatrixArb, EmptyMatrix) {
    KvMatrixArb e;
    EXPECT_EQ(e.storage, nullptr);
    EXPECT_EQ(e.rows(), 0);
    EXPECT_EQ(e.sum(), 0.0);
    EXPECT_TRUE(std::isnan(e.mean()));
    EXPECT_EQ(e.maxValue(), -3.4028234663852886e38);
    EXPECT_EQ(e.minValue(), 3.4028234663852886e38);
    EXPECT_EQ(e.norm(), 0.0);
    EXPECT_EQ(e.determinant(), 0.0);
    EXPECT_EQ(e.trace(), 0.0);
    EXPECT_EQ(text(e),
              "There are 0 rows.\nThere are 0 columns.\n[\n]\n"
              "The sum of the elements of the above matrix is 0\n");
    KvMatrixArb copy(e);  // deep: a block of one slot
    ASSERT_NE(copy.storage, nullptr);
    EXPECT_EQ(copy.storage[0], 0.0);
    int r = 5, c = 5;
    e.minElement(r, c);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(c, -1);
}

TEST(KvMatrixArb, TextForm) {
    EXPECT_EQ(text(make(2, 2, {1, 2.5, -3, 1234567})),
              "There are 2 rows.\nThere are 2 columns.\n[\n"
              "         1        2.5 ;\n        -3   1.23e+06 ;\n]\n"
              "The sum of the elements of the above matrix is 1.23457e+06\n");
}

TEST(KvMatrixArb, InverseAddsDamping) {
    KvMatrixArb zero(2, 2);
    zero.setZero();
    KvMatrixArb inv = KvMatrixArb::inverse(zero);
    EXPECT_TRUE(inv.temporary);
    EXPECT_NEAR(inv.element(0, 0), 100.0, 1e-9);
    EXPECT_NEAR(inv.element(1, 1), 100.0, 1e-9);
    EXPECT_EQ(inv.element(0, 1), 0.0);

    EXPECT_EQ(make(1, 1, {2}).inverse().element(0, 0), 1.0 / 2.01);
    // Singular after the damping: the identity, without a message.
    CaptureStderr();
    EXPECT_EQ(make(1, 1, {-0.01}).inverse().element(0, 0), 1.0);
    EXPECT_EQ(GetCapturedStderr(), "");

    const KvMatrixArb a = make(3, 3, {4, -2, 1, 3, 6, -4, 2, 1, 8});
    KvMatrixArb damped = a;
    for (int i = 0; i < 3; ++i) damped.setElement(i, i, a.element(i, i) + 0.01);
    KvMatrixArb product = KvMatrixArb::multiplyConstruct(KvMatrixArb::inverse(a), damped);
    product.setElement(0, 0, product.element(0, 0));
    KvMatrixArb identity(3, 3);
    identity.setIdentity();
    EXPECT_TRUE(product.equalsWithin(identity, 1e-12));
    // A pivot row exchange is needed for this one.
    const KvMatrixArb p = make(2, 2, {0, 1, 1, 0});
    EXPECT_TRUE(KvMatrixArb::multiplyConstruct(p.inverse(), make(2, 2, {0.01, 1, 1, 0.01}))
                    .equalsWithin(make(2, 2, {1, 0, 0, 1}), 1e-12));
}

TEST(KvMatrixArb, InverseOfNonSquareMatrix) {
    CaptureStderr();
    KvMatrixArb inv = KvMatrixArb::inverse(make(2, 3, {1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(GetCapturedStderr(), "Matrix to invert isn't square\n");
    EXPECT_EQ(inv.rows(), 2);
    EXPECT_EQ(inv.cols(), 3);
    EXPECT_TRUE(inv.equals(make(2, 3, {1, 0, 0, 0, 1, 0})));
}

TEST(KvMatrixArb, Cholesky) {
    KvMatrixArb l = KvMatrixArb::cholesky(make(2, 2, {4, 2, 2, 3}));
    EXPECT_TRUE(l.temporary);
    EXPECT_TRUE(l.equals(make(2, 2, {2, 0, 1, std::sqrt(2.0)})));

    CaptureStderr();
    KvMatrixArb::cholesky(make(2, 2, {1, 2, 2, 1}));
    EXPECT_EQ(GetCapturedStderr(), "Cholesky matrix definitely not positive definite\n");

    // A shared source is not written through.
    KvMatrixArb source = KvMatrixArb::scaleConstruct(make(2, 2, {4, 2, 2, 3}), 1.0);
    KvMatrixArb alias(source);
    KvMatrixArb::cholesky(alias);
    EXPECT_TRUE(source.equals(make(2, 2, {4, 2, 2, 3})));
}

TEST(KvMatrixArb, CholeskyBeyondThousandRows) {
    const int n = 1001;
    KvMatrixArb a(n, n);
    a.setIdentity();
    a.setElement(n - 1, n - 1, 9.0);
    KvMatrixArb l = a.cholesky();
    EXPECT_EQ(l.element(0, 0), 1.0);
    EXPECT_EQ(l.element(n - 1, n - 1), 3.0);
    EXPECT_EQ(l.sum(), n - 1 + 3.0);
}

TEST(KvMatrixArb, CopiesOfATemporaryShareOneBlock) {
    KvMatrixArb a = make(2, 2, {1, 2, 3, 4});
    KvMatrixArb* first = new KvMatrixArb(KvMatrixArb::multiplyConstruct(a, a));
    KvMatrixArb* second = new KvMatrixArb(*first);
    KvMatrixArb* third = new KvMatrixArb(*second);
    EXPECT_TRUE(first->temporary && second->temporary && third->temporary);
    EXPECT_EQ(first->storage, third->storage);
    EXPECT_EQ(first->storage[0], 2.0);
    second->setElement(0, 0, 42.0);
    EXPECT_EQ(first->element(0, 0), 42.0);
    EXPECT_EQ(third->element(0, 0), 42.0);
    delete second;
    EXPECT_EQ(first->storage[0], 1.0);
    delete first;
    EXPECT_EQ(third->storage[0], 0.0);
    EXPECT_EQ(third->element(1, 1), 22.0);
    delete third;  // the last holder frees the block (a double free would show under ASan)

    // A copy of a matrix built with a size owns its block.
    KvMatrixArb own(a);
    EXPECT_NE(own.storage, a.storage);
    EXPECT_FALSE(own.temporary);
    own.setElement(0, 0, 7.0);
    EXPECT_EQ(a.element(0, 0), 1.0);
}

TEST(KvMatrixArb, AssignmentIntoASharedMatrixDetachesIt) {
    KvMatrixArb t = KvMatrixArb::scaleConstruct(make(1, 2, {1, 2}), 2.0);
    KvMatrixArb sharer(t);
    ASSERT_EQ(t.storage, sharer.storage);
    sharer = make(1, 2, {9, 9});
    EXPECT_NE(sharer.storage, t.storage);
    EXPECT_EQ(t.storage[0], 0.0);
    EXPECT_TRUE(t.equals(make(1, 2, {2, 4})));
    EXPECT_TRUE(sharer.equals(make(1, 2, {9, 9})));
    EXPECT_TRUE(sharer.temporary);  // the flag of the target is kept

    // Assigning a sharer of the same block from its partner.
    KvMatrixArb u(t);
    u = t;
    EXPECT_NE(u.storage, t.storage);
    EXPECT_TRUE(u.equals(t));

    // Same shape and an unshared block: the block is reused.
    KvMatrixArb v(1, 2);
    double* block = v.storage;
    v = t;
    EXPECT_EQ(v.storage, block);
    v = v;
    EXPECT_TRUE(v.equals(t));
}

TEST(KvMatrixArb, RefusedAllocationLeavesAnEmptyMatrix) {
    CaptureStderr();
    KvMatrixArb huge(INT_MAX, INT_MAX);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(err.rfind("Failure to allocate matrix memory of size [", 0), 0u) << err;
    EXPECT_EQ(huge.storage, nullptr);
    EXPECT_EQ(huge.rows(), 0);
    EXPECT_EQ(huge.cols(), 0);

    // Everything afterwards works on it as on an empty matrix.
    CaptureStderr();
    huge.setZero();
    huge.fill(1.0);
    huge.setElement(3, 3, 1.0);
    EXPECT_EQ(huge.element(0, 0), 0.0);
    EXPECT_EQ(huge.sum(), 0.0);
    KvMatrixArb p = KvMatrixArb::multiplyConstruct(huge, make(0, 2, {}));
    EXPECT_EQ(p.rows(), 0);
    KvMatrixArb q = KvMatrixArb::multiplyConstruct(make(2, 3, {1, 2, 3, 4, 5, 6}), huge);
    EXPECT_EQ(q.rows(), 2);
    EXPECT_EQ(q.sum(), 0.0);
    KvMatrixArb inv = huge.inverse();
    KvMatrixArb chol = huge.cholesky();
    KvMatrixArb pinv = huge.pseudoInverse();
    KvMatrixArb tt = huge.transposeTimesSelfConstruct();
    KvMatrixArb copy(huge);
    copy = huge;
    huge = make(1, 1, {5});
    EXPECT_EQ(huge.element(0, 0), 5.0);
    text(copy);
    GetCapturedStderr();
}

TEST(KvMatrixArb, RangeTestedSlots) {
    const KvMatrixArb m = make(2, 3, {1, 2, 3, 4, 5, 6});
    CaptureStderr();
    EXPECT_EQ(m.element(0, 3), 4.0);  // reaches into the next row silently
    EXPECT_EQ(GetCapturedStderr(), "");
    const struct { int r, c; } outside[] = {{1, 3}, {2, 0}, {0, -1}, {-1, 0}, {100000, 100000}};
    for (const auto& o : outside) {
        SCOPED_TRACE(testing::Message() << o.r << "," << o.c);
        KvMatrixArb w = m;
        CaptureStderr();
        EXPECT_EQ(w.element(o.r, o.c), 0.0);
        w.setElement(o.r, o.c, 99.0);
        EXPECT_EQ(GetCapturedStderr(),
                  "Out of range KvMatrixArb indices used\nOut of range KvMatrixArb indices used\n");
        EXPECT_TRUE(w.equals(m));
    }
    EXPECT_EQ(*m.row(1), 4.0);
    EXPECT_EQ(m.data()[5], 6.0);
}

TEST(KvMatrixArb, ShapeMismatchesWriteTheirLine) {
    const KvMatrixArb a = make(2, 3, {1, 2, 3, 4, 5, 6});
    const KvMatrixArb b = make(2, 2, {1, 1, 1, 1});
    const struct {
        const char* name;
        KvMatrixArb (*op)(const KvMatrixArb&, const KvMatrixArb&);
        const char* line;
        int rows, cols;
    } cases[] = {
        {"multiply", &KvMatrixArb::multiplyConstruct, "Dimensions of matrix multiply don't match\n",
         2, 2},
        {"subtract", &KvMatrixArb::subtractConstruct, "Dimensions of matrix subtract don't match\n",
         2, 3},
        {"add", &KvMatrixArb::addConstruct, "Dimensions of matrix add don't match\n", 2, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureStderr();
        KvMatrixArb r = c.op(a, b);
        EXPECT_EQ(GetCapturedStderr(), c.line);
        EXPECT_EQ(r.rows(), c.rows);
        EXPECT_EQ(r.cols(), c.cols);
        EXPECT_TRUE(std::isfinite(r.sum()));
    }
    CaptureStderr();
    EXPECT_EQ(a.trace(), 6.0);
    EXPECT_FALSE(a.isIdentity());
    KvMatrixArb i = a;
    i.setIdentity();
    EXPECT_EQ(GetCapturedStderr(),
              "Matrix is not square, can't calculate trace\n"
              "Matrix to invert isn't square\nMatrix to invert isn't square\n");
    EXPECT_TRUE(i.equals(make(2, 3, {1, 0, 0, 0, 1, 0})));
    CaptureStderr();
    KvMatrixArb::cholesky(a);
    EXPECT_EQ(GetCapturedStderr(), "Cholesky matrix isn't square\n");
}

TEST(KvMatrixArb, ElementWiseResults) {
    const KvMatrixArb a = make(2, 3, {1, 2, 3, 4, 5, 6});
    const KvMatrixArb b = make(2, 3, {6, 5, 4, 3, 2, 1});
    const struct {
        const char* name;
        KvMatrixArb result;
        KvMatrixArb expected;
        bool temporary;
    } cases[] = {
        {"add", KvMatrixArb::addConstruct(a, b), make(2, 3, {7, 7, 7, 7, 7, 7}), true},
        {"subtract", a.subtractConstruct(b), make(2, 3, {-5, -3, -1, 1, 3, 5}), true},
        {"scale", a.scaleConstruct(2.0), make(2, 3, {2, 4, 6, 8, 10, 12}), true},
        {"divide", a.divideConstruct(2.0), make(2, 3, {0.5, 1, 1.5, 2, 2.5, 3}), true},
        {"subtract scalar", a.subtractScalarConstruct(1.0), make(2, 3, {0, 1, 2, 3, 4, 5}), true},
        {"transpose", a.transposeConstruct(), make(3, 2, {1, 4, 2, 5, 3, 6}), true},
        {"apply", a.applyConstruct([](double v) { return v * v; }),
         make(2, 3, {1, 4, 9, 16, 25, 36}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.result.equals(c.expected));
        EXPECT_EQ(bool(c.result.temporary), c.temporary);
    }
    KvMatrixArb unset = a.applyConstruct(nullptr);
    EXPECT_EQ(unset.rows(), 2);
    EXPECT_EQ(unset.cols(), 3);
    KvMatrixArb m = a;
    m.applyInPlace([](double v) { return -v; });
    m.applyInPlace(nullptr);
    EXPECT_EQ(m.sum(), -21.0);
}

TEST(KvMatrixArb, ReductionsAndSearches) {
    const KvMatrixArb m = make(2, 2, {3, 1, 1, 2});
    int r, c;
    EXPECT_EQ(m.minElement(r, c), 1.0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(c, 1);
    EXPECT_EQ(m.maxElement(r, c), 3.0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(c, 0);
    EXPECT_EQ(m.sum(), 7.0);
    EXPECT_EQ(make(1, 3, {-1, 2, -3}).sumAbs(), 6.0);
    EXPECT_EQ(m.mean(), 1.75);
    EXPECT_EQ(make(1, 2, {3, 4}).norm(), 5.0);
    EXPECT_EQ(m.trace(), 5.0);
    const KvMatrixArb withNan = make(1, 3, {NAN, 2, -1});
    EXPECT_EQ(withNan.maxValue(), 2.0);
    EXPECT_EQ(withNan.minValue(), -1.0);

    // A block without elements.
    KvMatrixArb noElements(0, 3);
    ASSERT_NE(noElements.storage, nullptr);
    CaptureStderr();
    noElements.minElement(r, c);
    EXPECT_EQ(GetCapturedStderr(), "Out of range KvMatrixArb indices used\n");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(c, 0);
}

TEST(KvMatrixArb, Determinant) {
    const struct {
        const char* name;
        KvMatrixArb m;
        double det;
    } cases[] = {
        {"1x1", make(1, 1, {-3}), -3},
        {"2x2", make(2, 2, {2, 3, 5, 7}), 2 * 7 - 3 * 5},
        {"3x3", make(3, 3, {2, 1, 1, 1, 3, 2, 1, 1, 1}), 1},
        {"4x4 triangular", make(4, 4, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 5}), 120},
        {"4x4 swap", make(4, 4, {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), -1},
        {"4x4 full", make(4, 4, {1, 2, 0, 1, 3, 1, 2, 0, 0, 1, 1, 2, 2, 0, 1, 1}), -14},
        {"not square", make(2, 3, {1, 2, 3, 4, 5, 6}), 0},
        {"5x5",
         make(5, 5, {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}),
         0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.m.determinant(), c.det) << c.name;
}

TEST(KvMatrixArb, ComparisonsTreatNaNAsEqual) {
    EXPECT_TRUE(make(1, 1, {NAN}).equals(make(1, 1, {5.0})));
    EXPECT_FALSE(make(1, 1, {NAN}).isIdentity());
    EXPECT_FALSE(make(1, 2, {1, 2}).equals(make(2, 1, {1, 2})));
    EXPECT_FALSE(make(1, 2, {1, 2}).equals(make(1, 2, {1, 3})));
    EXPECT_TRUE(make(1, 2, {1, 2}).equalsWithin(make(1, 2, {1.05, 1.95}), 0.1));
    EXPECT_FALSE(make(1, 2, {1, 2}).equalsWithin(make(1, 2, {1.2, 2}), 0.1));
    EXPECT_TRUE(make(1, 2, {0.01, -0.01}).isZero(0.02));
    EXPECT_FALSE(make(1, 2, {0.01, -0.03}).isZero(0.02));
    EXPECT_TRUE(make(2, 2, {1, 0, 0, 1}).isIdentity());
}

// Each swap is a diagnostic: the job's sink hears it, and nothing reaches
// the standard streams, in a job or out of one while not verbose.
TEST(KvMatrixArb, TransposeInPlace) {
    KvMatrixArb m = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    std::string heard;
    const Halden::Log::Sink sink([&heard](const std::string& text) { heard += text; });
    CaptureStdout();
    CaptureStderr();
    {
        Halden::JobScope job(0, sink);
        m.transposeInPlace();
    }
    std::fflush(stdout);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(heard,
              "Swapping 2.000000, and 4.000000 to 4.000000, and 2.000000\n"
              "Swapping 3.000000, and 7.000000 to 7.000000, and 3.000000\n"
              "Swapping 6.000000, and 8.000000 to 8.000000, and 6.000000\n");
    EXPECT_TRUE(m.equals(make(3, 3, {1, 4, 7, 2, 5, 8, 3, 6, 9})));
    if (!Halden::Log::verbose()) {
        CaptureStdout();
        CaptureStderr();
        m.transposeInPlace();
        std::fflush(stdout);
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(GetCapturedStdout(), "");
        EXPECT_TRUE(m.equals(make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9})));
    }
    KvMatrixArb n = make(2, 3, {1, 2, 3, 4, 5, 6});
    n.transposeInPlace();
    EXPECT_TRUE(n.equals(make(3, 2, {1, 4, 2, 5, 3, 6})));
}

TEST(KvMatrixArb, Extract) {
    const KvMatrixArb m = make(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    KvMatrixArb into;
    m.extract(2, 2, into, 1, 1);
    EXPECT_TRUE(into.equals(make(2, 2, {5, 6, 8, 9})));
    CaptureStderr();
    m.extract(2, 2, into, 2, 2);
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(err.rfind("Can't extract from matrix, as it's not big enough.\n", 0), 0u);
    EXPECT_EQ(into.rows(), 2);
    EXPECT_EQ(into.element(0, 0), 9.0);
    KvMatrixArb self = m;
    self.extract(1, 3, self, 2, 0);  // into itself
    EXPECT_TRUE(self.equals(make(1, 3, {7, 8, 9})));
}

TEST(KvMatrixArb, PseudoInverse) {
    const KvMatrixArb a = make(3, 2, {100, 0, 0, 200, 100, 100});
    KvMatrixArb p = KvMatrixArb::pseudoInverse(a);
    EXPECT_FALSE(p.temporary);
    EXPECT_EQ(p.rows(), 2);
    EXPECT_EQ(p.cols(), 3);
    KvMatrixArb identity(2, 2);
    identity.setIdentity();
    EXPECT_TRUE(KvMatrixArb::multiplyConstruct(p, a).equalsWithin(identity, 1e-5));
    // N singular: the identity replaces its inverse, so the result is A^T.
    const KvMatrixArb z = make(2, 1, {0, 0});
    EXPECT_TRUE(z.pseudoInverse().equals(make(1, 2, {0, 0})));
}

TEST(KvMatrixArb, LuSolve) {
    KvMatrixArb a = make(3, 3, {2, 1, 1, 4, -6, 0, -2, 7, 2});
    std::vector<int> perm;
    ASSERT_TRUE(a.luDecompose(perm));
    std::vector<double> b = {5, -2, 9};  // solution (1, 1, 2)
    a.luBackSubstitute(perm, b);
    EXPECT_NEAR(b[0], 1.0, 1e-12);
    EXPECT_NEAR(b[1], 1.0, 1e-12);
    EXPECT_NEAR(b[2], 2.0, 1e-12);

    KvMatrixArb singular = make(2, 2, {1, 2, 0, 0});
    EXPECT_FALSE(singular.luDecompose(perm));
    EXPECT_TRUE(singular.equals(make(2, 2, {1, 2, 0, 0})));
}
