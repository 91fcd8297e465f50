#pragma once

#include "kvMultiProcessor.h"
#include "kvTexAxis.h"

// Image processors: a processing window over one image set, the fork-join
// pass loop of KvMultiProcessor, and each worker's band of window rows.
//
// Windows are given and returned as inclusive corners and stored half-open
// (x1, y1 one past the end), in the coordinates of the axes' start. Work is
// divided by rows only: every worker gets one contiguous band of whole rows,
// so results never depend on the number of workers.

struct KvImgWindow {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
};

// Row rules of the field modes (0 every row, 1 even rows, 2 odd rows).
inline int kvFirstFieldRow(int mode, int y) {
    if (mode == 1) return ((y + 1) / 2) * 2;
    if (mode == 2) return (y / 2) * 2 + 1;
    return y;
}
inline int kvFieldRowStep(int mode) {
    return mode != 0 ? 2 : 1;
}

// Clamps each corner of a stored window into the columns xs..xl and rows
// ys..yl (inclusive) on its own: x0 into [xs, xl], x1 into [xs, xl + 1].
void kvClipWindow(KvImgWindow& w, int xs, int ys, int xl, int yl);

class KvImgProc : public KvMultiProcessor, public KvProgressible {
public:
    KvImgProc();
    ~KvImgProc() override;

    // The five pass-loop hooks are closed here: image processors override
    // setupImage, processRows, finishImage, beginImagePass, endImagePass.
    void setup() final { setupImage(); }
    void processThread() final { processRows(); }
    void finish() final { finishImage(); }
    void beginPass() final { beginImagePass(); }
    void endPass() final { endImagePass(); }

    // Runs the processor over one image set. Throws BadValue "Empty image
    // set to process over!" for a null or empty image.
    virtual void processImage(KvTexIndexer* image);
    // The checks, default window, recording and clip of processImage,
    // without running.
    void prepareImage(KvTexIndexer* image);

    virtual void setupImage() {}
    virtual void processRows() {}
    virtual void finishImage() {}
    virtual void beginImagePass() {}
    virtual void endImagePass() {}

    void setWindow(int x0, int y0, int x1, int y1);
    void setWindow(const KvImgProc& other);
    // (x0 - mx, y0 - my) to (x1 + mx + 1, y1 + my + 1), inclusive.
    void setWindowWithMargin(int x0, int y0, int x1, int y1, int mx, int my);
    void getWindow(int& x0, int& y0, int& x1, int& y1) const;
    void clearWindow() { windowSet = false; }
    bool hasWindow() const { return windowSet; }
    void clipWindow(const KvTexIndexer& texture);
    void clipWindow(int x0, int y0, int x1, int y1);

    // The window's first column and one past its last.
    void windowColumns(int& x0, int& x1) const {
        x0 = window.x0;
        x1 = window.x1;
    }
    // The calling worker's band of window rows.
    void threadRows(int& y0, int& y1);
    void threadRows(int& y0, int& y1, int index, int count);

    void setFieldMode(int mode) { fieldMode = mode; }
    int getFieldMode() const { return fieldMode; }
    int firstFieldRow(int y) const { return kvFirstFieldRow(fieldMode, y); }
    int fieldRowStep() const { return kvFieldRowStep(fieldMode); }

    // The raw stored window (x1, y1 one past the end).
    const KvImgWindow& storedWindow() const { return window; }
    void setStoredWindow(const KvImgWindow& w) { window = w; }

    [[noreturn]] static void throwEmptyImageSet();

protected:
    bool windowSet = false;
    KvImgWindow window;
    int fieldMode = 0;
    KvTexIndexer* image = nullptr;
    int imageWidth = 0;
    int imageHeight = 0;
};

// Checks an output texture before a run: it must have a buffer as well as
// sizes (the sizes are checked by processImage).
template <class Texture>
inline void kvRequireOutputPixels(const Texture* output) {
    if (output && output->x.size > 0 && output->y.size > 0 && !output->pixels)
        KvImgProc::throwEmptyImageSet();
}

template <class Texture>
class KvImgProc1 : public KvImgProc {
public:
    // The pass loop stays reachable beside the texture forms.
    using KvImgProc::process;
    virtual void process(Texture* t) {
        Bind bind(this, t);
        kvRequireOutputPixels(t);
        processImage(t);
    }
    virtual void process(Texture& t) { process(&t); }

protected:
    Texture* texture = nullptr;

private:
    struct Bind {
        KvImgProc1* p;
        Bind(KvImgProc1* proc, Texture* t) : p(proc) { p->texture = t; }
        ~Bind() { p->texture = nullptr; }
    };
};

template <class InputTexture, class OutputTexture>
class KvImgProc2 : public KvImgProc {
public:
    // The pass loop stays reachable beside the texture forms.
    using KvImgProc::process;
    virtual void process(InputTexture* in, OutputTexture* out) {
        Bind bind(this, in, out);
        kvRequireOutputPixels(out);
        processImage(out);
    }
    virtual void process(InputTexture& in, OutputTexture& out) { process(&in, &out); }

protected:
    OutputTexture* output = nullptr;
    InputTexture* input = nullptr;

private:
    struct Bind {
        KvImgProc2* p;
        Bind(KvImgProc2* proc, InputTexture* in, OutputTexture* out) : p(proc) {
            p->input = in;
            p->output = out;
        }
        ~Bind() {
            p->input = nullptr;
            p->output = nullptr;
        }
    };
};

template <class InputA, class InputB, class OutputTexture>
class KvImgProc3 : public KvImgProc {
public:
    // The pass loop stays reachable beside the texture forms.
    using KvImgProc::process;
    virtual void process(InputA* a, InputB* b, OutputTexture* out) {
        Bind bind(this, a, b, out);
        kvRequireOutputPixels(out);
        processImage(out);
    }
    virtual void process(InputA& a, InputB& b, OutputTexture& out) { process(&a, &b, &out); }

protected:
    OutputTexture* output = nullptr;
    InputA* inputA = nullptr;
    InputB* inputB = nullptr;

private:
    struct Bind {
        KvImgProc3* p;
        Bind(KvImgProc3* proc, InputA* a, InputB* b, OutputTexture* out) : p(proc) {
            p->output = out;
            p->inputA = a;
            p->inputB = b;
        }
        ~Bind() {
            p->output = nullptr;
            p->inputA = nullptr;
            p->inputB = nullptr;
        }
    };
};

// Up to 10 saved windows of one processor.
class KvIPWindowStack {
public:
    static constexpr int kCapacity = 10;

    explicit KvIPWindowStack(KvImgProc* processor) : m_processor(processor) {}

    bool pushWindow();
    // Saves the current window and sets the given inclusive corners (without
    // marking a window as set).
    bool pushWindow(int x0, int y0, int x1, int y1);
    bool popWindow();
    void popAllWindows();
    void originalWindow(int& x0, int& y0, int& x1, int& y1) const;
    int depth() const { return m_count; }

private:
    KvImgProc* m_processor;
    KvImgWindow m_entries[kCapacity];
    int m_count = 0;
};

// Base of the samplers: a window with its flags, a field mode and the pass
// loop. Samplers derive from it virtually.
class Imager : public KvMultiProcessor, public KvProgressible {
public:
    Imager();
    ~Imager() override;

    void setWindow(int x0, int y0, int x1, int y1);
    void setWindow(const Imager& other);
    void getWindow(int& x0, int& y0, int& x1, int& y1) const;
    bool setWindowWithMargin(int x0, int y0, int x1, int y1, int mx, int my);
    void clearUseWindow() { useWindow = false; }
    bool usesWindow() const { return useWindow; }

    void setFieldMode(int mode) { m_fieldMode = mode; }
    int fieldMode() const { return m_fieldMode; }
    int firstFieldRow(int y) const { return kvFirstFieldRow(m_fieldMode, y); }
    int fieldRowStep() const { return kvFieldRowStep(m_fieldMode); }

    // The sampler fill: steps run once on the calling thread before the
    // workers start (the window clamp and flag clearing) ...
    void prepareFill();
    // ... and the calling worker's band of rows and its columns.
    void fillRows(int& b0, int& b1);
    void fillRows(int& b0, int& b1, int index, int count) const;
    void fillColumns(int& c0, int& c1) const;

    const KvImgWindow& storedWindow() const { return window; }

protected:
    // Records the output and fits the window to it (steps 3 to 5 of a
    // sampler's process).
    void fitToOutput(KvTexIndexer* output);

    bool windowSet = false;
    bool marginSet = false;
    bool useWindow = false;
    KvImgWindow window;
    int m_fieldMode = 0;
    KvTexIndexer* image = nullptr;
    int imageWidth = 0;
    int imageHeight = 0;
};
