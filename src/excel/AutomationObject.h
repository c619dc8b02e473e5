// Late-bound automation objects: every member is found by its name when the call is made, with
// no regard to case, as a method call, a property get or a property put, with positional
// arguments only. A method and a read-only property answer both a method call and a property
// get (a client that makes a call without arguments may use either); a property put passes the
// new value as its last argument. Every failure raises AutomationError with a description.
#pragma once

#include <QAnyStringView>
#include <QString>
#include <initializer_list>
#include <unordered_map>

#include "excel/AutomationError.h"
#include "excel/Variant.h"

namespace excel {

enum class InvokeKind { Method, PropertyGet, PropertyPut };

class AutomationObject : public std::enable_shared_from_this<AutomationObject> {
public:
    virtual ~AutomationObject() = default;

    // Finds the member by name and runs it; AutomationError for an unknown name, a kind the
    // member does not support, a wrong number of arguments, a wrong argument type, or the
    // server's own failure.
    // The member name is taken as a view (a QString, a literal, ...), so that a call allocates
    // nothing for it.
    Variant invoke(QAnyStringView member, InvokeKind kind, const VariantList& args);

    Variant call(QAnyStringView member, const VariantList& args = {}) {
        return invoke(member, InvokeKind::Method, args);
    }
    Variant get(QAnyStringView member, const VariantList& args = {}) {
        return invoke(member, InvokeKind::PropertyGet, args);
    }
    void put(QAnyStringView member, const VariantList& args) {
        invoke(member, InvokeKind::PropertyPut, args);
    }

    // The class name the server gives the object ("Application", "Workbook", ...).
    virtual QString typeName() const = 0;

protected:
    // One member of an object's dispatch interface. readArgs: the argument count range of a
    // call or get (minRead -1: not readable); putArgs: the argument count of a put, the value
    // included (-1: not writable).
    struct Member {
        const char* name;
        int id;
        int minRead;
        int maxRead;
        int putArgs;
    };

    // The members of one class, looked up without regard to case and without allocating.
    class MemberTable {
    public:
        MemberTable(std::initializer_list<Member> members);
        const Member* find(QAnyStringView name) const;

    private:
        struct FoldHash {
            using is_transparent = void;
            std::size_t operator()(QAnyStringView s) const noexcept;
        };
        struct FoldEqual {
            using is_transparent = void;
            bool operator()(QAnyStringView a, QAnyStringView b) const noexcept {
                return QAnyStringView::compare(a, b, Qt::CaseInsensitive) == 0;
            }
        };
        std::unordered_map<QString, Member, FoldHash, FoldEqual> m_members;
    };

    virtual const MemberTable& members() const = 0;
    // Runs member id; the kind and the argument count have been checked.
    virtual Variant dispatch(int id, InvokeKind kind, const VariantList& args) = 0;

    // Argument conversions as automation coerces them; AutomationError naming the member and
    // the position (from 1) when the argument has no such form.
    static std::int32_t intArg(const VariantList& args, int index, const char* member);
    static bool boolArg(const VariantList& args, int index, const char* member);
    static const QString& stringArg(const VariantList& args, int index, const char* member);
};

}  // namespace excel
