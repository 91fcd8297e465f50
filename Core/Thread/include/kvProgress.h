#pragma once

#include "kvRefCounter.h"

// Progress of one long operation, reported as a fraction of the whole task
// (0 to 1). setProgress may be called from the threads of a parallel run.
class KvProgressI : public KvRefCounter {
public:
    ~KvProgressI() override = default;
    virtual void addProgress(float delta) = 0;
    virtual void setProgress(float fraction) = 0;
    virtual float getProgress() = 0;
};

// A sub-range [start, end] of a progress object that an operation reports
// into; ranges nest by mapping into their outer range. No lock: reports go to
// the progress object as they come.
class KvProgressible {
public:
    KvProgressible() : start(0.0f), end(1.0f), progress(nullptr) {}

    // Stores the three and reports start at once when there is a progress object.
    void setProgressRange(KvProgressI* progress, float start, float end);
    // [from, to] of the outer range; unchanged when the outer has no progress object.
    void setProgressRange(const KvProgressible& outer, float from, float to);
    // Reports start + (end - start) * fraction (not clamped), in float.
    void setProgress(float fraction) const;

    float start;
    float end;
    KvProgressI* progress;  // not owned
};
