// What the writers report to while an export runs: the progress window in the wizard, nothing
// (or a counter) in the batch exporter and in tests.
#pragma once

#include <QtGlobal>

namespace exporting {

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    // One unit of work done.
    virtual void step() = 0;
    // A new count of work units; the units done so far stay.
    virtual void rescale(qint64 maximum) = 0;
    // Work goes on without a unit being finished (a long table copy, a workbook being saved):
    // lets a window keep its animation moving. Cheap when called often.
    virtual void idle() {}
};

// A sink that ignores everything.
class NullProgress : public ProgressSink {
public:
    void step() override {}
    void rescale(qint64) override {}
};

}  // namespace exporting
