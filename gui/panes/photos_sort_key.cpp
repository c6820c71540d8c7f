/*
 * Folds a cell's QVariant into one of three typed fields and orders rows by the result. The
 * constructor sets kind together with the one field it fills, and valueLess reads just that field,
 * after comparing kinds. Both functors settle the group themselves and pass the rest to valueLess.
 */
#include "gui/panes/photos_sort_key.h"

#include <QMetaType>
#include <QVariant>

#include "document/photos/file_utils.h"

SortKey::SortKey(const QVariant& value, int group_) : group(group_) {
    switch (value.metaType().id()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::QChar:
        case QMetaType::Long:
        case QMetaType::Short:
        case QMetaType::ULong:
        case QMetaType::UShort:
        case QMetaType::UChar:
            kind = Integer;
            integer = value.toLongLong();
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            kind = Real;
            real = value.toDouble();
            break;
        default:
            kind = Text;
            text = value.toString().toStdString();
            break;
    }
}

bool SortKey::valueLess(const SortKey& a, const SortKey& b) {
    if (a.kind != b.kind)
        return a.kind < b.kind;
    switch (a.kind) {
        case Integer:
            return a.integer < b.integer;
        case Real:
            return a.real < b.real;
        default:
            return compareNatural(a.text.c_str(), b.text.c_str()) < 0;
    }
}

bool SortKeyLess::operator()(const SortKey& a, const SortKey& b) const {
    if (a.group != b.group)
        return a.group < b.group;
    return SortKey::valueLess(a, b);
}

bool SortKeyGreater::operator()(const SortKey& a, const SortKey& b) const {
    if (a.group != b.group)
        return a.group < b.group;
    // Swapping the operands, rather than negating the ascending result, keeps equal keys unordered
    // both ways, as sorting requires. Kinds reverse too: reals come before integers, and texts
    // last.
    return SortKey::valueLess(b, a);
}
