/*
 * Turns one character of a Qt font into an osgText glyph: it measures the character, paints it in
 * white on a transparent image, copies the alpha into the glyph with the rows flipped, and sets
 * bearings and advances as fractions of the line height.
 */
#include "viewer/view/qt_font.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <osgText/Glyph>

namespace viewer {

QMyFontImplementation::QMyFontImplementation(const QFont& font)
    : fileName_(font.toString().toStdString() + ".qfont"), font_(font) {}

osgText::Glyph* QMyFontImplementation::getGlyph(const osgText::FontResolution&, unsigned int charcode) {
    const QChar character(static_cast<char16_t>(charcode & 0xFFFF));
    const QFontMetrics m(font_);
    const QFontMetricsF mf(font_);
    const float scale = 1.0f / static_cast<float>(m.height());
    const QRect r = m.boundingRect(character);
    const QRectF rf = mf.boundingRect(character);

    // QRect's right() is left() + width - 1, so adding 3 gives the width plus one border pixel on
    // each side.
    const int w = r.right() - r.left() + 3;
    const int hp = r.bottom() - r.top() + 3;
    // Painted on an image rather than a pixmap: the same pixels, without a window system.
    QImage picture(w, hp, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image's rows are read.
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        painter.setFont(font_);
        painter.setBackgroundMode(Qt::TransparentMode);
        painter.setBrush(Qt::white);
        painter.setPen(Qt::white);
        // Places the baseline so that the box starts at row and column 1. With top -17 and bottom
        // 4, hp is 24 and the baseline 18, so the ink spans rows 1 to 22.
        painter.drawText(QPoint(1 - r.left(), hp - r.bottom() - 2), QString(character));
    }

    osg::ref_ptr<osgText::Glyph> glyph = new osgText::Glyph(_facade, charcode);
    glyph->allocateImage(w, hp, 1, GL_ALPHA, GL_UNSIGNED_BYTE, 1);
    for (int j = 0; j < hp; ++j) {
        const QRgb* source = reinterpret_cast<const QRgb*>(picture.constScanLine(hp - 1 - j));
        unsigned char* row = glyph->data(0, static_cast<unsigned int>(j));
        for (int x = 0; x < w; ++x)
            row[x] = static_cast<unsigned char>(qAlpha(source[x]));
    }
    glyph->setInternalTextureFormat(GL_ALPHA);

    const double lb = mf.leftBearing(character);
    const double rb = mf.rightBearing(character);
    glyph->setWidth(w * scale);
    glyph->setHeight(hp * scale);
    // The extra -1 moves the origin out by the border pixel, which keeps the ink itself at the
    // font's own bearing.
    glyph->setHorizontalBearing(
        osg::Vec2(float(lb - 1) * scale, float(-(rf.top() + rf.height()) - 1) * scale));
    glyph->setHorizontalAdvance(float(mf.horizontalAdvance(character)) * scale);
    glyph->setVerticalBearing(osg::Vec2(float((lb - (r.right() - r.left() + 1) - rb) * 0.5 - 1) * scale,
                                        float(rf.top() - 1) * scale));
    glyph->setVerticalAdvance(float(mf.overlinePos() + rf.height() - mf.xHeight()) * scale);
    // Gives up the reference without deleting the glyph, so the caller has to take one.
    return glyph.release();
}

}  // namespace viewer
