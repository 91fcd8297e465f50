/*
 * Scales a step's fraction linearly into its share of a larger, possibly nested, progress range
 * and reports it.
 */
#include "kvProgress.h"

void KvProgressible::setProgressRange(KvProgressI* progressObject, float from, float to) {
    progress = progressObject;
    start = from;
    end = to;
    if (progress) progress->setProgress(start);
}

void KvProgressible::setProgressRange(const KvProgressible& outer, float from, float to) {
    // Without a progress object in outer, this range keeps its earlier state.
    if (!outer.progress) return;
    // Read the outer range first: outer may be this range itself.
    const float outerStart = outer.start;
    const float outerSpan = outer.end - outer.start;
    progress = outer.progress;
    // 0.2 to 0.6 of an outer 0.5 to 1.0 becomes 0.6 to 0.8.
    start = outerStart + outerSpan * from;
    end = outerStart + outerSpan * to;
    progress->setProgress(start);
}

void KvProgressible::setProgress(float fraction) const {
    if (!progress) return;
    const float span = end - start;
    const float scaled = span * fraction;
    progress->setProgress(start + scaled);
}
