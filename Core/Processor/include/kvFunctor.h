#pragma once

#include <algorithm>

#include "kvImgProc.h"
#include "kvPixelFunctor.h"
#include "kvTexture.h"

// Per-pixel processors: an op applied to every pixel of the window on all
// workers. Inputs are read through their axes (origin, then edge mode) in
// runs over which the step through the input stays constant; the output is
// addressed directly through its start and stride.

namespace Halden {
namespace Processor {

namespace Detail {

// Walks columns [x0, x1) of sampling row y of `in`, calling f(inputPixel,
// count, step) for each run (step 0 and the fill pixel outside).
template <class Tex, class F>
inline void forRuns(const Tex& in, const typename Tex::Storage& fill, int y, int x0, int x1,
                    F&& f) {
    int stepY, runY;
    const int row = in.y.index(y, &stepY, &runY);
    const typename Tex::Storage* rowPtr = row >= 0 ? in.row(row) : nullptr;
    for (int x = x0; x < x1;) {
        int step, run;
        const int col = in.x.index(x, &step, &run);
        const int n = std::min(run, x1 - x);
        if (col < 0 || !rowPtr)
            f(&fill, n, 0);
        else
            f(rowPtr + col, n, step);
        x += n;
    }
}

}  // namespace Detail

// Changes the pixels of one texture in place; polls the interruptor before
// every row.
template <class P, class Op, class Q = Pixel::WorkingOf<P>>
class Functor1 : public KvImgProc1<KvTexture<P, Q>> {
public:
    explicit Functor1(Op& op) : m_op(&op) { this->enabled = true; }
    ~Functor1() override {}

    void processRows() override {
        int y0, y1, x0, x1;
        this->threadRows(y0, y1);
        this->windowColumns(x0, x1);
        if (y1 <= y0 || x1 <= x0) return;
        KvTexture<P, Q>& t = *this->texture;
        Op& op = *m_op;
        for (int y = y0; y < y1; ++y) {
            if (this->isInterrupted()) return;
            P* p = t.row(y - t.y.start) + (x0 - t.x.start);
            for (int x = x0; x < x1; ++x, ++p) op(*p);
        }
    }

private:
    Op* m_op;
};

// Reads an input texture at the coordinates of each output pixel and writes
// the op's result into the output.
template <class In, class Out, class Op, class QIn = Pixel::WorkingOf<In>,
          class QOut = Pixel::WorkingOf<Out>>
class Functor2 : public KvImgProc2<KvTexture<In, QIn>, KvTexture<Out, QOut>> {
public:
    explicit Functor2(Op& op) : m_op(&op) { this->enabled = true; }
    ~Functor2() override {}

    void processRows() override {
        int y0, y1, x0, x1;
        this->threadRows(y0, y1);
        this->windowColumns(x0, x1);
        if (y1 <= y0 || x1 <= x0) return;
        const KvTexture<In, QIn>& in = *this->input;
        KvTexture<Out, QOut>& out = *this->output;
        const In fill = in.fillValue;
        Op& op = *m_op;
        for (int y = y0; y < y1; ++y) {
            Out* o = out.row(y - out.y.start) + (x0 - out.x.start);
            Detail::forRuns(in, fill, y, x0, x1, [&](const In* p, int n, int step) {
                // A run over stored texels has its own loop, which the
                // compiler can vectorise.
                if (step == 1)
                    for (int k = 0; k < n; ++k) op(p[k], o[k]);
                else
                    for (int k = 0; k < n; ++k, p += step) op(*p, o[k]);
                o += n;
            });
        }
    }

private:
    Op* m_op;
};

// Combines two inputs, each read through its axes, into the output.
template <class A, class B, class Out, class Op, class QA = Pixel::WorkingOf<A>,
          class QB = Pixel::WorkingOf<B>, class QOut = Pixel::WorkingOf<Out>>
class Functor3 : public KvImgProc3<KvTexture<A, QA>, KvTexture<B, QB>, KvTexture<Out, QOut>> {
public:
    explicit Functor3(Op& op) : m_op(&op) { this->enabled = true; }
    ~Functor3() override {}

    void processRows() override {
        int y0, y1, x0, x1;
        this->threadRows(y0, y1);
        this->windowColumns(x0, x1);
        if (y1 <= y0 || x1 <= x0) return;
        const KvTexture<A, QA>& ta = *this->inputA;
        const KvTexture<B, QB>& tb = *this->inputB;
        KvTexture<Out, QOut>& out = *this->output;
        const A fillA = ta.fillValue;
        const B fillB = tb.fillValue;
        Op& op = *m_op;
        for (int y = y0; y < y1; ++y) {
            Out* o = out.row(y - out.y.start) + (x0 - out.x.start);
            int sa, ra, sb, rb;
            const int rowA = ta.y.index(y, &sa, &ra);
            const int rowB = tb.y.index(y, &sb, &rb);
            const A* rA = rowA >= 0 ? ta.row(rowA) : nullptr;
            const B* rB = rowB >= 0 ? tb.row(rowB) : nullptr;
            for (int x = x0; x < x1;) {
                int stepA, runA, stepB, runB;
                const int ca = ta.x.index(x, &stepA, &runA);
                const int cb = tb.x.index(x, &stepB, &runB);
                const int n = std::min(std::min(runA, runB), x1 - x);
                const A* pa = (ca >= 0 && rA) ? rA + ca : &fillA;
                const B* pb = (cb >= 0 && rB) ? rB + cb : &fillB;
                if (pa == &fillA) stepA = 0;
                if (pb == &fillB) stepB = 0;
                for (int k = 0; k < n; ++k, pa += stepA, pb += stepB) op(*pa, *pb, o[k]);
                o += n;
                x += n;
            }
        }
    }

private:
    Op* m_op;
};

}  // namespace Processor
}  // namespace Halden
