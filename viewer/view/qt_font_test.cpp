/*
 * Checks the glyphs against Qt's own metrics for the same font, first one at a time through
 * osgText::Font and then as laid out by osgText::Text. Expected values are computed from
 * QFontMetrics at run time, so they hold for whichever font the machine supplies.
 */
#include "viewer/view/qt_font.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QFontMetricsF>

#include <osgText/Font>
#include <osgText/Glyph>
#include <osgText/Text>

#include "viewer/view/view_test_application.h"

namespace {

// Returns the right edge of the laid-out text. Character size and resolution are set to the same
// value, so with the line height as size the result is in pixels.
float textRight(osgText::Font* font, float size, const char* text) {
    osg::ref_ptr<osgText::Text> drawable = new osgText::Text;
    drawable->setFont(font);
    drawable->setCharacterSize(size);
    drawable->setFontResolution(unsigned(size), unsigned(size));
    drawable->setText(text);
    return drawable->computeBoundingBox().xMax();
}

}  // namespace

TEST(QtFont, GlyphsAreTheMetricsBoxWithATransparentBorder) {
    view_test::application();
    QFont font;
    font.setPixelSize(24);
    osg::ref_ptr<osgText::Font> osgFont = new osgText::Font(new viewer::QMyFontImplementation(font));
    const QFontMetrics m(font);
    const QFontMetricsF mf(font);
    const float scale = 1.0f / float(m.height());
    for (const QChar c : {QChar('A'), QChar('g'), QChar('|'), QChar(' ')}) {
        osg::ref_ptr<osgText::Glyph> glyph = osgFont->getGlyph(osgText::FontResolution(24, 24), c.unicode());
        ASSERT_TRUE(glyph.valid());
        const QRect r = m.boundingRect(c);
        ASSERT_EQ(glyph->s(), r.width() + 2) << QString(c).toStdString();
        ASSERT_EQ(glyph->t(), r.height() + 2);
        EXPECT_EQ(glyph->getPixelFormat(), GLenum(GL_ALPHA));
        // Alpha values are never negative, so a border sum of 0 proves that every border texel is
        // transparent.
        int border = 0, inside = 0;
        for (int y = 0; y < glyph->t(); ++y)
            for (int x = 0; x < glyph->s(); ++x) {
                const unsigned char a = *glyph->data(unsigned(x), unsigned(y));
                (x == 0 || y == 0 || x == glyph->s() - 1 || y == glyph->t() - 1 ? border : inside) += a;
            }
        EXPECT_EQ(border, 0) << QString(c).toStdString();
        // The space is the one character here that must paint nothing, though it still has an
        // advance.
        EXPECT_EQ(inside > 0, c != ' ') << QString(c).toStdString();
        EXPECT_FLOAT_EQ(glyph->getHorizontalAdvance(), float(mf.horizontalAdvance(c)) * scale);
        EXPECT_FLOAT_EQ(glyph->getWidth(), float(glyph->s()) * scale);
    }
    // Codes past 16 bits draw the character of their low 16 bits.
    osg::ref_ptr<osgText::Glyph> wide = osgFont->getGlyph(osgText::FontResolution(24, 24), 0x10041);
    // 0x10041 masked to 16 bits is 0x41, the letter A, so the box must have A's width.
    EXPECT_EQ(wide->s(), m.boundingRect(QChar('A')).width() + 2);
}

TEST(QtFont, NoKerningAndOneFileNamePerSize) {
    view_test::application();
    QFont font("DejaVu Sans");
    font.setPixelSize(40);
    osg::ref_ptr<osgText::Font> osgFont = new osgText::Font(new viewer::QMyFontImplementation(font));
    // Glyph metrics are divided by the line height, so this character size scales them back to
    // pixels.
    const float size = float(QFontMetrics(font).height());
    // V after A starts at A's plain advance, whatever the font's kerning of the pair.
    const float advance = float(QFontMetricsF(font).horizontalAdvance(QChar('A')));
    // Subtracting the right edge of V alone cancels V's own extent and leaves the distance it was
    // shifted, which kerning would make differ from A's advance.
    EXPECT_NEAR(textRight(osgFont.get(), size, "AV") - textRight(osgFont.get(), size, "V"), advance, 0.01);

    QFont smaller = font;
    smaller.setPixelSize(20);
    // The temporary reference frees the implementation once the statement ends; the name is
    // returned by value and survives it.
    const std::string a =
        osg::ref_ptr<viewer::QMyFontImplementation>(new viewer::QMyFontImplementation(font))->getFileName();
    const std::string b =
        osg::ref_ptr<viewer::QMyFontImplementation>(new viewer::QMyFontImplementation(smaller))
            ->getFileName();
    EXPECT_NE(a, b);
    EXPECT_EQ(a, font.toString().toStdString() + ".qfont");
}
