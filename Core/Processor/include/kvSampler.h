#pragma once

#include <algorithm>
#include <cstring>

#include "kvImgProc.h"
#include "kvTexture.h"

// A sampler produces a destination texture from a source texture: every
// worker computes its own band of destination rows (the sampler fill of
// Imager), reading the source wherever it needs to.
template <class SourceTexture, class DestinationTexture>
class Sampler : public virtual Imager {
public:
    Sampler() {}
    ~Sampler() override {}
    // The pass loop stays reachable beside the texture form.
    using Imager::process;

    // Runs the sampler once. An unusable destination (null, empty, without
    // pixels) runs nothing.
    void process(SourceTexture* src, DestinationTexture* dst) {
        source = src;
        destination = dst;
        if (!dst || dst->x.size <= 0 || dst->y.size <= 0 || !dst->pixels) return;
        struct Forget {
            Sampler* s;
            ~Forget() {
                s->source = nullptr;
                s->destination = nullptr;
                s->image = nullptr;
            }
        } forget{this};
        fitToOutput(dst);
        prepareFill();
        run();
    }

    void setup() override { setup(source, destination); }
    void processThread() override { processThread(source, destination); }
    void finish() override { finish(source, destination); }
    void beginPass() override { beginPass(source, destination); }
    void endPass() override {}

    virtual void setup(SourceTexture*, DestinationTexture*) {}
    virtual void processThread(SourceTexture*, DestinationTexture*) {}
    virtual void finish(SourceTexture*, DestinationTexture*) {}
    virtual void beginPass(SourceTexture*, DestinationTexture*) {}

protected:
    SourceTexture* source = nullptr;
    DestinationTexture* destination = nullptr;
};

// Copies runs of storage pixels along a row of the source, through its X
// axis (one index query per run).
template <class P, class Q>
class SimpleLineCopier {
protected:
    // Writes columns [c0, c1) of sampling row y of src into out.
    static void copyLine(const KvTexture<P, Q>& src, int y, int c0, int c1, P* out) {
        int stepY, runY;
        const int sy = src.y.index(y, &stepY, &runY);
        const P* srcRow = sy >= 0 ? src.row(sy) : nullptr;
        for (int x = c0; x < c1;) {
            int step, run;
            const int sx = src.x.index(x, &step, &run);
            const int n = std::min(run, c1 - x);
            if (sx < 0 || !srcRow) {
                std::fill(out, out + n, src.fillValue);
            } else if (step == 1) {
                std::memcpy(out, srcRow + sx, std::size_t(n) * sizeof(P));
            } else {
                const P* p = srcRow + sx;
                for (int k = 0; k < n; ++k, p += step) out[k] = *p;
            }
            out += n;
            x += n;
        }
    }
};

// Each destination pixel takes the source pixel at the same coordinates,
// read through the source's origin and edge modes.
template <class P, class Q = Halden::Pixel::WorkingOf<P>>
class SimpleCopySampler : public Sampler<KvTexture<P, Q>, KvTexture<P, Q>>,
                          private SimpleLineCopier<P, Q> {
public:
    SimpleCopySampler() {}
    ~SimpleCopySampler() override {}

    using Sampler<KvTexture<P, Q>, KvTexture<P, Q>>::processThread;
    void processThread(KvTexture<P, Q>* src, KvTexture<P, Q>* dst) override {
        int b0, b1;
        this->fillRows(b0, b1);
        int c0, c1;
        this->fillColumns(c0, c1);
        const int step = this->fieldRowStep();
        for (int y = this->firstFieldRow(b0); y < b1; y += step) {
            P* out = dst->row(y - dst->y.start) + (c0 - dst->x.start);
            this->copyLine(*src, y, c0, c1, out);
            if (this->isInterrupted()) return;
        }
    }
};

// Writes one constant pixel (or zero bytes) into the window of a texture,
// or, in frame mode, into a frame of it over three passes.
template <class P, class Q = Halden::Pixel::WorkingOf<P>>
class KvImgFiller : public KvImgProc1<KvTexture<P, Q>>, public KvIPWindowStack {
public:
    P fillValue;
    bool zeroFill = true;
    int frameLeftEnd = 0;
    int frameTopEnd = 0;
    int frameRightStart = 0;
    int frameBottomStart = 0;
    bool frame = false;

    KvImgFiller() : KvIPWindowStack(this), fillValue() {}
    ~KvImgFiller() override {}

    void setupImage() override { this->setPasses(frame ? 3 : 1); }

    void beginImagePass() override {
        if (!frame) return;
        const int p = this->currentPass;
        if (p > 0) popWindow();
        int wx0, wy0, wx1, wy1;
        this->getWindow(wx0, wy0, wx1, wy1);
        pushWindow();
        auto rowIn = [&](int r) { return std::clamp(r, wy0, std::max(wy0, wy1)); };
        int r0 = wy0, r1 = wy1;
        if (p == 0) {
            r1 = rowIn(frameTopEnd - 1);
        } else if (p == 1) {
            r0 = rowIn(frameTopEnd);
            r1 = rowIn(frameBottomStart - 1);
        } else {
            r0 = rowIn(frameBottomStart);
        }
        this->setWindow(wx0, r0, wx1, r1);
    }

    void processRows() override {
        int b0, b1, c0, c1;
        this->threadRows(b0, b1);
        this->windowColumns(c0, c1);
        if (c1 <= c0) return;
        const int step = this->fieldRowStep();
        KvTexture<P, Q>& t = *this->texture;
        if (!frame) {
            const bool zero = zeroFill || fillValue == P();
            P* first = nullptr;
            for (int y = this->firstFieldRow(b0); y < b1; y += step) {
                P* out = t.row(y - t.y.start) + (c0 - t.x.start);
                if (zero) {
                    std::memset(static_cast<void*>(out), 0, std::size_t(c1 - c0) * sizeof(P));
                } else if (!first) {
                    std::fill(out, out + (c1 - c0), fillValue);
                    first = out;
                } else {
                    std::memcpy(static_cast<void*>(out), first, std::size_t(c1 - c0) * sizeof(P));
                }
            }
            return;
        }
        const int left = std::clamp(frameLeftEnd, c0, c1);
        const int right = std::clamp(frameRightStart, c0, c1);
        const bool middle = this->currentPass == 1;
        for (int y = this->firstFieldRow(b0); y < b1; y += step) {
            if (this->isInterrupted()) return;
            P* rowStart = t.row(y - t.y.start) - t.x.start;
            if (middle) {
                fillRun(rowStart + c0, left - c0);
                fillRun(rowStart + right, c1 - right);
            } else {
                fillRun(rowStart + c0, c1 - c0);
            }
        }
    }

    void finishImage() override {
        if (frame) popWindow();
    }

private:
    void fillRun(P* out, int n) {
        if (n <= 0) return;
        if (zeroFill)
            std::memset(static_cast<void*>(out), 0, std::size_t(n) * sizeof(P));
        else
            std::fill(out, out + n, fillValue);
    }
};
