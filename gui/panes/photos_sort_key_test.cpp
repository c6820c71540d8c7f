/*
 * Pins down how variants map to key kinds and how keys compare, without any widget or model. The
 * first test builds keys from a table of types, then checks a few stored values exactly. The
 * second compares hand-made keys through valueLess and the two functors, with values chosen so
 * that a wrong precedence would flip the result.
 */
#include "gui/panes/photos_sort_key.h"

#include <QChar>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

namespace photos_sort_key_test {

TEST(PhotosSortKey, VariantTypesBecomeTextsIntegersOrReals) {
    struct Case {
        const char* what;
        QVariant value;
        int kind;
    };
    // The char row is the odd one: it has no case in the constructor's switch and so ends as Text,
    // while QChar and unsigned char count as integers.
    const Case cases[] = {
        {"bool", QVariant(true), SortKey::Integer},
        {"int", QVariant(-3), SortKey::Integer},
        {"unsigned", QVariant(3u), SortKey::Integer},
        {"64-bit", QVariant(qlonglong(1) << 40), SortKey::Integer},
        {"unsigned 64-bit", QVariant(qulonglong(7)), SortKey::Integer},
        {"QChar", QVariant(QChar('A')), SortKey::Integer},
        {"long", QVariant::fromValue(long(5)), SortKey::Integer},
        {"short", QVariant::fromValue(short(-5)), SortKey::Integer},
        {"unsigned long", QVariant::fromValue(static_cast<unsigned long>(5)), SortKey::Integer},
        {"unsigned short", QVariant::fromValue(static_cast<unsigned short>(5)), SortKey::Integer},
        {"unsigned char", QVariant::fromValue(static_cast<unsigned char>(200)), SortKey::Integer},
        {"double", QVariant(0.25), SortKey::Real},
        {"float", QVariant(0.5f), SortKey::Real},
        {"char", QVariant::fromValue('7'), SortKey::Text},
        {"text", QVariant(QString("IMG_9")), SortKey::Text},
        {"invalid", QVariant(), SortKey::Text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SortKey(c.value, 0).kind, c.kind);
    }
    EXPECT_EQ(SortKey(QVariant(QChar('A')), 0).integer, 65);
    EXPECT_EQ(SortKey(QVariant::fromValue(static_cast<unsigned char>(200)), 0).integer, 200);
    EXPECT_EQ(SortKey(QVariant(QString::fromUtf8("\xc3\xa9t\xc3\xa9")), 0).text, "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(SortKey(QVariant(), 0).text, "");
}

TEST(PhotosSortKey, OrderOfGroupsKindsAndValues) {
    // By number the real -1e9 lies far below the integer -100, yet it must sort after it, which
    // shows that kind outranks value.
    const SortKey text(QVariant(QString("z")), 0), integer(QVariant(-100), 0), real(QVariant(-1e9), 0);
    // Kinds first, whatever the values.
    EXPECT_TRUE(SortKey::valueLess(text, integer));
    EXPECT_TRUE(SortKey::valueLess(integer, real));
    EXPECT_FALSE(SortKey::valueLess(real, text));
    // Texts naturally, integers signed.
    EXPECT_TRUE(SortKey::valueLess(SortKey(QString("IMG_9"), 0), SortKey(QString("IMG_10"), 0)));
    // Upper case goes before lower case ahead of the numbers; ignoring case would put 2 before 10
    // and fail here.
    EXPECT_TRUE(SortKey::valueLess(SortKey(QString("IMG_10"), 0), SortKey(QString("img_2"), 0)));
    EXPECT_TRUE(SortKey::valueLess(SortKey(QVariant(-2), 0), SortKey(QVariant(1u), 0)));
    EXPECT_FALSE(SortKey::valueLess(SortKey(QVariant(2), 0), SortKey(QVariant(2), 0)));

    // The group ascends in both orders; the value follows the order.
    const SortKey small0(QVariant(1), 0), big0(QVariant(9), 0), small1(QVariant(1), 1);
    EXPECT_TRUE(SortKeyLess()(small0, big0));
    EXPECT_TRUE(SortKeyGreater()(big0, small0));
    // Value 9 in group 0 still precedes value 1 in group 1.
    EXPECT_TRUE(SortKeyLess()(big0, small1));
    EXPECT_TRUE(SortKeyGreater()(small0, small1));
    EXPECT_FALSE(SortKeyGreater()(small1, big0));
}

}  // namespace photos_sort_key_test
