// The result viewer `fmResult`: a maximised, read-only grid over the query of page 4 in the
// state it is in (the rows of the last successful open, or nothing when it is closed). Created
// per showing and freed when closed.
#pragma once

#include <QDialog>

namespace Ui {
class TfmResult;
}
namespace engine {
class DataSet;
}
class ResultModel;

class TfmResult : public QDialog {
    Q_OBJECT

public:
    TfmResult(QWidget* parent, engine::DataSet& data);
    ~TfmResult() override;

    ResultModel* model() const { return m_model; }

    // The widest a column is made for its values (its caption is always shown whole).
    static constexpr int kMaxColumnWidth = 320;

private:
    void sizeColumns();
    Ui::TfmResult* ui;
    ResultModel* m_model;
};
