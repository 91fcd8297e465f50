/*
 * Keeps the pixel window an image operation works on and divides its rows among threads. Windows
 * are stored half-open, while setters, getters and clip bounds use inclusive last pixels, so 1 is
 * added or removed at that border. processImage fits the window to the image before run starts the
 * passes, in which threadRows yields a thread's rows. Imager settles its window in fitToOutput and
 * prepareFill, and fillRows and fillColumns then read it. The window stack saves and restores a
 * processor's window around temporary changes.
 */
#include "kvImgProc.h"

#include <algorithm>

#include "kvException.h"

namespace {

const char* const kSource = "Core/Processor/src/kvImgProc";

int clampTo(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

// xl and yl are the last valid pixels, so the exclusive ends may reach one further: with xs 0 and
// xl 9, a window of -3..16 becomes 0..10.
void kvClipWindow(KvImgWindow& w, int xs, int ys, int xl, int yl) {
    w.x0 = clampTo(w.x0, xs, xl);
    w.x1 = clampTo(w.x1, xs, xl + 1);
    w.y0 = clampTo(w.y0, ys, yl);
    w.y1 = clampTo(w.y1, ys, yl + 1);
}

// ---- KvImgProc -------------------------------------------------------------

KvImgProc::KvImgProc() {
    setProgressRange(nullptr, 0.0f, 1.0f);
}

KvImgProc::~KvImgProc() {}

void KvImgProc::throwEmptyImageSet() {
    throw Halden::Exceptions::BadValue("unknown()", kSource, __LINE__,
                                       "Empty image set to process over!");
}

void KvImgProc::prepareImage(KvTexIndexer* set) {
    // Rejecting null and empty sets before any member changes leaves the earlier window intact on
    // failure, and ensures the inclusive bounds below never fall before the start.
    if (!set || set->x.size <= 0 || set->y.size <= 0) throwEmptyImageSet();
    // The full image is only the default. Once taken it counts as set, so a later image clips this
    // window instead of replacing it.
    if (!windowSet) {
        window.x0 = set->x.start;
        window.x1 = set->x.start + set->x.size;
        window.y0 = set->y.start;
        window.y1 = set->y.start + set->y.size;
        windowSet = true;
    }
    image = set;
    imageWidth = set->x.size;
    imageHeight = set->y.size;
    kvClipWindow(window, set->x.start, set->y.start, set->x.start + set->x.size - 1,
                 set->y.start + set->y.size - 1);
}

void KvImgProc::processImage(KvTexIndexer* set) {
    prepareImage(set);
    // Clears image when run returns or throws, so no pointer to the caller's set outlives the
    // call. It is built after prepareImage because that is what assigns image.
    struct Forget {
        KvTexIndexer*& ref;
        ~Forget() { ref = nullptr; }
    } forget{image};
    run();
}

void KvImgProc::setWindow(int x0, int y0, int x1, int y1) {
    window.x0 = x0;
    window.y0 = y0;
    window.x1 = x1 + 1;
    window.y1 = y1 + 1;
    windowSet = true;
}

void KvImgProc::setWindow(const KvImgProc& other) {
    window = other.window;
    windowSet = true;
}

void KvImgProc::setWindowWithMargin(int x0, int y0, int x1, int y1, int mx, int my) {
    setWindow(x0 - mx, y0 - my, x1 + mx + 1, y1 + my + 1);
}

void KvImgProc::getWindow(int& x0, int& y0, int& x1, int& y1) const {
    x0 = window.x0;
    y0 = window.y0;
    x1 = window.x1 - 1;
    y1 = window.y1 - 1;
}

void KvImgProc::clipWindow(const KvTexIndexer& t) {
    // With no window set there is nothing to clip; prepareImage will take the whole image.
    if (!windowSet) return;
    kvClipWindow(window, t.x.start, t.y.start, t.x.start + t.x.size - 1, t.y.start + t.y.size - 1);
}

void KvImgProc::clipWindow(int x0, int y0, int x1, int y1) {
    if (!windowSet) return;
    kvClipWindow(window, x0, y0, x1, y1);
}

void KvImgProc::threadRows(int& y0, int& y1) {
    const int index = threadIndex();
    const int count = threadCount();
    threadRows(y0, y1, index, count);
}

// Splits the window's rows, not the image's; an index and count passed in replace the calling
// thread's own.
void KvImgProc::threadRows(int& y0, int& y1, int index, int count) {
    y0 = window.y0;
    y1 = window.y1;
    splitRangeForProcessor(*this, y0, y1, index, count);
}

// ---- KvIPWindowStack -------------------------------------------------------

bool KvIPWindowStack::pushWindow() {
    if (m_count >= kCapacity) return false;
    m_entries[m_count++] = m_processor->storedWindow();
    return true;
}

bool KvIPWindowStack::pushWindow(int x0, int y0, int x1, int y1) {
    // A full stack leaves the window unchanged and returns false, so the caller must not pop for
    // that push.
    if (m_count >= kCapacity) return false;
    m_entries[m_count++] = m_processor->storedWindow();
    KvImgWindow w;
    w.x0 = x0;
    w.y0 = y0;
    w.x1 = x1 + 1;
    w.y1 = y1 + 1;
    m_processor->setStoredWindow(w);
    return true;
}

bool KvIPWindowStack::popWindow() {
    if (m_count <= 0) return false;
    m_processor->setStoredWindow(m_entries[--m_count]);
    return true;
}

// Entries are restored newest first, which ends with the window that was in force before the first
// push.
void KvIPWindowStack::popAllWindows() {
    while (popWindow()) {
    }
}

void KvIPWindowStack::originalWindow(int& x0, int& y0, int& x1, int& y1) const {
    // The bottom entry is the window from before any push; with an empty stack the current one is
    // still the original.
    const KvImgWindow& w = m_count > 0 ? m_entries[0] : m_processor->storedWindow();
    x0 = w.x0;
    y0 = w.y0;
    x1 = w.x1 - 1;
    y1 = w.y1 - 1;
}

// ---- Imager ----------------------------------------------------------------

Imager::Imager() {
    setProgressRange(nullptr, 0.0f, 1.0f);
}

Imager::~Imager() {}

void Imager::setWindow(int x0, int y0, int x1, int y1) {
    window.x0 = x0;
    window.y0 = y0;
    window.x1 = x1 + 1;
    window.y1 = y1 + 1;
    windowSet = true;
    useWindow = true;
}

void Imager::setWindow(const Imager& other) {
    window = other.window;
    windowSet = true;
    useWindow = true;
}

void Imager::getWindow(int& x0, int& y0, int& x1, int& y1) const {
    x0 = window.x0;
    y0 = window.y0;
    x1 = window.x1 - 1;
    y1 = window.y1 - 1;
}

bool Imager::setWindowWithMargin(int x0, int y0, int x1, int y1, int mx, int my) {
    setWindow(x0 - mx, y0 - my, x1 + mx + 1, y1 + my + 1);
    marginSet = true;
    return true;
}

void Imager::fitToOutput(KvTexIndexer* output) {
    image = output;
    imageWidth = output->x.size;
    imageHeight = output->y.size;
    const int xs = output->x.start, xl = output->x.start + output->x.size - 1;
    const int ys = output->y.start, yl = output->y.start + output->y.size - 1;
    if (!useWindow) {
        window.x0 = xs;
        window.x1 = xl + 1;
        window.y0 = ys;
        window.y1 = yl + 1;
    } else {
        kvClipWindow(window, xs, ys, xl, yl);
    }
    // A window equal to 0..width by 0..height needs no offsets, so the flag is dropped. An output
    // starting at 5 with size 10 gives 5..15, which keeps the flag and thus the offset.
    useWindow =
        !(window.x0 == 0 && window.y0 == 0 && window.x1 == imageWidth && window.y1 == imageHeight);
}

void Imager::prepareFill() {
    int xs = 0, ys = 0, xe = imageWidth, ye = imageHeight;
    if (image) {
        xs = image->x.start;
        ys = image->y.start;
        xe = xs + image->x.size;
        ye = ys + image->y.size;
    }
    // A margin window that sticks out on an axis is widened to that whole axis: -2..50 on 0..100
    // becomes 0..100. The other axis is judged separately.
    if (marginSet && useWindow) {
        if (window.x0 < xs || window.x1 > xe) {
            window.x0 = xs;
            window.x1 = xe;
        }
        if (window.y0 < ys || window.y1 > ye) {
            window.y0 = ys;
            window.y1 = ye;
        }
        windowSet = true;
        marginSet = false;
    }
    // Clamping happens once per setWindow, as windowSet is cleared here. Both ends may reach xe,
    // so 120..130 on 0..100 becomes the empty 100..100.
    if (windowSet && useWindow) {
        window.x0 = clampTo(window.x0, xs, xe);
        window.x1 = clampTo(window.x1, xs, xe);
        window.y0 = clampTo(window.y0, ys, ye);
        window.y1 = clampTo(window.y1, ys, ye);
        windowSet = false;
    }
}

void Imager::fillRows(int& b0, int& b1) {
    const int index = threadIndex();
    const int count = threadCount();
    fillRows(b0, b1, index, count);
}

void Imager::fillRows(int& b0, int& b1, int index, int count) const {
    const int rows = useWindow ? window.y1 - window.y0 : imageHeight;
    if (index >= 0 && count >= 1) {
        // Rounded up so that count chunks cover all rows: 10 rows on 4 threads give 0..3, 3..6,
        // 6..9 and 9..10.
        const int chunk = (count - 1 + rows) / count;
        b0 = index * chunk;
        b1 = (index == count - 1) ? rows : std::min(b0 + chunk, rows);
        // Surplus threads get an empty range: with 5 rows on 4 threads the chunk is 2, and index 3
        // would start at 6, so it gets 5..5.
        if (b0 >= b1) b0 = b1 = std::max(0, rows);
    } else {
        b0 = 0;
        b1 = rows;
    }
    // The split above counts from 0; this moves it to the window's first row.
    if (useWindow) {
        b0 += window.y0;
        b1 += window.y0;
    }
}

void Imager::fillColumns(int& c0, int& c1) const {
    if (useWindow) {
        c0 = window.x0;
        c1 = window.x1;
    } else {
        c0 = 0;
        c1 = imageWidth;
    }
}
