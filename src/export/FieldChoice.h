// A field of the source table as an export chooses it: by its number and its name, so that
// nothing takes a widget's text apart to find it.
#pragma once

#include <QString>

namespace exporting {

struct FieldChoice {
    QString name;    // the field's name
    int number = 0;  // its definition's number in the source table, from 1

    bool operator==(const FieldChoice&) const = default;
};

}  // namespace exporting
